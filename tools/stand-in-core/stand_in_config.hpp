#pragma once
// The stand-in core's reading of a proxy-core configuration. It accepts exactly the subset of keys
// and values that the client writes and refuses everything else, so a mistake in the client's
// configuration writer fails a test instead of being silently ignored.

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::standin {

// A configuration the stand-in refuses; the text names the offending place ("route.rules[2].port").
class ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ListenAddress {
    std::string host; // always a loopback address
    std::uint16_t port = 0;
};

// An address with its prefix length, "172.19.0.1/30".
struct Cidr {
    std::string address; // canonical text
    int prefixLength = 0;
    bool ipv4 = false;
};

// The tun inbound as the stand-in brings it up: the interface, its first IPv4 address and, with
// automatic routes, the IPv4 routes it puts on the interface. The stand-in carries IPv4 only.
struct TunInbound {
    std::string interfaceName;
    std::optional<Cidr> ipv4Address;
    int mtu = 0;
    std::vector<Cidr> ipv4Routes;
};

// What the stand-in serves from a configuration.
struct StandInConfig {
    std::vector<ListenAddress> mixedInbounds;
    std::optional<ListenAddress> controlApi;
    std::string defaultMode = "Rule"; // "Rule", "Global" or "Direct"
    std::string controlSecret;        // "" when none is configured
    // Mixed inbound port to the loopback node its traffic is routed to by an inbound rule (the probe
    // batch's layout). The stand-in reaches such a node as an HTTP CONNECT proxy in place of the
    // node's own protocol; traffic of other inbounds goes straight to its destination.
    std::map<std::uint16_t, ListenAddress> nodeRelays;
    // Every node outbound whose server is on loopback, routed to by an inbound or not.
    std::vector<ListenAddress> loopbackNodes;
    std::optional<TunInbound> tun; // at most one
};

// Parses and checks a configuration text; throws ConfigError.
[[nodiscard]] StandInConfig readStandInConfig(std::string_view text);

} // namespace tarvo::standin
