#include "services/connection/sing_box_config_builder.hpp"

#include "base/errors/connection_exception.hpp"
#include "golden_files.hpp"
#include "sample_nodes.hpp"
#include "stand_in_config.hpp"
#include "services/subscription/share_link.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tarvo::connection {
namespace {

using Json = nlohmann::ordered_json;
using testing::expectGolden;

// A fixed path instead of a real folder, so the output does not depend on the machine that runs
// the tests. Its backslashes have to be escaped in JSON.
const QString rulesFolder = QStringLiteral("C:\\Users\\user\\AppData\\Roaming\\NIVRA\\rules");

std::optional<QString> code(const char *value) { return QString::fromUtf8(value); }

struct GoldenCase {
    // Also the name of the golden file, so it must be unique: two cases with one name would be
    // compared with the same file.
    const char *name;
    // A function and not a finished node, so the node is built when its case runs and not during
    // static initialization.
    node::NodeProfile (*node)();
    ConnectionTrafficMode traffic;
    ConnectionRouteMode route;
    // Passed on as written, spaces and capitals included; the writer has to normalize it.
    std::optional<QString> country;
};

// A default argument is not part of a function pointer's type, so tuicNode cannot be listed in the
// table directly. These wrappers take no arguments and fit.
node::NodeProfile capitalTuic() { return testing::tuicNode(QStringLiteral("TUIC")); }
node::NodeProfile tuic() { return testing::tuicNode(); }

// Every protocol and transport with each region, each traffic mode and each route mode.
const GoldenCase goldenCases[] = {
    {"vless-reality-proxy-smart-none", testing::vlessRealityNode, ConnectionTrafficMode::systemProxy,
     ConnectionRouteMode::smart, code("US")},
    {"vless-reality-tun-global-cn", testing::vlessRealityNode, ConnectionTrafficMode::tun,
     ConnectionRouteMode::global, code(" Cn ")},
    {"vless-reality-proxy-global-ru", testing::vlessRealityNode, ConnectionTrafficMode::systemProxy,
     ConnectionRouteMode::global, code("RU")},
    {"vless-ws-tun-smart-ru", testing::vlessWebSocketNode, ConnectionTrafficMode::tun, ConnectionRouteMode::smart,
     code("ru")},
    {"vless-grpc-proxy-smart-cn", testing::vlessGrpcNode, ConnectionTrafficMode::systemProxy,
     ConnectionRouteMode::smart, code("CN")},
    {"vless-tcp-tun-global-none", testing::vlessPlainNode, ConnectionTrafficMode::tun, ConnectionRouteMode::global,
     std::nullopt},
    {"hysteria2-proxy-smart-none", testing::hysteria2Node, ConnectionTrafficMode::systemProxy,
     ConnectionRouteMode::smart, std::nullopt},
    {"hysteria2-tun-smart-cn", testing::hysteria2Node, ConnectionTrafficMode::tun, ConnectionRouteMode::smart,
     code("CN")},
    {"hysteria2-proxy-global-ru", testing::hysteria2Node, ConnectionTrafficMode::systemProxy,
     ConnectionRouteMode::global, code("RU")},
    {"tuic-tun-global-none", capitalTuic, ConnectionTrafficMode::tun, ConnectionRouteMode::global, code("DE")},
    {"tuic-proxy-smart-ru", tuic, ConnectionTrafficMode::systemProxy, ConnectionRouteMode::smart,
     code("RU")},
    {"tuic-tun-smart-cn", tuic, ConnectionTrafficMode::tun, ConnectionRouteMode::smart, code("CN")},
};

TEST(SingBoxConfigBuilderTest, WritesTheGoldenConfigurationsWhichTheStandInCoreAccepts) {
    for (const GoldenCase &c : goldenCases) {
        SCOPED_TRACE(c.name);
        const std::string text =
            SingBoxConfigBuilder().build(9090, 20809, c.node(), c.route, rulesFolder, c.traffic, {.clientCountryCode = c.country});
        // A fatal failure inside this helper returns only from the helper, so the checks below and
        // the remaining cases still run.
        expectGolden(QString::fromLatin1(c.name), text);
        const standin::StandInConfig served = standin::readStandInConfig(text);
        // Fatal on purpose: the next line indexes the first entry, which must exist.
        ASSERT_EQ(served.mixedInbounds.size(), 1U);
        // The two numbers given to build are easy to swap: the first is the port of the control
        // API, the second that of the mixed inbound.
        EXPECT_EQ(served.mixedInbounds[0].port, 20809);
        EXPECT_EQ(served.controlApi->port, 9090);
        // The route mode reaches the core as the name of its default mode: global becomes
        // "Global", smart becomes "Rule".
        EXPECT_EQ(served.defaultMode, c.route == ConnectionRouteMode::global ? "Global" : "Rule");
    }
}

// This is more lenient than the saved region, where "cn" is refused: here " Cn " is trimmed and
// lower-cased to "cn". A country without rules of its own, such as "US", gives the same result as
// no country.
TEST(SingBoxConfigBuilderTest, RegionComesFromTheTrimmedLowerCasedCountryCode) {
    EXPECT_EQ(routingRegion(code(" Cn ")), code("cn"));
    EXPECT_EQ(routingRegion(code("RU")), code("ru"));
    EXPECT_EQ(routingRegion(code("US")), std::nullopt);
    EXPECT_EQ(routingRegion(code("")), std::nullopt);
    EXPECT_EQ(routingRegion(std::nullopt), std::nullopt);
}

TEST(SingBoxConfigBuilderTest, ProtocolAndSecurityChooseTheOutboundForm) {
    const auto outboundOf = [](const char *protocol, const char *security) {
        // Starts from a complete node, so the only differences between cases are protocol and
        // security. The password is added for the forms that need one.
        node::NodeConnection c = testing::vlessWebSocketNode().connection();
        c.protocol = QString::fromLatin1(protocol);
        c.security = QString::fromLatin1(security);
        c.password = QStringLiteral("pw");
        return SingBoxConfigBuilder::nodeOutbound(node::NodeProfile(c));
    };
    struct Case {
        const char *protocol;
        const char *security;
        const char *type;
        bool hasTls;
    };
    // Protocol and security match in any mix of capitals. TUIC and Hysteria2 have TLS whatever the
    // security says, as "Hysteria2" with "none" shows. Any other protocol takes the vless form,
    // even "trojan", and there "none" or an empty security leaves the TLS block out.
    const Case cases[] = {
        {"TUIC", "tls", "tuic", true},          {"Hysteria2", "none", "hysteria2", true},
        {"trojan", "tls", "vless", true},        {"vless", "TLS", "vless", true},
        {"vless", "reality", "vless", true},     {"vless", "none", "vless", false},
        {"vless", "Reality", "vless", true},     {"vless", "", "vless", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.protocol) + "/" + c.security);
        const Json outbound = outboundOf(c.protocol, c.security);
        EXPECT_EQ(outbound["type"], c.type);
        EXPECT_EQ(outbound["tag"], "proxy");
        EXPECT_EQ(outbound.contains("tls"), c.hasTls);
    }
}

