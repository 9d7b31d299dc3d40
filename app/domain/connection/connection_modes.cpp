/*
 * Translates the connection enums to and from text. Each enum has one constant table, and its
 * name, parse and text functions all read that table, so the directions cannot drift apart. The
 * core's route words are separate and go one way, from enum to text.
 */
#include "domain/connection/connection_modes.hpp"

#include "base/enums/member_names.hpp"

namespace tarvo::connection {
namespace {

// A new state needs a row here and a higher count in the template argument. The strings are what
// other components see, so renaming one changes that contract.
constexpr MemberNames<ConnectionState, 4> stateNames("ConnectionState", {{
    {ConnectionState::disconnected, "disconnected"},
    {ConnectionState::connecting, "connecting"},
    {ConnectionState::connected, "connected"},
    {ConnectionState::disconnecting, "disconnecting"},
}});

constexpr MemberNames<ConnectionRouteMode, 2> routeNames("ConnectionRouteMode", {{
    {ConnectionRouteMode::smart, "smart"},
    {ConnectionRouteMode::global, "global"},
}});

constexpr MemberNames<ConnectionTrafficMode, 2> trafficNames("ConnectionTrafficMode", {{
    {ConnectionTrafficMode::systemProxy, "systemProxy"},
    {ConnectionTrafficMode::tun, "tun"},
}});

} // namespace

QString connectionStateName(ConnectionState state) { return stateNames.name(state); }
std::optional<ConnectionState> connectionStateFromName(const QString &name) { return stateNames.find(name); }
QString connectionStateText(ConnectionState state) { return stateNames.text(state); }

QString routeModeName(ConnectionRouteMode mode) { return routeNames.name(mode); }
std::optional<ConnectionRouteMode> routeModeFromName(const QString &name) { return routeNames.find(name); }
QString routeModeText(ConnectionRouteMode mode) { return routeNames.text(mode); }

// Compares instead of using the table, whose names differ: smart is "Rule" here. A further route
// mode would also come out as "Rule" until it gets its own case.
QString routeModeCoreName(ConnectionRouteMode mode) {
    return mode == ConnectionRouteMode::global ? QStringLiteral("Global") : QStringLiteral("Rule");
}

QString trafficModeName(ConnectionTrafficMode mode) { return trafficNames.name(mode); }
std::optional<ConnectionTrafficMode> trafficModeFromName(const QString &name) { return trafficNames.find(name); }
QString trafficModeText(ConnectionTrafficMode mode) { return trafficNames.text(mode); }

} // namespace tarvo::connection
