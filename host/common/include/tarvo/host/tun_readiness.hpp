#pragma once
// Readiness of the client's own TUN adapter, decided from the system's interface table and
// IPv4 forwarding table.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::host {

enum class TunReadiness {
    ready,           // the adapter is up and carries both half-default routes
    routesPending,   // the adapter is up, the two half-default routes are not both on it
    adapterStarting, // the adapter exists, none is up, one is in a state other than up and down
    adapterDown,     // every adapter with the alias is down
    adapterMissing,  // no interface has the alias
    checkFailed,     // a table cannot be read, or a wait cannot start its timer
    cancelled,       // the wait was cancelled
};

// The word that crosses the channel ("ready", "routesPending", ...).
const char* ReadinessWord(TunReadiness readiness);

// The interface name the core gives the client's TUN adapter.
inline constexpr char kTunAlias[] = "tarvo";

// Whether `alias` is the client's TUN alias, ignoring the case of ASCII letters.
bool IsTunAlias(std::string_view alias);

enum class OperState { up, down, other };

struct InterfaceEntry {
    std::string alias;
    OperState state = OperState::other;
    std::uint64_t id = 0;  // identifies the interface in the route table
};

struct Ipv4RouteEntry {
    std::uint64_t interfaceId = 0;
    std::uint32_t destination = 0;  // host byte order
    int prefixLength = 0;
};

// The two system tables the check reads; none when a table cannot be read.
class ReadinessTables {
public:
    virtual ~ReadinessTables() = default;
    virtual std::optional<std::vector<InterfaceEntry>> Interfaces() = 0;
    virtual std::optional<std::vector<Ipv4RouteEntry>> Ipv4Routes() = 0;
};

// Reads the interfaces first and the routes only when an adapter with the alias is up.
TunReadiness QueryTunReadiness(ReadinessTables& tables);

}  // namespace tarvo::host
