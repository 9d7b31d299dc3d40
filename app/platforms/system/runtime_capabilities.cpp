/*
 * Supplies one fixed set of capabilities, built at the first request and shared by reference with
 * all later callers.
 */
#include "platforms/system/runtime_capabilities.hpp"

namespace tarvo::platforms {

RuntimeCapabilities RuntimeCapabilities::current() {
    return {.backgroundSessionMonitor = false, .pausesWhenInactive = false, .runsLocalCore = true};
}

const RuntimeCapabilities &runtimeCapabilities() {
    static const RuntimeCapabilities capabilities = RuntimeCapabilities::current();
    return capabilities;
}

} // namespace tarvo::platforms
