#pragma once

class QQmlEngine;

namespace tarvo::ui {

// Registers the types of the shared views' QML module ("Tarvo.Ui"), lets `engine` import the
// application's QML modules from the resources and gives it the pictures of the resources as
// "image://asset/...". Run before any view is loaded.
void registerUiModule(QQmlEngine &engine);

} // namespace tarvo::ui
