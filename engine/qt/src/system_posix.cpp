/*
 * Answers a monitor's DPI as 96 times the device pixel ratio of its Qt screen, or plain 96 when no
 * QGuiApplication exists or no screen matches.
 */
#include "tarvo_engine.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

extern "C" {

// `monitor` is one of the application's QScreen objects; null means the primary screen.
unsigned int TarvoGetDpiForMonitor(void* monitor) {
    constexpr unsigned int defaultDpi = 96;
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        return defaultDpi;
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (monitor != nullptr) {
        screen = nullptr;
        // The pointer is only compared with the current screens, never dereferenced.
        for (const QScreen* candidate : QGuiApplication::screens()) {
            if (candidate == monitor) {
                screen = candidate;
            }
        }
    }
    if (screen == nullptr) {
        return defaultDpi;
    }
    // A ratio of 1.25 gives 120.
    return static_cast<unsigned int>(std::lround(defaultDpi * screen->devicePixelRatio()));
}

}  // extern "C"
