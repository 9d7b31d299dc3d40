#pragma once

#include "domain/connection/connection_modes.hpp"

#include <QCoro/QCoroTask>

namespace tarvo::app {

class ShellContext;

// The traffic mode (system proxy or TUN) and the route mode (smart or global): stored while
// disconnected, switched on the running core while connected. After a switch the shown mode is
// the one that runs; a failed write of it is only a warning.
class ConnectionModes {
public:
    explicit ConnectionModes(ShellContext &shell) : _shell(shell) {}

    // True when the new mode is in force.
    [[nodiscard]] QCoro::Task<bool> changeTrafficMode(bool tun);
    [[nodiscard]] QCoro::Task<void> setTrafficMode(connection::ConnectionTrafficMode mode);
    [[nodiscard]] QCoro::Task<void> setRouteMode(connection::ConnectionRouteMode mode);

private:
    [[nodiscard]] bool _refuses() const;
    // Stores the route mode, then shows it.
    [[nodiscard]] QCoro::Task<void> _saveRouteMode(connection::ConnectionRouteMode mode);

    ShellContext &_shell;
};

} // namespace tarvo::app
