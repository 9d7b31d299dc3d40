#pragma once

class QQmlEngine;

namespace tarvo::app {

// Registers the support chat's QML module ("Tarvo.Support") on `engine`. Run before the page's view
// is loaded, after the shared views' modules are registered.
void registerSupportModule(QQmlEngine &engine);

} // namespace tarvo::app
