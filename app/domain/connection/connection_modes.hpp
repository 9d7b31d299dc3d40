#pragma once

#include <QString>

#include <optional>

namespace tarvo::connection {

// The connection's state. The backend reports only `disconnecting` and `disconnected`; the shell
// sets the other two itself. The tray receives the member name.
enum class ConnectionState { disconnected, connecting, connected, disconnecting };

// Which traffic goes through the node: by the rules (`smart`, "Rule" in the core's vocabulary) or
// all of it (`global`, "Global").
enum class ConnectionRouteMode { smart, global };

// How traffic is captured: the per-user system proxy or the core's virtual adapter.
enum class ConnectionTrafficMode { systemProxy, tun };

// Member names (they cross boundaries by name), parsing, and text forms ("ConnectionRouteMode.smart").
[[nodiscard]] QString connectionStateName(ConnectionState state);
[[nodiscard]] std::optional<ConnectionState> connectionStateFromName(const QString &name);
[[nodiscard]] QString connectionStateText(ConnectionState state);

[[nodiscard]] QString routeModeName(ConnectionRouteMode mode);
[[nodiscard]] std::optional<ConnectionRouteMode> routeModeFromName(const QString &name);
[[nodiscard]] QString routeModeText(ConnectionRouteMode mode);
// The core's control vocabulary: "Rule" or "Global".
[[nodiscard]] QString routeModeCoreName(ConnectionRouteMode mode);

[[nodiscard]] QString trafficModeName(ConnectionTrafficMode mode);
[[nodiscard]] std::optional<ConnectionTrafficMode> trafficModeFromName(const QString &name);
[[nodiscard]] QString trafficModeText(ConnectionTrafficMode mode);

} // namespace tarvo::connection
