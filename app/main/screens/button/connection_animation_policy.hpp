#pragma once

#include "domain/connection/connection_modes.hpp"

#include <optional>

namespace tarvo::app {

// What the connection button's animations do when a state arrives.
struct ConnectionAnimationStep {
    bool startPulse = false;   // the pulse runs up and down without end from now on
    bool restartBurst = false; // the success burst plays once from its start
    bool stopAndReset = false; // pulse and burst stop and go back to 0
    bool operator==(const ConnectionAnimationStep &) const = default;
};

// `previous` is none when the button is created with `next`. Coming up plays the burst; a button
// created while connected only pulses; leaving the connected state stops both; changes between the
// other states leave them alone.
[[nodiscard]] ConnectionAnimationStep connectionAnimationStep(std::optional<connection::ConnectionState> previous,
                                                              connection::ConnectionState next);

} // namespace tarvo::app
