/*
 * Drives adapter classification, address text and QueryNetworkPaths against tables held in memory,
 * so no result depends on the machine's real network. A test fills FakePathSource with adapters,
 * interface rows, best interfaces and routes, then Paths passes it with a destination list to the
 * query and RouteOf picks one destination out of the reply. The tables are joined by two keys: an
 * interface index and a LUID that is the index plus 100. Expected replies are mostly compared as
 * whole maps, so an extra or missing entry fails as surely as a wrong one.
 */
#include "tarvo/host/network_paths.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

namespace tarvo::host {
namespace {

using channel::Value;

// The rows pin the precedence between rules by giving one adapter several matching traits. The
// name tarvo, in any letter case, wins even when `ras` is true; `ras` wins over a Tailscale
// description; a tunnel description wins over interface type 6, as the TAP row shows. In the row
// named "both" the product is Tailscale although the WARP text comes first in the description, so
// the order of the products decides, not the position in the text.
TEST(AdapterKind, FirstMatchingRuleWins) {
    const struct {
        InterfaceTraits traits;
        bool ras;
        const char* kind;
        const char* product;
    } cases[] = {
        {{"TarVo", "Wintun Userspace Tunnel", 53, false}, false, "tarvo", ""},
        {{"tarvo", "x", 6, true}, true, "tarvo", ""},
        {{"Office VPN", "WAN Miniport (IKEv2)", 23, false}, true, "ras", ""},
        {{"Office VPN", "Tailscale Tunnel", 53, false}, true, "ras", ""},
        {{"WARP", "Cloudflare WARP Interface Tunnel", 53, false}, false, "tunnel", "Cloudflare WARP"},
        {{"both", "cloudflare warp over TAILSCALE", 6, true}, false, "tunnel", "Tailscale"},
        {{"wg", "WireGuard Tunnel", 53, false}, false, "tunnel", ""},
        {{"tap", "TAP-Windows Adapter V9", 6, true}, false, "tunnel", ""},
        {{"sb", "sing-tun", 53, false}, false, "tunnel", ""},
        {{"ovpn", "OpenVPN Data Channel Offload", 53, false}, false, "tunnel", ""},
        {{"wt", "wintun", 53, false}, false, "tunnel", ""},
        {{"dial-up", "WAN Miniport (PPPOE)", kIfTypePpp, false}, false, "other", ""},
        {{"virtual", "Some Virtual", kIfTypePropVirtual, true}, false, "other", ""},
        {{"6to4", "Teredo", kIfTypeTunnel, true}, false, "other", ""},
        {{"Ethernet", "Intel(R) Ethernet", 6, true}, false, "uplink", ""},
        {{"vEthernet", "Hyper-V Virtual Ethernet Adapter", 6, false}, false, "uplink", ""},
        {{"Bluetooth", "Bluetooth Device (PAN)", 6, false}, false, "other", ""},
    };
    for (const auto& c : cases) {
        // Fresh for each row, so an empty expected product also shows that ClassifyAdapter left no
        // text there for adapters without a known product.
        std::string product;
        EXPECT_EQ(ClassifyAdapter(c.traits, c.ras, product), c.kind) << c.traits.alias << " / " << c.traits.description;
        EXPECT_EQ(product, c.product) << c.traits.alias;
    }
}

TEST(AddressText, ParsesLiteralsAndFormatsScopes) {
    EXPECT_FALSE(ParseAddressLiteral("example.com"));
    EXPECT_FALSE(ParseAddressLiteral("1.1.1"));
    EXPECT_FALSE(ParseAddressLiteral(""));
    EXPECT_FALSE(ParseAddressLiteral(std::string("1.1.1.1\0.example", 15))) << "a literal followed by more text";
    EXPECT_FALSE(ParseAddressLiteral("fe80::1%eth0"));
    const std::optional<IpAddress> v4 = ParseAddressLiteral("192.0.2.10");
    ASSERT_TRUE(v4);
    EXPECT_FALSE(v4->ipv6);
    EXPECT_EQ(FormatAddress(*v4), "192.0.2.10");
    const std::optional<IpAddress> v6 = ParseAddressLiteral("fe80:0:0::1");
    ASSERT_TRUE(v6);
    EXPECT_TRUE(v6->ipv6);
    // The scope is an argument of the formatter and not part of the parsed address: the parser
    // refuses a literal with a % suffix, while 12 given here comes out as %12. The output is also
    // the shortened form, fe80::1 for fe80:0:0::1.
    EXPECT_EQ(FormatAddress(*v6, 12), "fe80::1%12");
    EXPECT_EQ(FormatAddress(*ParseAddressLiteral("2606:4700:4700::1111")), "2606:4700:4700::1111");
}

// The system's tables as a test sets them: adapters, interface rows, and per interface index
// the best route to each destination.
class FakePathSource final : public NetworkPathSource {
public:
    // Returned by ReadAdapters whatever `adapters` holds, so a test can make the read fail without
    // touching the tables.
    AdapterRead read = AdapterRead::ok;
    std::vector<AdapterRecord> adapters;
    // Keyed by LUID and kept apart from `adapters`, so a test can erase one row and get an adapter
    // that is listed but whose row cannot be read.
    std::map<std::uint64_t, InterfaceTraits> rows;
    std::map<std::uint64_t, std::string> ras;
    // Keys here and in `routes` must be spelled the way FormatAddress prints them, since the
    // lookups format the address first. A key such as "fe80:0:0::1" would never be found.
    std::map<std::string, std::uint32_t> bestInterface;                        // destination -> index
    std::map<std::pair<std::string, std::uint32_t>, BestRoute> routes;         // (destination, index)

