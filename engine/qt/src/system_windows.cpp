/*
 * Asks Windows for a monitor's effective DPI, with 96 for a null handle or a failed call.
 */
#include "tarvo_engine.h"

#include <windows.h>
#include <shellscalingapi.h>

extern "C" {

// `monitor` is an HMONITOR.
unsigned int TarvoGetDpiForMonitor(void* monitor) {
    constexpr unsigned int defaultDpi = 96;
    UINT dpiX = defaultDpi;
    UINT dpiY = defaultDpi;
    if (monitor == nullptr) {
        return defaultDpi;
    }
    const auto handle = static_cast<HMONITOR>(monitor);
    // Only the horizontal value is returned.
    return SUCCEEDED(GetDpiForMonitor(handle, MDT_EFFECTIVE_DPI, &dpiX, &dpiY)) ? dpiX : defaultDpi;
}

}  // extern "C"
