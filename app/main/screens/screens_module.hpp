#pragma once

class QQmlEngine;

namespace tarvo::app {

// Registers the screens' QML module ("Tarvo.Screens", with the shared "Tarvo.Ui") and the cards'
// glow pictures on `engine`. Run before any view is loaded.
void registerScreensModule(QQmlEngine &engine);

} // namespace tarvo::app
