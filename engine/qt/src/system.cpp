// Calls of the C interface that concern the system rather than one engine.

#include "tarvo_engine.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>
#include <iostream>

#if defined(_WIN32)
#  include <windows.h>
#  include <shellscalingapi.h>
#endif

namespace {
constexpr unsigned int kDefaultDpi = 96;
}

extern "C" {

// On Windows `monitor` is an HMONITOR; elsewhere it is one of the application's QScreen
// objects, and null means the primary screen.
unsigned int TarvoGetDpiForMonitor(void* monitor) {
#if defined(_WIN32)
    UINT dpiX = kDefaultDpi;
    UINT dpiY = kDefaultDpi;
    if (monitor == nullptr) {
        return kDefaultDpi;
    }
    const auto handle = static_cast<HMONITOR>(monitor);
    return SUCCEEDED(GetDpiForMonitor(handle, MDT_EFFECTIVE_DPI, &dpiX, &dpiY)) ? dpiX : kDefaultDpi;
#else
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        return kDefaultDpi;
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (monitor != nullptr) {
        screen = nullptr;
        for (const QScreen* candidate : QGuiApplication::screens()) {
            if (candidate == monitor) {
                screen = candidate;
            }
        }
    }
    if (screen == nullptr) {
        return kDefaultDpi;
    }
    return static_cast<unsigned int>(std::lround(kDefaultDpi * screen->devicePixelRatio()));
#endif
}

// Output written while no console was attached leaves the streams in a failed state; once
// the host has reopened standard output and error the streams are usable again.
void TarvoEngineResyncOutputStreams(void) {
    std::cout.clear();
    std::cerr.clear();
    std::clog.clear();
}

// Qt's font database belongs to its platform layer, which offers no public reload and keeps
// no copy in the engine; there is nothing for the engine to drop.
void TarvoEngineReloadSystemFonts(TarvoEngineRef) {}

}  // extern "C"
