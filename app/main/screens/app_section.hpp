#pragma once

#include "domain/connection/connection_modes.hpp"

namespace tarvo::app {

// The two sections of the main frame; the shell shows the home screen for `home` and the account
// screen for `settings`.
enum class AppSection { home, settings };

// The home screen's route choice is the connection's own route mode.
using RouteMode = connection::ConnectionRouteMode;

} // namespace tarvo::app
