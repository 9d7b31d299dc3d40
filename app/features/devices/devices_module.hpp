#pragma once

class QQmlEngine;

namespace tarvo::app {

// Registers the device page's QML module ("Tarvo.Devices") on `engine`. Run before the page's view
// is loaded, after the shared views' module ("Tarvo.Ui") is registered.
void registerDevicesModule(QQmlEngine &engine);

} // namespace tarvo::app