    // An up adapter whose LUID is 100 + index.
    void AddAdapter(std::uint32_t index, InterfaceTraits traits, std::uint32_t ipv4Metric = 0,
                    std::uint32_t ipv6Metric = 0) {
        AdapterRecord record;
        record.luid = 100 + index;
        record.up = true;
        record.type = traits.type;
        record.ipv4Metric = ipv4Metric;
        record.ipv6Metric = ipv6Metric;
        adapters.push_back(record);
        // Must come after `traits.type` has been copied into the record, because the move gives
        // the traits away.
        rows[record.luid] = std::move(traits);
    }
    void AddRoute(const std::string& destination, std::uint32_t index, int prefix, std::uint32_t metric,
                  const std::string& source = "192.0.2.2") {
        // The route's own LUID matches the index it is filed under, so it counts as leaving by the
        // interface asked about. A test that needs a mismatch or a loopback route writes to
        // `routes` directly.
        routes[{destination, index}] = {100 + index, prefix, metric, false, source};
    }

    // Hands out the adapters even when `read` reports a failure; the caller has to go by the
    // returned status.
    AdapterRead ReadAdapters(std::vector<AdapterRecord>& out) override {
        out = adapters;
        return read;
    }
    std::map<std::uint64_t, std::string> RasVpnNames() override { return ras; }
    std::optional<InterfaceTraits> InterfaceRow(std::uint64_t luid) override {
        const auto row = rows.find(luid);
        return row == rows.end() ? std::nullopt : std::optional<InterfaceTraits>(row->second);
    }
    // Gives 0 for a destination the test did not list. AddAdapter is never called with index 0
    // here, so that result matches none of the adapters.
    std::uint32_t BestInterfaceIndex(const IpAddress& destination) override {
        const auto best = bestInterface.find(FormatAddress(destination));
        return best == bestInterface.end() ? 0 : best->second;
    }
    std::optional<std::uint32_t> InterfaceIndex(std::uint64_t luid) override {
        // Undoes the 100 + index rule: LUID 104 gives 4. Below 100 the unsigned subtraction would
        // wrap to a huge index, so such a LUID has none.
        return luid >= 100 ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(luid - 100)) : std::nullopt;
    }
    std::optional<BestRoute> BestRouteThrough(const IpAddress& destination, std::uint32_t index) override {
        const auto route = routes.find({FormatAddress(destination), index});
        return route == routes.end() ? std::nullopt : std::optional<BestRoute>(route->second);
    }
};

const InterfaceTraits kEthernet{"Ethernet", "Intel Ethernet", 6, true};
const InterfaceTraits kWifi{"Wi-Fi", "Intel Wireless", 71, true};

// A missing reply entry becomes the text "absent", so a comparison with an expected map fails with
// a readable value instead of following a null pointer.
Value RouteOf(const Value& reply, const std::string& destination) {
    const Value* routes = reply.find("routes");
    const Value* route = routes == nullptr ? nullptr : routes->find(destination);
    return route == nullptr ? Value("absent") : *route;
}

Value Paths(FakePathSource& source, Value::List destinations) {
    return QueryNetworkPaths(destinations, source);
}

// Ethernet has the smaller metric sum, 5 + 1 = 6 against 50 + 500 = 550, yet Wi-Fi is the uplink
// because its prefix is 24 against 0. The reply describes two things at once: interface, kind and
// prefix belong to the best interface, Ethernet, while uplink and source belong to the chosen
// uplink route.
TEST(RouteChoice, AnUplinkWithALongerPrefixBeatsADefaultRouteWhateverTheMetrics) {
    FakePathSource source;
    source.AddAdapter(1, kEthernet, 5);
    source.AddAdapter(2, kWifi, 50);
    source.bestInterface["10.1.2.3"] = 1;
    source.AddRoute("10.1.2.3", 1, 0, 1, "192.0.2.2");
    source.AddRoute("10.1.2.3", 2, 24, 500, "10.1.2.77");
    const Value route = RouteOf(Paths(source, {"10.1.2.3"}), "10.1.2.3");
    EXPECT_EQ(route, (Value::Map{{"interface", "Ethernet"},
                                 {"kind", "uplink"},
                                 {"ras", ""},
                                 {"product", ""},
                                 {"prefix", std::int32_t{0}},
                                 {"uplink", "Wi-Fi"},
                                 {"source", "10.1.2.77"}}));
}

// The sums are 15 against 2, 2 against 15, and 10 against 10. The interface metrics go into the
// IPv6 argument because the destination is IPv6. The last row would expose use of the IPv4
// metrics, which stay 0: the route metrics alone, 7 against 3, would pick Wi-Fi.
TEST(RouteChoice, EqualPrefixesGoByInterfacePlusRouteMetricThenByOrder) {
    const struct {
        std::uint32_t firstInterfaceMetric, firstRouteMetric, secondInterfaceMetric, secondRouteMetric;
        const char* uplink;
    } cases[] = {
        {10, 5, 1, 1, "Wi-Fi"},
        {1, 1, 10, 5, "Ethernet"},
        {3, 7, 7, 3, "Ethernet"},  // equal sums: the one listed first
    };
    for (const auto& c : cases) {
        FakePathSource source;
        source.AddAdapter(1, kEthernet, 0, c.firstInterfaceMetric);
        source.AddAdapter(2, kWifi, 0, c.secondInterfaceMetric);
        source.AddRoute("2606:4700:4700::1111", 1, 0, c.firstRouteMetric, "2001:db8::1");
        source.AddRoute("2606:4700:4700::1111", 2, 0, c.secondRouteMetric, "2001:db8::2");
        const Value route = RouteOf(Paths(source, {"2606:4700:4700::1111"}), "2606:4700:4700::1111");
        EXPECT_EQ(*route.find("uplink"), Value(c.uplink));
        // `bestInterface` is left empty, so the index is 0. The uplink is still found, which shows
        // that it does not depend on a best interface.
        EXPECT_EQ(route.find("interface"), nullptr) << "the best interface is none of the adapters";
    }
}

// Both uplinks have a route to the destination, but neither may be offered: one carries LUID 103,
// the tunnel's, instead of 101, and the other is flagged as loopback although its prefix of 32 is
// the longest. The expected reply therefore has no uplink or source entry at all, rather than
// empty ones.
TEST(RouteChoice, UplinkRoutesThatLeaveByAnotherInterfaceOrLoopBackDoNotCount) {
    FakePathSource source;
    source.AddAdapter(1, kEthernet);
    source.AddAdapter(2, kWifi);
    source.AddAdapter(3, {"tarvo", "wintun", kIfTypePropVirtual, false});
    source.bestInterface["1.1.1.1"] = 3;
    source.AddRoute("1.1.1.1", 3, 1, 0);
    source.routes[{"1.1.1.1", 1}] = {103, 1, 0, false, "x"};          // leaves by the tunnel
    source.routes[{"1.1.1.1", 2}] = {102, 32, 0, true, "127.0.0.1"};  // a loopback route
    const Value route = RouteOf(Paths(source, {"1.1.1.1"}), "1.1.1.1");
    EXPECT_EQ(route, (Value::Map{{"interface", "tarvo"}, {"kind", "tarvo"}, {"ras", ""}, {"product", ""},
                                 {"prefix", std::int32_t{1}}}));
}

TEST(RouteChoice, ARemoteAccessVpnNamesItsConnection) {
    FakePathSource source;
    source.AddAdapter(4, {"Office", "WAN Miniport (IKEv2)", kIfTypePpp, false});
    // Keyed by LUID 104, which is index 4. This entry is what makes the adapter "ras"; by its PPP
    // type alone it would be "other", as in the classification table. With no route added, the
    // reply also carries no prefix.
    source.ras[104] = "Office";
    source.bestInterface["10.0.0.1"] = 4;
    const Value route = RouteOf(Paths(source, {"10.0.0.1"}), "10.0.0.1");
    EXPECT_EQ(route, (Value::Map{{"interface", "Office"}, {"kind", "ras"}, {"ras", "Office"}, {"product", ""}}));
}

// Only one of four adapters is listed: the second is down, the third is a loopback interface and
// the last has no readable row. Empty DNS and suffix texts are dropped, while an empty address is
// kept. The primary suffix comes before the additional ones.
TEST(NetworkPaths, ListsTheAdaptersThatAreUpWithTheirTexts) {
    FakePathSource source;
    source.AddAdapter(1, kEthernet);
    source.adapters[0].dns = {"192.0.2.53", "", "fe80::1%12"};
    source.adapters[0].primarySuffix = "corp.example";
    source.adapters[0].additionalSuffixes = {"", "lab.example"};
    source.adapters[0].addresses = {"192.0.2.2", ""};
    source.AddAdapter(2, kWifi);
    source.adapters[1].up = false;
    source.AddAdapter(3, {"Loopback Pseudo-Interface 1", "Software Loopback", kIfTypeSoftwareLoopback, false});
    source.AddAdapter(5, kWifi);
    source.rows.erase(105);  // its row cannot be read

    // The number is skipped because it is not text, and the repeated address gives one entry. A
    // name that is no address literal and an address without any route both stay in the reply with
    // an empty map.
    const Value reply = Paths(source, {"example.com", std::int32_t{7}, "192.0.2.9", "192.0.2.9"});
    EXPECT_EQ(*reply.find("adapters"),
              (Value::List{Value::Map{{"name", "Ethernet"},
                                      {"kind", "uplink"},
                                      {"dns", Value::List{"192.0.2.53", "fe80::1%12"}},
                                      {"suffixes", Value::List{"corp.example", "lab.example"}},
                                      {"addresses", Value::List{"192.0.2.2", ""}}}}));
    EXPECT_EQ(*reply.find("routes"),
              (Value::Map{{"example.com", Value::Map{}}, {"192.0.2.9", Value::Map{}}}));
}

TEST(NetworkPaths, AdapterReadFailures) {
    FakePathSource source;
    // No data and a failed read differ for the caller: the first answers with both keys present
    // and empty, the second with a map that has no keys. In neither case does the asked
    // destination appear.
    source.read = NetworkPathSource::AdapterRead::noData;
    EXPECT_EQ(Paths(source, {"1.1.1.1"}), (Value::Map{{"routes", Value::Map{}}, {"adapters", Value::List{}}}));
    source.read = NetworkPathSource::AdapterRead::failed;
    EXPECT_EQ(Paths(source, {"1.1.1.1"}), Value::Map{});
}

}  // namespace
}  // namespace tarvo::host
