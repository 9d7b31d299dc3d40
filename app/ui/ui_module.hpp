#pragma once

class QQmlEngine;

namespace tarvo::ui {

// Registers the types of the shared views' QML module ("Tarvo.Ui") and lets `engine` import the
// application's QML modules from the resources. Run before any view is loaded.
void registerUiModule(QQmlEngine &engine);

} // namespace tarvo::ui