TEST(SingBoxConfigBuilderTest, OptionalFieldsAreLeftOutAndMissingRequiredOnesAreNull) {
    node::NodeConnection bare;
    bare.host = QStringLiteral("bare.example");
    bare.port = 443;
    bare.protocol = QStringLiteral("hysteria2");
    const Json hysteria = SingBoxConfigBuilder::nodeOutbound(node::NodeProfile(bare));
    // The missing password is written as null and not dropped, so the gap stays visible in the
    // output. With no server name set, the host takes its place.
    EXPECT_EQ(hysteria.dump(), R"({"type":"hysteria2","tag":"proxy","server":"bare.example","server_port":443,)"
                               R"("password":null,"tls":{"enabled":true,"server_name":"bare.example"}})");

    // Reuses the bare node, which still has no user id or public key, to look at the reality and
    // WebSocket blocks.
    bare.protocol = QStringLiteral("vless");
    bare.security = QStringLiteral("reality");
    bare.transport = QStringLiteral("ws");
    const Json vless = SingBoxConfigBuilder::nodeOutbound(node::NodeProfile(bare));
    // The public key is required for reality and becomes null, while the short id is optional and
    // does not appear.
    EXPECT_EQ(vless["tls"].dump(),
              R"({"enabled":true,"server_name":"bare.example","reality":{"enabled":true,"public_key":null}})");
    // The path falls back to "/", and no headers are written because no host header is set.
    EXPECT_EQ(vless["transport"].dump(), R"({"type":"ws","path":"/"})");
    EXPECT_FALSE(vless.contains("flow"));
}

