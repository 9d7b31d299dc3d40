/*
 * Tells which adapter the system picks for a destination address and which uplink adapter has the
 * best route to it, as values for the channel. QueryNetworkPaths reads the adapter records, drops
 * those that are down or loopback, and has ClassifyAdapter sort the rest into kinds. The facts
 * gathered this way feed DescribeRoute, which asks the same source about one destination at a
 * time. The kinds must be settled before a route is described, since only adapters of the uplink
 * kind compete for the uplink answer.
 */
#include "tarvo/host/network_paths.hpp"
#include "tarvo/host/tun_readiness.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <algorithm>
#include <cstring>

namespace tarvo::host {
namespace {

using channel::Value;

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return text;
}

bool Contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// The VPN product recognised in a lower-cased description; the later product wins.
std::string ProductIn(const std::string& description) {
    std::string product;
    if (Contains(description, "cloudflare warp")) {
        product = "Cloudflare WARP";
    }
    if (Contains(description, "tailscale")) {
        product = "Tailscale";
    }
    return product;
}

Value TextList(const std::vector<std::string>& texts) {
    Value::List list;
    for (const std::string& text : texts) {
        list.emplace_back(text);
    }
    return list;
}

}  // namespace

// Tries IPv4 first and IPv6 second; host names and empty text match neither and give nullopt. IPv4
// fills only the first four of the sixteen bytes, so the ipv6 flag must be consulted before the
// bytes are read.
std::optional<IpAddress> ParseAddressLiteral(const std::string& text) {
    // The system's parser stops at a NUL: a literal with more text after one is no literal.
    if (text.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    IpAddress address;
    if (inet_pton(AF_INET, text.c_str(), address.bytes.data()) == 1) {
        return address;
    }
    address.ipv6 = true;
    if (inet_pton(AF_INET6, text.c_str(), address.bytes.data()) == 1) {
        return address;
    }
    return std::nullopt;
}

std::string FormatAddress(const IpAddress& address, std::uint32_t scopeId) {
    char text[INET6_ADDRSTRLEN] = {};
    std::array<std::uint8_t, 16> bytes = address.bytes;
    if (inet_ntop(address.ipv6 ? AF_INET6 : AF_INET, bytes.data(), text, sizeof(text)) == nullptr) {
        return {};
    }
    std::string formatted = text;
    // A scope belongs to IPv6 alone, and zero means none: scope 3 adds "%3" to the end.
    if (address.ipv6 && scopeId != 0) {
        formatted += '%';
        formatted += std::to_string(scopeId);
    }
    return formatted;
}

// The first matching test decides, so the order matters: the client's own adapter must be caught
// before a driver name in its description could make it a plain tunnel. The product is written
// only once the first two tests have failed, so the caller should pass it in empty.
std::string ClassifyAdapter(const InterfaceTraits& traits, bool remoteAccessVpn, std::string& product) {
    if (IsTunAlias(traits.alias)) {
        return kKindTarvo;
    }
    if (remoteAccessVpn) {
        return kKindRas;
    }
    const std::string description = Lower(traits.description);
    product = ProductIn(description);
    if (!product.empty()) {
        return kKindTunnel;
    }
    for (const char* driver : {"wintun", "wireguard", "tap-windows", "sing-tun", "openvpn"}) {
        if (Contains(description, driver)) {
            return kKindTunnel;
        }
    }
    if (traits.type == kIfTypePpp || traits.type == kIfTypePropVirtual || traits.type == kIfTypeTunnel) {
        return kKindOther;
    }
    // A Hyper-V virtual Ethernet adapter counts as an uplink even without the hardware flag,
    // because the host's own traffic runs through it when the physical card is bound to a virtual
    // switch.
    if (traits.hardware || Contains(description, "hyper-v virtual ethernet")) {
        return kKindUplink;
    }
    return kKindOther;
}

// Answers two questions in one pass: which adapter the system would use, and which uplink has the
// best route of its own. Keys are set only when found, so text that is no address literal gives an
// empty map.
Value DescribeRoute(const std::string& destination, const std::vector<AdapterFacts>& facts, RouteOracle& oracle) {
    Value route = Value::Map{};
    const std::optional<IpAddress> address = ParseAddressLiteral(destination);
    if (!address) {
        return route;
    }
    const std::uint32_t bestIndex = oracle.BestInterfaceIndex(*address);

    // Starts below zero so that a default route, whose prefix length is 0, can still win.
    int bestPrefix = -1;
    std::uint64_t bestCost = 0;
    for (const AdapterFacts& adapter : facts) {
        const std::optional<std::uint32_t> index = oracle.InterfaceIndex(adapter.luid);
        if (!index) {
            continue;
        }
        if (*index == bestIndex) {
            route.set("interface", adapter.name);
            route.set("kind", adapter.kind);
            route.set("ras", adapter.ras);
            route.set("product", adapter.product);
            if (const std::optional<BestRoute> best = oracle.BestRouteThrough(*address, *index)) {
                route.set("prefix", static_cast<std::int32_t>(best->prefixLength));
            }
        }
        if (adapter.kind != kKindUplink) {
            continue;
        }
        const std::optional<BestRoute> own = oracle.BestRouteThrough(*address, *index);
        // The route must belong to this very adapter: one that names another interface, or a
        // loopback route, does not show that this uplink can reach the address.
        if (!own || own->luid != adapter.luid || own->loopback) {
            continue;
        }
        // Added in 64 bits so that large metrics cannot wrap. With two uplinks on a default route,
        // costs of 25 + 0 and 35 + 10 pick the first; a /24 route on the second would win despite
        // its cost.
        const std::uint64_t cost =
            static_cast<std::uint64_t>(address->ipv6 ? adapter.ipv6Metric : adapter.ipv4Metric) + own->metric;
        // A longer prefix wins; on equal prefixes the smaller cost, and on equal cost the earlier adapter.
        if (own->prefixLength > bestPrefix || (own->prefixLength == bestPrefix && cost < bestCost)) {
            bestPrefix = own->prefixLength;
            bestCost = cost;
            route.set("uplink", adapter.name);
            route.set("source", own->source);
        }
    }
    return route;
}

// When there is no data both keys are present and empty, while a failed read gives a map without
// keys, so the caller can tell the two apart.
Value QueryNetworkPaths(const Value::List& destinations, NetworkPathSource& source) {
    std::vector<AdapterRecord> records;
    switch (source.ReadAdapters(records)) {
    case NetworkPathSource::AdapterRead::ok:
        break;
    case NetworkPathSource::AdapterRead::noData:
        return Value::Map{{"routes", Value::Map{}}, {"adapters", Value::List{}}};
    case NetworkPathSource::AdapterRead::failed:
        return Value::Map{};
    }
    const std::map<std::uint64_t, std::string> rasNames = source.RasVpnNames();

    std::vector<AdapterFacts> facts;
    Value::List adapters;
    for (const AdapterRecord& record : records) {
        if (!record.up || record.type == kIfTypeSoftwareLoopback) {
            continue;
        }
        const std::optional<InterfaceTraits> row = source.InterfaceRow(record.luid);
        if (!row) {
            continue;
        }
        const auto ras = rasNames.find(record.luid);
        std::string product;
        const std::string kind = ClassifyAdapter(*row, ras != rasNames.end(), product);
        facts.push_back({record.luid, row->alias, kind, ras != rasNames.end() ? ras->second : std::string(), product,
                         record.ipv4Metric, record.ipv6Metric});

        std::vector<std::string> dns;
        std::copy_if(record.dns.begin(), record.dns.end(), std::back_inserter(dns),
                     [](const std::string& text) { return !text.empty(); });
        std::vector<std::string> suffixes;
        if (!record.primarySuffix.empty()) {
            suffixes.push_back(record.primarySuffix);
        }
        std::copy_if(record.additionalSuffixes.begin(), record.additionalSuffixes.end(), std::back_inserter(suffixes),
                     [](const std::string& text) { return !text.empty(); });
        adapters.emplace_back(Value::Map{{"name", row->alias},
                                         {"kind", kind},
                                         {"dns", TextList(dns)},
                                         {"suffixes", TextList(suffixes)},
                                         {"addresses", TextList(record.addresses)}});
    }

    Value routes = Value::Map{};
    for (const Value& destination : destinations) {
        // Entries that are not text are skipped, while text that is not an address literal still
        // gets its key, with an empty map.
        if (const std::string* text = destination.getIf<std::string>()) {
            routes.set(*text, DescribeRoute(*text, facts, source));
        }
    }
    return Value::Map{{"routes", std::move(routes)}, {"adapters", std::move(adapters)}};
}

}  // namespace tarvo::host
