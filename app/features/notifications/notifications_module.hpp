#pragma once

class QQmlEngine;

namespace tarvo::app {

// Registers the notification pages' QML module ("Tarvo.Notifications") on `engine`. Run before their views
// are loaded, after the shared views' modules are registered.
void registerNotificationsModule(QQmlEngine &engine);

} // namespace tarvo::app
