// The probe batch configuration: its layout per node, its refusals, and that the stand-in core
// (which accepts exactly what the client may write) reads it.

#include "sample_nodes.hpp"
#include "stand_in_config.hpp"
#include "platforms/windows/windows_probe_batch_config_builder.hpp"

#include "services/connection/sing_box_config_builder.hpp"

#include "base/errors/app_exception.hpp"
#include "base/errors/connection_exception.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tarvo::platforms {
namespace {

using Json = nlohmann::ordered_json;

// Ports and nodes are paired by position: index i gives the tags probe-in-i and probe-out-i, and
// rule i joins the two. Here traffic that enters on port 41002 must leave through the second node,
// the Hysteria2 one.
TEST(WindowsProbeBatchConfigBuilderTest, OneInboundOutboundAndRulePerNode) {
    const WindowsProbeBatchConfigBuilder builder;
    const std::string text = builder.build({41001, 41002}, {testing::vlessRealityNode(), testing::hysteria2Node()},
                                           QStringLiteral("Ethernet 2"));
    EXPECT_EQ(text.find('\n'), std::string::npos) << "compact form";
    const Json config = Json::parse(text);

    // The ordered JSON type keeps keys in the order they were written, so this list checks the
    // order of the sections as well as their presence.
    std::vector<std::string> keys;
    for (const auto &[key, value] : config.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"log", "inbounds", "outbounds", "dns", "route"}));
    EXPECT_EQ(config["log"], Json::parse(R"({"level":"warn","timestamp":true})"));
    EXPECT_EQ(config["inbounds"], Json::parse(R"([
        {"type":"mixed","tag":"probe-in-0","listen":"127.0.0.1","listen_port":41001},
        {"type":"mixed","tag":"probe-in-1","listen":"127.0.0.1","listen_port":41002}])"));
    EXPECT_EQ(config["dns"], Json::parse(R"({"servers":[
        {"type":"udp","tag":"local_local","server":"119.29.29.29"},
        {"type":"udp","tag":"direct_dns","server":"119.29.29.29"},
        {"type":"hosts","tag":"hosts_dns"}],"final":"direct_dns","strategy":"ipv4_only"})"));
    EXPECT_EQ(config["route"], Json::parse(R"({"default_interface":"Ethernet 2",
        "default_domain_resolver":{"server":"direct_dns"},
        "rules":[{"inbound":["probe-in-0"],"outbound":"probe-out-0"},
                 {"inbound":["probe-in-1"],"outbound":"probe-out-1"}]})"));

    // Each outbound is the node's own outbound of the session configuration, retagged.
    const node::NodeProfile nodes[] = {testing::vlessRealityNode(), testing::hysteria2Node()};
    ASSERT_EQ(config["outbounds"].size(), 2U);
    for (std::size_t i = 0; i < 2; ++i) {
        // The expected outbound is computed by the session builder and not spelt out, so a change
        // made there carries over to this test. Only the tag may differ.
        Json expected = connection::SingBoxConfigBuilder::nodeOutbound(nodes[i]);
        expected["tag"] = "probe-out-" + std::to_string(i);
        EXPECT_EQ(config["outbounds"][i], expected) << i;
    }
    EXPECT_NO_THROW((void)standin::readStandInConfig(text));
}

TEST(WindowsProbeBatchConfigBuilderTest, RefusesMismatchedOrEmptyListsAndUnexpressibleNodes) {
    const WindowsProbeBatchConfigBuilder builder;
    const auto node = testing::vlessRealityNode();
    struct Case {
        const char *name;
        std::vector<int> ports;
        std::vector<node::NodeProfile> nodes;
    };
    // The three cases share one message. The empty case has equal counts, 0 and 0, so comparing
    // the sizes alone would let it through.
    const Case cases[] = {
        {"empty", {}, {}},
        {"more ports", {1, 2}, {node}},
        {"more nodes", {1}, {node, node}},
    };
    for (const auto &c : cases) {
        // EXPECT_THROW could not look at the message, hence the explicit try. An exception of
        // another type escapes the catch and fails the test.
        try {
            (void)builder.build(c.ports, c.nodes, QStringLiteral("eth0"));
            ADD_FAILURE() << c.name;
        } catch (const ArgumentException &error) {
            EXPECT_EQ(error.message(), QStringLiteral("节点与探测端口数量必须相同且不能为空。")) << c.name;
        }
    }

    // One port and one node match in number, so this refusal comes from the node itself: its
    // transport cannot be expressed. It is a ConnectionException, unlike the ArgumentException for
    // wrong lists.
    node::NodeConnection xhttp = node.connection();
    xhttp.transport = QStringLiteral("xhttp");
    EXPECT_THROW((void)builder.build({1}, {node::NodeProfile(xhttp)}, QStringLiteral("eth0")), ConnectionException);
}

// Hosts, names and the interface alias come from outside (links, the system): whatever they hold
// stays one JSON string and changes nothing else of the configuration.
TEST(WindowsProbeBatchConfigBuilderTest, HostileTextStaysText) {
    const WindowsProbeBatchConfigBuilder builder;
    // Pasted in without escaping, the first text would close its string and add keys, the second
    // would put a raw line break and control characters into it, and the third carries closing
    // brackets. The last one has no UTF-8 form of its own, so the checks below compare with
    // toStdString and accept whatever that conversion puts in its place.
    const QString hostile[] = {
        QStringLiteral("evil\",\"type\":\"direct\",\"x\":\""),
        QStringLiteral("a\\b\nc\u0001\u007f</script>"),
        QStringLiteral("节点.例子}]"),
        QString(QChar(0xD800)) + QStringLiteral("lone surrogate"),
    };
    for (const QString &text : hostile) {
        SCOPED_TRACE(text.toStdString());
        node::NodeConnection connection = testing::hysteria2Node().connection();
        connection.host = text;
        connection.name = text;
        connection.sni = text;
        std::string written;
        // The second node is an ordinary one: its tag and the counts below show that the text in
        // the first node did not spill over into its neighbour.
        ASSERT_NO_THROW(written = builder.build({41001, 41002}, {node::NodeProfile(connection), testing::tuicNode()},
                                                text));
        const Json config = Json::parse(written);
        ASSERT_EQ(config["outbounds"].size(), 2U);
        EXPECT_EQ(config["outbounds"][0]["server"], text.toStdString());
        // If the first text broke out of its string, it could turn this type into "direct".
        EXPECT_EQ(config["outbounds"][0]["type"], "hysteria2");
        EXPECT_EQ(config["outbounds"][0]["tag"], "probe-out-0");
        EXPECT_EQ(config["outbounds"][1]["tag"], "probe-out-1");
        EXPECT_EQ(config["route"]["default_interface"], text.toStdString());
        EXPECT_EQ(config["route"]["rules"].size(), 2U);
    }
}

} // namespace
} // namespace tarvo::platforms
