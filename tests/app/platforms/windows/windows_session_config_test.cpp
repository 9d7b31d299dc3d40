/*
 * Checks the configuration that a Windows session gives to the core, and how that configuration is
 * put on disk. The session helper builds the text from a prepared connection and a path plan,
 * checks its form and hands back the parsed JSON, which the tests compare with a golden file or
 * section by section. The plans start from one ordinary sample plan, and each test changes the
 * parts it is about. The last test works on a real temporary folder, because it is about links and
 * file permissions.
 */
#include "platforms/windows/windows_session_config.hpp"

#include "services/connection/sing_box_config_builder.hpp"
#include "golden_files.hpp"
#include "base/json/json_writer.hpp"
#include "sample_nodes.hpp"
#include "sample_plans.hpp"
#include "stand_in_config.hpp"

#include "base/errors/app_exception.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>

namespace tarvo::platforms {
namespace {

using connection::ConnectionPreparation;
using connection::ConnectionRouteMode;
using connection::ConnectionTrafficMode;
using Json = nlohmann::ordered_json;

// Backslashes must be escaped in JSON, so a folder in Windows form also tries that wherever the
// builder writes it.
const QString rulesFolder = QStringLiteral("C:\\Users\\user\\AppData\\Roaming\\NIVRA\\rules");

// Paths, ports and route mode are fixed so that the golden file stays stable; only the traffic
// mode, the country and the node vary between tests.
ConnectionPreparation preparation(ConnectionTrafficMode traffic, std::optional<QString> country = std::nullopt,
                                  node::NodeProfile profile = testing::vlessRealityNode()) {
    return {QStringLiteral("C:/NIVRA/sing-box-config.json"), QStringLiteral("C:/NIVRA/core/sing-box.exe"),
            QStringLiteral("C:/NIVRA/logs/connection-20260101-000000-000000.log"), 20809, 9090, std::move(profile),
            ConnectionRouteMode::smart, traffic, std::nullopt, std::move(country)};
}

// An office network: two addresses through the company VPN, a resolver per name and the uplink's
// own resolver for bootstrapping.
WindowsPathPlan officePlan() {
    WindowsPathPlan plan = testing::ordinaryPlan();
    plan.ipv6 = true;
    // The suffixes overlap: a name under intranet.corp.example also ends in corp.example. The
    // narrower rule stands first, as a first-match list needs. The rule with the empty suffix is
    // bound to no domain.
    plan.dnsRules = {
        {QStringLiteral("intranet.corp.example"), QStringLiteral("10.1.0.53"), QStringLiteral("Wi-Fi"), true, false},
        {QStringLiteral("corp.example"), QStringLiteral("10.0.0.53"), QStringLiteral("Corp VPN"), false, false},
        {QString(), QStringLiteral("192.168.1.1"), QStringLiteral("Ethernet"), false, true},
    };
    // One address of each family, so that the golden file covers an IPv4 and an IPv6 office route.
    plan.officeRoutes = {{QStringLiteral("10.0.0.10"), QStringLiteral("Corp VPN")},
                         {QStringLiteral("fd00::10"), QStringLiteral("Corp VPN")}};
    return plan;
}

// Writing the parsed value back gives the same bytes only if the text had no spare white space.
// The checks are EXPECT and not ASSERT because the ASSERT macros return without a value and so do
// not compile in a function that returns one.
Json session(const ConnectionPreparation &prepared, const WindowsPathPlan &plan,
             const std::optional<QString> &secret = std::nullopt) {
    const std::string text = buildWindowsSessionConfig(prepared, plan, rulesFolder, secret);
    const Json config = Json::parse(text);
    EXPECT_EQ(text, json::writeCompact(config)) << "the session configuration is compact";
    EXPECT_NO_THROW((void)standin::readStandInConfig(text));
    return config;
}

TEST(WindowsSessionConfigTest, OfficeNetworkGolden) {
    const Json config = session(preparation(ConnectionTrafficMode::tun, QStringLiteral("RU")), officePlan(),
                                QStringLiteral("f00d"));
    // Indented here, although the session text is compact, so that a difference from the golden
    // file shows up in single lines.
    testing::expectGolden(QStringLiteral("windows-session-office"), config.dump(2));
}

TEST(WindowsSessionConfigTest, DialsThePlannedAddressThroughTheUplink) {
    const Json config = session(preparation(ConnectionTrafficMode::tun), testing::ordinaryPlan());
    const Json &node = config["outbounds"][0];
    EXPECT_EQ(node["server"], "203.0.113.7");
    // The existing key keeps its place; the new one is appended.
    EXPECT_EQ(std::next(node.begin(), 2).key(), "server");
    EXPECT_EQ(node.items().begin().key(), "type");
    EXPECT_EQ((--node.end()).key(), "bind_interface");
    EXPECT_EQ(node["bind_interface"], "Ethernet");

    const Json &tun = config["inbounds"][1];
    EXPECT_EQ(tun["address"].dump(), R"(["172.30.253.1/30","fdfe:7461:7276::1/126"])");
    EXPECT_EQ(tun["route_address"].dump(), R"(["0.0.0.0/1","128.0.0.0/1","::/1","8000::/1"])");

    // Without office rules: the hijack, the two exit-check rules, then the base rules.
    const Json &rules = config["route"]["rules"];
    // Asserted before the rules are indexed, because reading past the end of a const JSON array is
    // undefined. The six are one hijack rule, two for the exit check and three base rules.
    ASSERT_EQ(rules.size(), 6U);
    EXPECT_EQ(rules[0]["action"], "hijack-dns");
    EXPECT_EQ(rules[1].dump(), R"({"port":443,"ip_cidr":["1.1.1.1/32","2606:4700:4700::1111/128"],"outbound":"proxy"})");
    EXPECT_EQ(rules[2]["domain"], Json::array({connection::ipv4EchoHost().toStdString(),
                                               connection::ipv6EchoHost().toStdString()}));
    EXPECT_EQ(rules[3]["clash_mode"], "Direct");
    EXPECT_FALSE(config["dns"].contains("reverse_mapping"));
    EXPECT_EQ(config["outbounds"].size(), 2U);
}

TEST(WindowsSessionConfigTest, DnsStrategyFollowsTheWorkingFamilies) {
    struct Case {
        bool ipv4;
        bool ipv6;
        const char *strategy;
    };
    // With both families working IPv4 is preferred, and with one only that one is used. A plan
    // with no working family gets ipv4_only, the same as IPv4 alone, so the strategy is never left
    // out.
    for (const Case &c : {Case{true, true, "prefer_ipv4"}, Case{false, true, "ipv6_only"},
                          Case{true, false, "ipv4_only"}, Case{false, false, "ipv4_only"}}) {
        SCOPED_TRACE(c.strategy);
        WindowsPathPlan plan = testing::ordinaryPlan();
        plan.ipv4 = c.ipv4;
        plan.ipv6 = c.ipv6;
        EXPECT_EQ(session(preparation(ConnectionTrafficMode::systemProxy), plan)["dns"]["strategy"], c.strategy);
    }
}

TEST(WindowsSessionConfigTest, ADefaultResolverOfAWorkNetworkBecomesTheDomainResolver) {
    WindowsPathPlan plan = testing::ordinaryPlan();
    // The empty suffix makes the resolver answer for all names, so its DNS rule below has no
    // domain condition. The address is link-local: its zone %12 says which link it belongs to and
    // has to reach the core unchanged.
    plan.dnsRules = {{QString(), QStringLiteral("fe80::1%12"), QStringLiteral("Corp VPN"), false, false}};
    const Json config = session(preparation(ConnectionTrafficMode::systemProxy), plan);
    EXPECT_EQ(config["route"]["default_domain_resolver"], "office-dns-0");
    EXPECT_EQ(config["dns"]["rules"][0].dump(), R"({"server":"office-dns-0"})");
    EXPECT_EQ(config["dns"]["servers"][2].dump(),
              R"({"type":"udp","tag":"office-dns-0","server":"fe80::1%12","bind_interface":"Corp VPN"})");
    // A rule without suffix needs no office outbound and no route rule.
    EXPECT_EQ(config["outbounds"].size(), 2U);
    EXPECT_EQ(config["route"]["rules"].size(), 6U);
    EXPECT_FALSE(config["dns"].contains("reverse_mapping"));
}

TEST(WindowsSessionConfigTest, SystemProxyModeHasNoTunInbound) {
    const Json config = session(preparation(ConnectionTrafficMode::systemProxy), testing::ordinaryPlan());
    // The TUN inbound stands at index 1 in TUN mode, so a count of one means that it was not
    // added.
    EXPECT_EQ(config["inbounds"].size(), 1U);
}

} // namespace
} // namespace tarvo::platforms

