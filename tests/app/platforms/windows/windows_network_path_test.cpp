/*
 * Checks how a connection's path is planned from what the host reports: routes, adapters, DNS
 * answers and PowerShell output. The fixture holds these as plain data, and each test changes them
 * before asking for a plan, which either comes back or is refused with a ConnectionAdvice. The
 * later tests call the DNS rule, tunnel address and private address functions directly, without
 * the fixture's host.
 */
#include "fixture_network.hpp"

#include <gtest/gtest.h>

namespace tarvo::platforms {
namespace {

using channel::MethodCall;
using channel::MethodResponder;
using channel::Value;
using namespace fixture;

class NetworkPathTest : public NetworkFixtureTest {
protected:
    WindowsPathPlan plan(const char *host, int attempt = 0, bool tun = false) {
        return await(path.plan(QString::fromUtf8(host), attempt, tun));
    }
    // Meant for cases that have to be refused. A plan that succeeds is recorded as a failure, and
    // the returned value is then only a filler.
    ConnectionAction adviceOf(const char *host, bool tun = false) {
        try {
            plan(host, 0, tun);
        } catch (const ConnectionAdvice &advice) {
            return advice.action();
        }
        ADD_FAILURE() << host << ": planned";
        return ConnectionAction::cancelled;
    }
};

// An ordinary home uplink with IPv4 only.
FixtureNetwork homeNetwork() {
    // Routes cover the IPv4 probe address, two node addresses and the three candidate tunnel
    // addresses. The IPv6 probe address has none, so plans made from this network are IPv4 only.
    FixtureNetwork network;
    for (const char *address : {"1.1.1.1", "203.0.113.7", "203.0.113.8", "172.19.0.1", "172.30.253.1", "198.18.253.1"}) {
        network.routes[address] = uplinkRoute();
    }
    network.adapters = {adapter("Ethernet", "uplink", texts({"192.168.1.20"}), texts({"192.168.1.1"}), texts({"home.lan"}))};
    return network;
}

TEST_F(NetworkPathTest, OrdinaryUplink) {
    network = homeNetwork();
    resolver.names[QStringLiteral("node.example")] = {QStringLiteral("203.0.113.7"), QStringLiteral("203.0.113.8")};
    const WindowsPathPlan first = plan("node.example", 0, true);
    EXPECT_EQ(first.nodeAddress, QStringLiteral("203.0.113.7"));
    EXPECT_EQ(first.uplink, QStringLiteral("Ethernet"));
    EXPECT_EQ(first.source, QStringLiteral("192.168.1.20"));
    EXPECT_TRUE(first.ipv4);
    EXPECT_FALSE(first.ipv6);
    EXPECT_EQ(first.tunAddress, QStringLiteral("172.19.0.1/30"));
    // The adapter's suffix gets its own rule. The rule with the empty name takes all other names,
    // and its last field marks it as bootstrap-only.
    EXPECT_EQ(first.dnsRules, (std::vector<WindowsDnsRule>{{"home.lan", "192.168.1.1", "Ethernet", false, false},
                                                           {"", "192.168.1.1", "Ethernet", false, true}}));
    EXPECT_TRUE(first.officeNames.empty());
    // The order shows the steps: the two probe addresses, then the node's addresses, then the
    // tunnel candidates, which belong to the request made with tun set.
    EXPECT_EQ(queried, (std::vector<std::string>{"1.1.1.1", "2606:4700:4700::1111", "203.0.113.7", "203.0.113.8",
                                                 "172.19.0.1", "172.30.253.1", "198.18.253.1"}));
    // Retries rotate through the usable addresses.
    EXPECT_EQ(plan("node.example", 1).nodeAddress, QStringLiteral("203.0.113.8"));
    // With two usable addresses the attempt number wraps: attempt 1 takes the second address and
    // attempt 2 the first again.
    EXPECT_EQ(plan("node.example", 2).nodeAddress, QStringLiteral("203.0.113.7"));
    EXPECT_EQ(plan("node.example", 2).tunAddress, QString());
    // An IP literal is dialled as it is, without a lookup.
    resolver.asked.clear();
    EXPECT_EQ(plan("203.0.113.8").nodeAddress, QStringLiteral("203.0.113.8"));
    EXPECT_TRUE(resolver.asked.isEmpty());
}

// When another VPN holds the route to the node, the advice is as specific as the evidence allows:
// a dial-up name, then a product, then a program named by the script, and otherwise a general
// request.
TEST_F(NetworkPathTest, AnotherVpn) {
    struct Case {
        const char *name;
        Value route;
        const char *script; // the conflict script's output
        ConnectionAction action;
        const char *shownName;
    };
    const Case cases[] = {
        {"named dial-up VPN", map({{"interface", "Office VPN"}, {"kind", "ras"}, {"ras", "Office VPN"}}), "",
         ConnectionAction::disconnectNamedVpn, "Office VPN"},
        {"recognised product", map({{"interface", "wg0"}, {"kind", "tunnel"}, {"product", "WireGuard"}}), "",
         ConnectionAction::disconnectProduct, "WireGuard"},
        {"another proxy client's TUN", map({{"interface", "singbox_tun"}, {"kind", "tunnel"}}), "v2rayN",
         ConnectionAction::closeTun, "v2rayN"},
        {"unknown tunnel", map({{"interface", "tun7"}, {"kind", "tunnel"}}), "", ConnectionAction::disconnectVpn, ""},
    };
    for (const Case &c : cases) {
        // A fresh network for each case, where the internet probe and the node both lie behind the
        // other VPN and no uplink is left to fall back on.
        network = FixtureNetwork();
        network.routes["1.1.1.1"] = c.route;
        network.routes["203.0.113.7"] = c.route;
        // Script output is supplied only where the route carries neither a dial-up name nor a
        // product.
        if (c.action == ConnectionAction::closeTun || c.action == ConnectionAction::disconnectVpn) {
            scriptPowerShell(c.script);
        }
        const std::size_t runsBefore = runner.runs().size();
        try {
            plan("203.0.113.7");
            ADD_FAILURE() << c.name << ": planned";
        } catch (const WindowsVpnConflict &conflict) {
            EXPECT_EQ(conflict.action(), c.action) << c.name;
            EXPECT_EQ(conflict.name(), QString::fromUtf8(c.shownName)) << c.name;
            EXPECT_EQ(conflict.address(), QStringLiteral("203.0.113.7"));
            EXPECT_EQ(conflict.interfaceName(), QString::fromStdString(c.route.find("interface")->as<std::string>()));
        }
        if (c.action == ConnectionAction::closeTun) {
            const ProcessCommand &script = runner.runs().back();
            ASSERT_GT(runner.runs().size(), runsBefore);
            // The adapter name is handed over in the environment, and the check below that the
            // script text lacks it keeps it from being pasted into the command.
            EXPECT_EQ(script.environment,
                      (std::vector<std::pair<QString, QString>>{{"TARVO_CONFLICT_ALIAS", "singbox_tun"}}));
            EXPECT_EQ(script.arguments.mid(0, 3), (QStringList{"-NoProfile", "-NonInteractive", "-Command"}));
            // Setting UTF-8 first keeps names outside ASCII readable, and stopping on errors keeps
            // a half-finished run from looking like a result.
            EXPECT_TRUE(script.arguments.at(3).startsWith(
                "[Console]::OutputEncoding=[Text.UTF8Encoding]::new($false)\n$ErrorActionPreference='Stop'\n"));
            EXPECT_FALSE(script.arguments.at(3).contains(QStringLiteral("singbox_tun")));
        }
    }
    // A second address with an uplink is taken and no conflict is raised.
    network.routes["203.0.113.8"] = uplinkRoute();
    resolver.names[QStringLiteral("node.example")] = {QStringLiteral("203.0.113.7"), QStringLiteral("203.0.113.8")};
    EXPECT_EQ(plan("node.example").nodeAddress, QStringLiteral("203.0.113.8"));
}

TEST_F(NetworkPathTest, NoNetwork) {
    // With no routes at all, a name and a literal get the same advice. Once the probe address has
    // an uplink, the two failures are told apart.
    network = FixtureNetwork();
    EXPECT_EQ(adviceOf("node.example"), ConnectionAction::connectNetwork);
    EXPECT_EQ(adviceOf("203.0.113.7"), ConnectionAction::connectNetwork);
    network.routes["1.1.1.1"] = uplinkRoute();
    EXPECT_EQ(adviceOf("node.example"), ConnectionAction::chooseLine);  // the internet works, the name does not
    EXPECT_EQ(adviceOf("203.0.113.7"), ConnectionAction::changeNetwork); // the node is not reachable from here
    // A host that cannot tell the routes.
    for (const Value &reply : {map({{"routes", Value(Value::List{})}}), map({{"adapters", Value(Value::List{})}}), Value()}) {
        // Replaces the fixture's host side, so the network set above no longer counts. The reply
        // is captured by value, as the handler outlives the loop's temporary list.
        hostSide.setMethodCallHandler([reply](const MethodCall &, const std::shared_ptr<MethodResponder> &responder) {
            responder->success(reply);
        });
        EXPECT_EQ(adviceOf("203.0.113.7"), ConnectionAction::changeNetwork);
    }
    // A route entry of the wrong shape is a fault of the host, not of the network.
    hostSide.setMethodCallHandler([](const MethodCall &, const std::shared_ptr<MethodResponder> &responder) {
        responder->success(map({{"routes", map({{"1.1.1.1", Value("uplink")}})}}));
    });
    EXPECT_THROW(plan("203.0.113.7"), TypeException);
}

// An office network: its own proxy and DNS servers, a domain logon, NRPT rules for the intranet.
TEST_F(NetworkPathTest, OfficeNetworkWithItsOwnDnsAndRoutes) {
    network = homeNetwork();
    // The office DNS server is reached through the VPN, and that is why the corp.example rule
    // below names Corp VPN and not Ethernet.
    network.routes["10.8.0.53"] = map({{"interface", "Corp VPN"}, {"kind", "ras"}, {"ras", "Corp VPN"}});
    network.routes["10.20.0.10"] = map({{"interface", "Ethernet"}, {"kind", "uplink"}, {"uplink", "Ethernet"}});
    network.routes["198.51.100.10"] = uplinkRoute();
    network.adapters.push_back(adapter("Corp VPN", "ras", texts({"10.8.0.2"}), texts({"10.8.0.53"}), texts({"corp.example"})));
    network.adapters.push_back(adapter("tarvo", "tarvo", texts({"172.19.0.1"}), texts({}), texts({})));
    // Domain and logon server are joined into the office name to look up: the leading backslashes
    // go, giving DC01.CORP.EXAMPLE.
    environment["USERDNSDOMAIN"] = QStringLiteral("CORP.EXAMPLE");
    environment["LOGONSERVER"] = QStringLiteral("\\\\DC01");
    resolver.names[QStringLiteral("DC01.CORP.EXAMPLE")] = {QStringLiteral("10.20.0.10"), QStringLiteral("198.51.100.10")};
    // One NRPT rule comes as an object, not a list of one: it must still count.
    scriptPowerShell(R"({"names":[".intranet.corp.example","wiki.corp.example"],"servers":"fe80::1%12"})");
    const WindowsPathPlan office = plan("203.0.113.7");
    // Longer names stand before shorter ones, and the empty name comes last. A leading dot in the
    // policy means a suffix, while wiki.corp.example without one is an exact name, shown by the
    // fourth field. No route is known for fe80::1%12, so its rules use the uplink.
    EXPECT_EQ(office.dnsRules,
              (std::vector<WindowsDnsRule>{{"intranet.corp.example", "fe80::1%12", "Ethernet", false, false},
                                           {"wiki.corp.example", "fe80::1%12", "Ethernet", true, false},
                                           {"corp.example", "10.8.0.53", "Corp VPN", false, false},
                                           {"home.lan", "192.168.1.1", "Ethernet", false, false},
                                           {"", "192.168.1.1", "Ethernet", false, true}}));
    ASSERT_EQ(office.officeNames.size(), 1u);
    EXPECT_EQ(office.officeNames[0].first, QStringLiteral("DC01.CORP.EXAMPLE"));
    // The private address keeps its route; the public one through the uplink is not recorded.
    EXPECT_EQ(office.officeRoutes, (std::vector<std::pair<QString, QString>>{{"10.20.0.10", "Ethernet"}}));

    // Without the logon server the environment names no office; the exact NRPT name is next.
    environment.erase("LOGONSERVER");
    resolver.names[QStringLiteral("wiki.corp.example")] = {QStringLiteral("10.8.0.80")};
    network.routes["10.8.0.80"] = map({{"interface", "Corp VPN"}, {"kind", "ras"}});
    // The name made of a single dot is the policy's default and becomes the rule with the empty
    // name.
    scriptPowerShell(R"([{"names":["wiki.corp.example"],"servers":["10.8.0.53"]},{"names":["."],"servers":["10.8.0.53"]}])");
    const WindowsPathPlan nrpt = plan("203.0.113.7");
    EXPECT_EQ(nrpt.officeNames[0].first, QStringLiteral("wiki.corp.example"));
    EXPECT_EQ(nrpt.officeRoutes, (std::vector<std::pair<QString, QString>>{{"10.8.0.80", "Corp VPN"}}));
    // An NRPT default server is there, so the uplink's is not added and nothing is bootstrap-only.
    EXPECT_TRUE(std::none_of(nrpt.dnsRules.begin(), nrpt.dnsRules.end(),
                             [](const WindowsDnsRule &rule) { return rule.bootstrapOnly; }));
    EXPECT_EQ(nrpt.dnsRules.back(), (WindowsDnsRule{"", "10.8.0.53", "Corp VPN", false, false}));

    // Unreadable policy output stops the plan, so the office's DNS rules are not dropped silently.
    scriptPowerShell("not json");
    EXPECT_THROW(plan("203.0.113.7"), FormatException);
}

TEST_F(NetworkPathTest, DnsRulesRefuseMalformedEntries) {
    const WindowsPaths paths = WindowsPaths::fromReply(map({{"adapters", Value(Value::List{})}}));
    // Of the first rule only ok.example remains, without its final dot; a blank or a letter
    // outside ASCII rules a name out. The second rule goes entirely because its server is a name
    // and not an address. In the third, the plain and the dotted form stay as separate rules,
    // exact and suffix, while DUP.example folds to lower case and repeats the first.
    const std::vector<NrptRule> policy = {
        {{QStringLiteral("bad name.example"), QStringLiteral("bü.example"), QStringLiteral("ok.example.")},
         {QStringLiteral("10.0.0.1")}},
        {{QStringLiteral("host.example")}, {QStringLiteral("dns.example")}},
        {{QStringLiteral("dup.example"), QStringLiteral(".dup.example"), QStringLiteral("DUP.example")},
         {QStringLiteral("10.0.0.2")}},
    };
    EXPECT_EQ(WindowsNetworkPath::dnsRules(paths, QStringLiteral("Ethernet"), policy),
              (std::vector<WindowsDnsRule>{{"dup.example", "10.0.0.2", "Ethernet", true, false},
                                           {"dup.example", "10.0.0.2", "Ethernet", false, false},
                                           {"ok.example", "10.0.0.1", "Ethernet", true, false}}));
    // An adapter entry with only a name is a fault in the host's reply, so it raises an error and
    // is not skipped.
    EXPECT_THROW(WindowsNetworkPath::dnsRules(
                     WindowsPaths::fromReply(map({{"adapters", Value(Value::List{map({{"name", "x"}})})}})),
                     QStringLiteral("x"), {}),
                 TypeException);
}

TEST_F(NetworkPathTest, TunAddressSkipsTakenAndMoreSpecificRoutes) {
    struct Case {
        const char *name;
        std::vector<std::pair<const char *, Value>> routes;
        Value addresses;
        const char *expected; // none: limitedProxy
    };
    const Case cases[] = {
        {"free", {}, texts({}), "172.19.0.1/30"},
        {"another adapter in 172.19.0.0/24", {}, texts({"172.19.0.9"}), "172.30.253.1/30"},
        {"half-default route of another VPN", {{"172.19.0.1", uplinkRoute("wg0", "", 1)}}, texts({}), "172.19.0.1/30"},
        {"more specific route", {{"172.19.0.1", uplinkRoute("eth", "", 16)}}, texts({}), "172.30.253.1/30"},
        {"own adapter of an earlier run",
         {{"172.19.0.1", map({{"kind", "tarvo"}, {"prefix", 30}})}}, texts({}), "172.19.0.1/30"},
        {"all taken", {}, texts({"172.19.0.2", "172.30.253.5", "198.18.253.9"}), nullptr},
    };
    for (const Case &c : cases) {
        Value routes{Value::Map{}};
        for (const auto &[address, route] : c.routes) {
            routes.set(address, route);
        }
        const WindowsPaths paths = WindowsPaths::fromReply(
            map({{"routes", routes}, {"adapters", Value(Value::List{adapter("Other", "other", c.addresses, texts({}), texts({}))})}}));
        // When every candidate is taken there is no fallback address, and the caller gets advice
        // instead of an empty string.
        if (c.expected == nullptr) {
            EXPECT_THROW((void)WindowsNetworkPath::tunAddress(paths), ConnectionAdvice) << c.name;
        } else {
            EXPECT_EQ(WindowsNetworkPath::tunAddress(paths), QString::fromUtf8(c.expected)) << c.name;
        }
    }
}

TEST(PrivateAddress, CoversThePrivateRangesOnly) {
    const std::pair<const char *, bool> cases[] = {
        {"10.1.2.3", true},       {"172.16.0.1", true},  {"172.32.0.1", false}, {"192.168.5.5", true},
        {"169.254.1.1", false},   {"8.8.8.8", false},    {"fd12::1", true},     {"fe80::1", true},
        {"2001:db8::1", false},   {"corp.example", false},
    };
    for (const auto &[address, expected] : cases) {
        EXPECT_EQ(WindowsNetworkPath::privateAddress(QString::fromLatin1(address)), expected) << address;
    }
}

} // namespace
} // namespace tarvo::platforms
