/*
 * Judges in one pass whether the tunnel adapter can carry traffic. The interface list is read
 * first and must hold a matching adapter that is up; only then are the IPv4 routes read and
 * searched for the two half-range routes through such an adapter. A table that cannot be read ends
 * the query as checkFailed, and nothing is remembered between calls, so a caller that waits has to
 * ask again.
 */
#include "tarvo/host/tun_readiness.hpp"

#include <algorithm>
#include <set>

namespace tarvo::host {
namespace {

constexpr std::uint32_t kLowerHalf = 0x00000000;   // 0.0.0.0/1
constexpr std::uint32_t kUpperHalf = 0x80000000;   // 128.0.0.0/1

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

const char* ReadinessWord(TunReadiness readiness) {
    switch (readiness) {
    case TunReadiness::ready: return "ready";
    case TunReadiness::routesPending: return "routesPending";
    case TunReadiness::adapterStarting: return "adapterStarting";
    case TunReadiness::adapterDown: return "adapterDown";
    case TunReadiness::adapterMissing: return "adapterMissing";
    case TunReadiness::checkFailed: return "checkFailed";
    case TunReadiness::cancelled: return "cancelled";
    }
    return "checkFailed";
}

// Only `alias` is lowered, so kTunAlias has to be lower case itself. The size test comes first
// because std::equal reads as many characters from `tun` as `alias` has.
bool IsTunAlias(std::string_view alias) {
    const std::string_view tun = kTunAlias;
    return alias.size() == tun.size() &&
           std::equal(alias.begin(), alias.end(), tun.begin(), [](char a, char b) { return LowerAscii(a) == b; });
}

TunReadiness QueryTunReadiness(ReadinessTables& tables) {
    const std::optional<std::vector<InterfaceEntry>> interfaces = tables.Interfaces();
    if (!interfaces) {
        return TunReadiness::checkFailed;
    }
    bool found = false;
    bool starting = false;
    std::set<std::uint64_t> up;
    for (const InterfaceEntry& entry : *interfaces) {
        if (!IsTunAlias(entry.alias)) {
            continue;
        }
        found = true;
        if (entry.state == OperState::up) {
            up.insert(entry.id);
        } else if (entry.state == OperState::other) {
            starting = true;
        }
    }
    if (!found) {
        return TunReadiness::adapterMissing;
    }
    if (up.empty()) {
        // With several matching adapters, one that is starting outweighs others that are down.
        return starting ? TunReadiness::adapterStarting : TunReadiness::adapterDown;
    }

    const std::optional<std::vector<Ipv4RouteEntry>> routes = tables.Ipv4Routes();
    if (!routes) {
        return TunReadiness::checkFailed;
    }
    bool lower = false;
    bool upper = false;
    for (const Ipv4RouteEntry& route : *routes) {
        // The two /1 routes together cover all of IPv4 and win over a /0 default by longest
        // prefix, which stays in place. One half alone leaves the answer at routesPending.
        if (route.prefixLength != 1 || up.count(route.interfaceId) == 0) {
            continue;
        }
        lower = lower || route.destination == kLowerHalf;
        upper = upper || route.destination == kUpperHalf;
    }
    return lower && upper ? TunReadiness::ready : TunReadiness::routesPending;
}

}  // namespace tarvo::host