// The writer refuses the node with exactly `message` instead of writing a configuration.
void expectRefused(const node::NodeConnection &c, const QString &message) {
    try {
        (void)SingBoxConfigBuilder().build(9090, 20809, node::NodeProfile(c), ConnectionRouteMode::smart, rulesFolder,
                                           ConnectionTrafficMode::systemProxy);
        // Reached only if build returns. It records a failure without throwing, and an exception
        // of another type leaves this function and fails the test as well.
        ADD_FAILURE() << "the writer accepted the node";
    } catch (const ConnectionException &error) {
        EXPECT_EQ(error.message(), message);
    }
}

TEST(SingBoxConfigBuilderTest, RefusesTransportsItCannotExpress) {
    // "WS" is in the list because transports, unlike protocols and security, are matched with
    // their case: "ws" is written, "WS" is refused.
    for (const char *transport : {"xhttp", "http", "httpupgrade", "h2", "kcp", "quic", "WS"}) {
        SCOPED_TRACE(transport);
        node::NodeConnection c = testing::vlessPlainNode().connection();
        c.transport = QString::fromLatin1(transport);
        // The message ends with the transport exactly as the node gave it, capitals included.
        expectRefused(c, QStringLiteral("this node's transport is not supported: ") + transport);
    }
    // These three names mean a plain TCP connection, so the outbound has no transport block at
    // all.
    for (const char *transport : {"tcp", "raw", ""}) {
        SCOPED_TRACE(transport);
        node::NodeConnection c = testing::vlessPlainNode().connection();
        c.transport = QString::fromLatin1(transport);
        EXPECT_FALSE(SingBoxConfigBuilder::nodeOutbound(node::NodeProfile(c)).contains("transport"));
    }
}

TEST(SingBoxConfigBuilderTest, RefusesSecurityItCannotExpress) {
    // The names are matched whole: "tls1.3" is refused although it begins with a known one.
    // Refusing matters because an outbound without TLS would otherwise be written for a node that
    // asked for protection.
    for (const char *security : {"xtls", "tls1.3", "ssl"}) {
        SCOPED_TRACE(security);
        node::NodeConnection c = testing::vlessPlainNode().connection();
        c.security = QString::fromLatin1(security);
        expectRefused(c, QStringLiteral("this node's security is not supported: ") + security);
    }
}

// A link as a subscription writes it: its security in capitals still protects the user id.
TEST(SingBoxConfigBuilderTest, LinkWithSecurityInCapitalsWritesTls) {
    const auto profile = subscription::parseShareLink(u"vless://user-id@node.example:443?security=TLS&sni=s.example");
    // Must be fatal, as the profile is dereferenced in the next statement.
    ASSERT_TRUE(profile.has_value());
    const Json written = Json::parse(SingBoxConfigBuilder().build(9090, 20809, *profile, ConnectionRouteMode::smart,
                                                                  rulesFolder, ConnectionTrafficMode::systemProxy));
    // The node's own outbound comes first in the list. The server name is the link's sni value,
    // which takes precedence over the host.
    EXPECT_EQ(written["outbounds"][0]["tls"].dump(), R"({"enabled":true,"server_name":"s.example"})");
}

TEST(SingBoxConfigBuilderTest, ProbeOptionsAndControlSecret) {
    const Json probe = SingBoxConfigBuilder().buildJson(1, 30001, testing::tuicNode(), ConnectionRouteMode::global,
                                                        rulesFolder, ConnectionTrafficMode::systemProxy,
                                                        {.logLevel = QStringLiteral("warn")});
    EXPECT_EQ(probe["log"].dump(), R"({"level":"warn","timestamp":true})");
    // The exact text also proves that no secret key is written when none was given.
    EXPECT_EQ(probe["experimental"].dump(),
              R"({"clash_api":{"external_controller":"127.0.0.1:1","default_mode":"Global"}})");

    const std::string guarded =
        SingBoxConfigBuilder().build(9090, 20809, testing::tuicNode(), ConnectionRouteMode::smart, rulesFolder,
                                     ConnectionTrafficMode::systemProxy, {.controlSecret = QStringLiteral("5ecret")});
    // A given secret is added as the last key; the rest of the block keeps its form.
    EXPECT_EQ(Json::parse(guarded)["experimental"]["clash_api"].dump(),
              R"({"external_controller":"127.0.0.1:9090","default_mode":"Rule","secret":"5ecret"})");
    EXPECT_EQ(standin::readStandInConfig(guarded).controlSecret, "5ecret");
}

} // namespace
} // namespace tarvo::connection
