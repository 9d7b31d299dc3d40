/*
 * Picks the animation step by comparing only whether the old and the new state are connected.
 */
#include "main/screens/button/connection_animation_policy.hpp"

namespace tarvo::app {

using connection::ConnectionState;

ConnectionAnimationStep connectionAnimationStep(std::optional<ConnectionState> previous, ConnectionState next) {
    const bool now = next == ConnectionState::connected;
    if (!previous) {
        return {.startPulse = now};
    }
    const bool before = *previous == ConnectionState::connected;
    if (now && !before) {
        return {.startPulse = true, .restartBurst = true};
    }
    if (!now && before) {
        return {.stopAndReset = true};
    }
    // Connecting to disconnecting, or connected twice in a row, changes nothing that is running.
    return {};
}

} // namespace tarvo::app