namespace tarvo::platforms {
namespace {

// An unreadable file gives the same empty array as an empty one, which still fails the comparisons
// below, since they all expect text. Links are followed.
QByteArray contentOf(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The configuration is created new in the user's folder: a link at its path is replaced itself
// (what it named stays as it was), a link at the folder that holds it refuses the write, and the
// file is private to the user.
TEST(WindowsSessionConfigTest, TheConfigurationIsWrittenNewAndNeverThroughALink) {
    QTemporaryDir appData;
    ASSERT_TRUE(QDir().mkpath(appData.filePath(QStringLiteral("NIVRA"))));
    ASSERT_TRUE(QDir().mkpath(appData.filePath(QStringLiteral("victim"))));
    const QString precious = appData.filePath(QStringLiteral("victim/settings.ini"));
    QFile file(precious);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("the user's own settings") > 0);
    // Closing flushes the buffered text; without it the later reads might find the file still
    // empty.
    file.close();

    const QString config = appData.filePath(QStringLiteral("NIVRA/sing-box-config.json"));
    ASSERT_TRUE(QFile::link(precious, config));
    (void)writeCoreConfiguration(appData.path(), config, R"({"log":{}})");
    EXPECT_FALSE(QFileInfo(config).isSymLink());
    EXPECT_EQ(contentOf(config), R"({"log":{}})");
    EXPECT_EQ(contentOf(precious), "the user's own settings");
    // status follows links, but the path was just shown not to be one, so these are the file's own
    // permissions. The comparison is exact: one extra bit for group or others fails it.
    EXPECT_EQ(std::filesystem::status(config.toStdString()).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // The real folder has to go first, since a link cannot be created over it.
    ASSERT_TRUE(QDir(appData.filePath(QStringLiteral("NIVRA"))).removeRecursively());
    ASSERT_TRUE(QFile::link(appData.filePath(QStringLiteral("victim")), appData.filePath(QStringLiteral("NIVRA"))));
    // Through the folder link this path names victim/settings.ini. The last part of the path is an
    // ordinary file, so looking for a link only there would miss the case.
    const QString inVictim = appData.filePath(QStringLiteral("NIVRA/settings.ini"));
    EXPECT_THROW((void)writeCoreConfiguration(appData.path(), inVictim, R"({"log":{}})"), StateException);
    EXPECT_EQ(contentOf(precious), "the user's own settings");
}

} // namespace
} // namespace tarvo::platforms
