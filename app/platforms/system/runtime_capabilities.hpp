#pragma once

namespace tarvo::platforms {

// What the running platform can do; fixed per platform. The Linux build stands in for Windows and
// has the same values.
struct RuntimeCapabilities {
    // A background monitor keeps the control session alive while the application is not running.
    // Without it the monitor does nothing and its configuration is ignored.
    bool backgroundSessionMonitor;
    // Leaving the foreground pauses the application's work.
    bool pausesWhenInactive;
    // The application runs the proxy core itself: a connect installs the core first when needed,
    // the TUN traffic mode is offered, the route mode of a running connection is switched in place,
    // the shell runs its own lease renewal and grace timers, and updates are for "windows".
    bool runsLocalCore;

    [[nodiscard]] static RuntimeCapabilities current();
};

// The running platform's capabilities, made once at first use.
[[nodiscard]] const RuntimeCapabilities &runtimeCapabilities();

} // namespace tarvo::platforms
