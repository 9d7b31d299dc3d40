/*
 * Turns Qt's application state into the resumed flag and its change signal.
 */
#include "main/qt_app_lifecycle.hpp"

#include <QGuiApplication>

namespace tarvo::app {

QtAppLifecycle::QtAppLifecycle(QObject *parent)
    : ui::AppLifecycle(parent), _resumed(QGuiApplication::applicationState() == Qt::ApplicationActive) {
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        const bool resumed = state == Qt::ApplicationActive;
        // Going from inactive to hidden, say, leaves the flag false, so nothing is emitted.
        if (resumed != _resumed) {
            _resumed = resumed;
            emit resumedChanged(resumed);
        }
    });
}

} // namespace tarvo::app
