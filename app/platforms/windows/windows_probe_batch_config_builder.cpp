/*
 * Builds the sing-box JSON that lets one core probe several nodes at once. Each node gets its own
 * loopback inbound, outbound and routing rule, tied together by the node's index in the tags. The
 * DNS and route sections are shared by the whole batch.
 */
#include "platforms/windows/windows_probe_batch_config_builder.hpp"

#include "services/connection/sing_box_config_builder.hpp"
#include "base/errors/app_exception.hpp"

#include <nlohmann/json.hpp>

namespace tarvo::platforms {

namespace {

using Json = nlohmann::ordered_json;

// The batch resolves through a public resolver over UDP, directly.
constexpr const char *resolverAddress = "119.29.29.29";

} // namespace

std::string WindowsProbeBatchConfigBuilder::build(const std::vector<int> &ports,
                                                  const std::vector<node::NodeProfile> &nodes,
                                                  const QString &interfaceAlias) const {
    // The loop indexes both lists with the same i, so unequal lengths would read past the end of
    // ports.
    if (ports.empty() || ports.size() != nodes.size()) {
        throw ArgumentException(QStringLiteral("ports"), QStringLiteral("节点与探测端口数量必须相同且不能为空。"));
    }
    Json inbounds = Json::array();
    Json outbounds = Json::array();
    Json rules = Json::array();
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const std::string index = std::to_string(i);
        inbounds.push_back(
            {{"type", "mixed"}, {"tag", "probe-in-" + index}, {"listen", "127.0.0.1"}, {"listen_port", ports[i]}});
        // Throws for a node that cannot be expressed, which loses the whole batch; the probe
        // service therefore filters such nodes out first.
        Json outbound = connection::SingBoxConfigBuilder::nodeOutbound(nodes[i]);
        // Replaces any tag set by the writer, so tags stay unique and match the rule: with ports
        // {50001, 50002}, traffic to 50002 enters probe-in-1 and leaves by probe-out-1.
        outbound["tag"] = "probe-out-" + index;
        outbounds.push_back(std::move(outbound));
        rules.push_back({{"inbound", Json::array({"probe-in-" + index})}, {"outbound", "probe-out-" + index}});
    }
    Json config;
    config["log"] = {{"level", "warn"}, {"timestamp", true}};
    config["inbounds"] = std::move(inbounds);
    config["outbounds"] = std::move(outbounds);
    config["dns"] = {{"servers", Json::array({{{"type", "udp"}, {"tag", "local_local"}, {"server", resolverAddress}},
                                              {{"type", "udp"}, {"tag", "direct_dns"}, {"server", resolverAddress}},
                                              {{"type", "hosts"}, {"tag", "hosts_dns"}}})},
                     {"final", "direct_dns"},
                     {"strategy", "ipv4_only"}};
    // Binding to the given interface keeps probe traffic from following a default route into a TUN
    // adapter.
    config["route"] = {{"default_interface", interfaceAlias.toStdString()},
                       {"default_domain_resolver", {{"server", "direct_dns"}}},
                       {"rules", std::move(rules)}};
    return config.dump();
}

} // namespace tarvo::platforms
