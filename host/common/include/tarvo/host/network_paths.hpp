#pragma once
// The "networkPaths" reply: the adapters that are up, and for each destination the path the
// system would choose. The decisions live here; each host reads its own system's tables
// through NetworkPathSource.

#include "tarvo/channel/value.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::host {

// Adapter kinds.
inline constexpr char kKindTarvo[] = "tarvo";
inline constexpr char kKindRas[] = "ras";
inline constexpr char kKindTunnel[] = "tunnel";
inline constexpr char kKindUplink[] = "uplink";
inline constexpr char kKindOther[] = "other";

// Interface types (IANA ifType numbers) that the rules name.
inline constexpr std::uint32_t kIfTypePpp = 23;
inline constexpr std::uint32_t kIfTypeSoftwareLoopback = 24;
inline constexpr std::uint32_t kIfTypePropVirtual = 53;
inline constexpr std::uint32_t kIfTypeTunnel = 131;

struct IpAddress {
    bool ipv6 = false;
    std::array<std::uint8_t, 16> bytes{};  // network order; IPv4 in the first four
};

// An IPv4 or IPv6 address literal; none for anything else (a host name, a number).
std::optional<IpAddress> ParseAddressLiteral(const std::string& text);

// An address as text: IPv4 dotted, IPv6 in its standard form followed by "%" and the scope id
// when that is not 0.
std::string FormatAddress(const IpAddress& address, std::uint32_t scopeId = 0);

// What the kind rules look at in an interface.
struct InterfaceTraits {
    std::string alias;
    std::string description;
    std::uint32_t type = 0;
    bool hardware = false;
};

// The adapter kind (the first rule that matches); writes a recognised VPN product to `product`.
std::string ClassifyAdapter(const InterfaceTraits& traits, bool remoteAccessVpn, std::string& product);

struct AdapterFacts {
    std::uint64_t luid = 0;
    std::string name;
    std::string kind;
    std::string ras;
    std::string product;
    std::uint32_t ipv4Metric = 0;
    std::uint32_t ipv6Metric = 0;
};

// The best route to a destination through one interface.
struct BestRoute {
    std::uint64_t luid = 0;  // the route's interface
    int prefixLength = 0;
    std::uint32_t metric = 0;
    bool loopback = false;
    std::string source;  // the source address the system would use, "" when it has no text
};

// The system's route choice.
class RouteOracle {
public:
    virtual ~RouteOracle() = default;
    // The interface the system would use for the destination now; 0 when it cannot tell.
    virtual std::uint32_t BestInterfaceIndex(const IpAddress& destination) = 0;
    virtual std::optional<std::uint32_t> InterfaceIndex(std::uint64_t luid) = 0;
    virtual std::optional<BestRoute> BestRouteThrough(const IpAddress& destination, std::uint32_t interfaceIndex) = 0;
};

// One adapter as the system lists it.
struct AdapterRecord {
    std::uint64_t luid = 0;
    bool up = false;
    std::uint32_t type = 0;
    std::vector<std::string> dns;        // as text; empty texts are left out of the reply
    std::string primarySuffix;
    std::vector<std::string> additionalSuffixes;
    std::vector<std::string> addresses;  // as text; every one is listed
    std::uint32_t ipv4Metric = 0;
    std::uint32_t ipv6Metric = 0;
};

class NetworkPathSource : public RouteOracle {
public:
    enum class AdapterRead { ok, noData, failed };
    virtual AdapterRead ReadAdapters(std::vector<AdapterRecord>& adapters) = 0;
    // Active Remote Access VPN connections: interface LUID to connection name.
    virtual std::map<std::uint64_t, std::string> RasVpnNames() = 0;
    // The interface row of an adapter; none when it cannot be read.
    virtual std::optional<InterfaceTraits> InterfaceRow(std::uint64_t luid) = 0;
};

// The route map for one destination.
channel::Value DescribeRoute(const std::string& destination, const std::vector<AdapterFacts>& facts,
                             RouteOracle& oracle);

// The whole reply: {"routes", "adapters"}; an empty map when the adapters cannot be read.
channel::Value QueryNetworkPaths(const channel::Value::List& destinations, NetworkPathSource& source);

}  // namespace tarvo::host
