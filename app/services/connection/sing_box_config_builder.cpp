/*
 * Turns a node profile, ports and modes into the JSON that sing-box reads. build serializes what
 * buildJson assembles, and buildJson resolves the region once for dns and route, so both sections
 * work with the same rule sets and direct domain. The sections refer to each other by tag
 * ("proxy", "direct", "dns-direct", "dns-proxy"), so a tag renamed in one place breaks the
 * references in the others. Node fields are copied without validation, except that a VLESS
 * transport or security word outside the known ones throws.
 */
#include "services/connection/sing_box_config_builder.hpp"

#include "base/errors/connection_exception.hpp"

#include <QStringList>

namespace tarvo::connection {
namespace {

using Json = nlohmann::ordered_json;
using node::NodeConnection;

// toStdString gives UTF-8, the encoding that the strict dump in build insists on.
Json text(const QString &value) { return value.toStdString(); }

// A required field the node lacks is written as null; the builder does not validate.
Json textOrNull(const std::optional<QString> &value) { return value ? text(*value) : Json(nullptr); }

// A missing sni falls back to the node's host; a present one is used as it stands, even when
// empty.
Json serverName(const NodeConnection &node) { return text(node.sni.value_or(node.host)); }

void addServer(Json &outbound, const NodeConnection &node) {
    outbound["server"] = text(node.host);
    outbound["server_port"] = node.port;
}

// The TLS block of TUIC and Hysteria2. Both run over QUIC, which has TLS built in, so it is
// written whatever the node's security word says.
Json commonTls(const NodeConnection &node) {
    Json tls = {{"enabled", true}, {"server_name", serverName(node)}};
    if (!node.alpn.isEmpty()) {
        Json alpn = Json::array();
        for (const QString &protocol : node.alpn) {
            alpn.push_back(text(protocol));
        }
        tls["alpn"] = std::move(alpn);
    }
    if (node.allowInsecure) {
        tls["insecure"] = true;
    }
    return tls;
}

// The transports the core is told about; plain TCP ("tcp", or its newer name "raw") needs no key.
std::optional<Json> vlessTransport(const NodeConnection &node) {
    // Transport words are compared in their exact case, so they must arrive as "ws", "grpc", "tcp"
    // or "raw"; an empty word counts as plain TCP.
    if (node.transport == QLatin1String("ws")) {
        Json transport = {{"type", "ws"}, {"path", text(node.path.value_or(QStringLiteral("/")))}};
        if (node.hostHeader) {
            transport["headers"] = {{"Host", text(*node.hostHeader)}};
        }
        return transport;
    }
    if (node.transport == QLatin1String("grpc")) {
        return Json{{"type", "grpc"}, {"service_name", text(node.serviceName.value_or(QString()))}};
    }
    if (node.transport.isEmpty() || node.transport == QLatin1String("tcp") || node.transport == QLatin1String("raw")) {
        return std::nullopt;
    }
    // Written as plain TCP such a node would reach nothing and fail late as a network error.
    throw ConnectionException(config_errors::unsupportedTransport + node.transport);
}

Json vlessOutbound(const NodeConnection &node) {
    Json outbound = {{"type", "vless"}, {"tag", "proxy"}};
    addServer(outbound, node);
    outbound["uuid"] = text(node.uuid);
    if (node.flow) {
        outbound["flow"] = text(*node.flow);
    }
    // A node stored before security words were lower-cased may still say "TLS".
    const QString security = node.security.toLower();
    const bool reality = security == QLatin1String("reality");
    // An empty word and "none" both mean no TLS. "Reality" is accepted after lower-casing, while
    // "xtls" throws, and the message then carries the node's own spelling.
    if (!reality && security != QLatin1String("tls") && security != QLatin1String("none") && !security.isEmpty()) {
        // Written without TLS such a node would send its user id, the credential, in the clear.
        throw ConnectionException(config_errors::unsupportedSecurity + node.security);
    }
    if (reality || security == QLatin1String("tls")) {
        // Built here and not through commonTls: this block carries the uTLS fingerprint and the
        // REALITY keys, and takes neither alpn nor allowInsecure from the node.
        Json tls = {{"enabled", true}, {"server_name", serverName(node)}};
        if (node.fingerprint) {
            tls["utls"] = {{"enabled", true}, {"fingerprint", text(*node.fingerprint)}};
        }
        if (reality) {
            Json keys = {{"enabled", true}, {"public_key", textOrNull(node.publicKey)}};
            if (node.shortId) {
                keys["short_id"] = text(*node.shortId);
            }
            tls["reality"] = std::move(keys);
        }
        outbound["tls"] = std::move(tls);
    }
    // Plain TCP yields no value, and the outbound then has no "transport" key at all.
    if (auto transport = vlessTransport(node)) {
        outbound["transport"] = std::move(*transport);
    }
    return outbound;
}

Json tuicOutbound(const NodeConnection &node) {
    Json outbound = {{"type", "tuic"}, {"tag", "proxy"}};
    addServer(outbound, node);
    outbound["uuid"] = text(node.uuid);
    outbound["password"] = textOrNull(node.password);
    if (node.congestionControl) {
        outbound["congestion_control"] = text(*node.congestionControl);
    }
    if (node.udpRelayMode) {
        outbound["udp_relay_mode"] = text(*node.udpRelayMode);
    }
    outbound["tls"] = commonTls(node);
    return outbound;
}

Json hysteria2Outbound(const NodeConnection &node) {
    Json outbound = {{"type", "hysteria2"}, {"tag", "proxy"}};
    addServer(outbound, node);
    outbound["password"] = textOrNull(node.password);
    if (node.obfsType) {
        Json obfs = {{"type", text(*node.obfsType)}};
        if (node.obfsPassword) {
            obfs["password"] = text(*node.obfsPassword);
        }
        outbound["obfs"] = std::move(obfs);
    }
    outbound["tls"] = commonTls(node);
    return outbound;
}

// What the configuration needs of a region.
struct Region {
    // Lower case, as routingRegion returns it. It becomes the ending of the rule set tags: "cn"
    // gives "geosite-cn" and "geoip-cn".
    QString name;
    QString resolver;
    // Adds the domain suffix rule to both dns and route. The two have to go together, so that a
    // name resolved directly is also reached directly.
    bool hasDirectDomain;
    [[nodiscard]] std::string geosite() const { return "geosite-" + name.toStdString(); }
    [[nodiscard]] std::string geoip() const { return "geoip-" + name.toStdString(); }
};

std::optional<Region> regionOf(const std::optional<QString> &clientCountryCode) {
    const auto name = routingRegion(clientCountryCode);
    if (!name) {
        return std::nullopt;
    }
    if (*name == QLatin1String("cn")) {
        return Region{*name, QStringLiteral("223.5.5.5"), true};
    }
    // Serves "ru" by elimination, since routingRegion returns nothing but "cn", "ru" or none. A
    // further region needs its own branch above, or it would get this resolver.
    return Region{*name, QStringLiteral("77.88.8.8"), false};
}

Json inbounds(int mixedPort, ConnectionTrafficMode trafficMode) {
    Json list = Json::array();
    // Accepts SOCKS and HTTP proxy clients on one port, and listens on loopback, so other machines
    // cannot connect to it.
    list.push_back({{"type", "mixed"}, {"tag", "mixed-in"}, {"listen", "127.0.0.1"}, {"listen_port", mixedPort}});
    if (trafficMode == ConnectionTrafficMode::tun) {
        list.push_back({{"type", "tun"},
                        {"tag", "tarvo-tun"},
                        {"interface_name", "tarvo"},
                        {"address", Json::array({"172.19.0.1/30"})},
                        {"mtu", 1400},
                        {"auto_route", true},
                        {"route_address", Json::array({"0.0.0.0/1", "128.0.0.0/1"})},
                        {"strict_route", true},
                        {"stack", "system"}});
    }
    return list;
}

// Rules are tried in order and each is tied to a mode. In "Rule" mode a region's names go to
// dns-direct and the rest falls through to "final"; without a region no "Rule" entry exists, so
// that mode resolves through dns-proxy as "Global" does.
Json dns(const std::optional<Region> &region) {
    const QString resolver = region ? region->resolver : QStringLiteral("1.0.0.1");
    Json servers = Json::array();
    servers.push_back({{"type", "udp"}, {"tag", "dns-direct"}, {"server", text(resolver)}, {"server_port", 53}});
    // Given by address, so no other lookup is needed to reach it; the TLS block supplies the name
    // for the certificate. The detour sends these queries through the node.
    servers.push_back({{"type", "https"},
                       {"tag", "dns-proxy"},
                       {"server", "1.1.1.1"},
                       {"tls", {{"enabled", true}, {"server_name", TARVO_DNS_OVER_HTTPS_SERVER_NAME}}},
                       {"detour", "proxy"}});
    Json rules = Json::array();
    rules.push_back({{"clash_mode", "Direct"}, {"server", "dns-direct"}});
    rules.push_back({{"clash_mode", "Global"}, {"server", "dns-proxy"}});
    if (region && region->hasDirectDomain) {
        rules.push_back(
            {{"clash_mode", "Rule"}, {"domain_suffix", Json::array({TARVO_CN_DIRECT_DOMAIN_SUFFIX})}, {"server", "dns-direct"}});
    }
    if (region) {
        rules.push_back({{"clash_mode", "Rule"}, {"rule_set", Json::array({region->geosite()})}, {"server", "dns-direct"}});
    }
    // Asks for IPv4 addresses alone, in line with the TUN inbound, whose address and routes are
    // IPv4.
    return {{"servers", std::move(servers)}, {"rules", std::move(rules)}, {"final", "dns-proxy"},
            {"strategy", "ipv4_only"}};
}

Json route(const std::optional<Region> &region, const QString &rulesDirectory) {
    // The node's own host name is resolved by dns-direct: through dns-proxy the lookup would need
    // the very node it is meant to find. Detecting the interface binds the core's outgoing
    // connections to the real network adapter, so they do not loop back into the TUN.
    Json route = {{"auto_detect_interface", true}, {"default_domain_resolver", "dns-direct"}};
    if (region) {
        Json sets = Json::array();
        // With rulesDirectory "C:\rules" and region "cn" the files are C:\rules\geosite-cn.srs and
        // C:\rules\geoip-cn.srs. The tags must equal the names used by the rules below and in dns.
        for (const std::string &name : {region->geosite(), region->geoip()}) {
            // The core runs on Windows, so the path is joined with a backslash.
            sets.push_back({{"tag", name},
                            {"type", "local"},
                            {"format", "binary"},
                            {"path", (rulesDirectory + QLatin1Char('\\')).toStdString() + name + ".srs"}});
        }
        route["rule_set"] = std::move(sets);
    }
    Json rules = Json::array();
    // Must stay first, because the first matching rule decides. Behind the mode rules, a DNS query
    // in "Global" mode would leave through the node as ordinary traffic and skip the rules built
    // by dns.
    rules.push_back({{"port", 53}, {"action", "hijack-dns"}});
    rules.push_back({{"clash_mode", "Direct"}, {"outbound", "direct"}});
    rules.push_back({{"clash_mode", "Global"}, {"outbound", "proxy"}});
    // Local network addresses bypass the node in "Rule" mode; "Global" has already matched above
    // and sends them to the node too.
    rules.push_back({{"clash_mode", "Rule"}, {"ip_is_private", true}, {"outbound", "direct"}});
    if (region && region->hasDirectDomain) {
        rules.push_back(
            {{"clash_mode", "Rule"}, {"domain_suffix", Json::array({TARVO_CN_DIRECT_DOMAIN_SUFFIX})}, {"outbound", "direct"}});
    }
    if (region) {
        // Unlike the DNS rule, this one also lists the geoip set, since here a destination address
        // is known and not just a name.
        rules.push_back(
            {{"clash_mode", "Rule"}, {"rule_set", Json::array({region->geosite(), region->geoip()})}, {"outbound", "direct"}});
    }
    route["rules"] = std::move(rules);
    route["final"] = "proxy";
    return route;
}

// The default mode has to be a word that the clash_mode rules in dns and route know; with another
// one none of them would match and everything except DNS would go to "final".
Json experimental(int apiPort, ConnectionRouteMode routeMode, const std::optional<QString> &secret) {
    Json api = {{"external_controller", "127.0.0.1:" + std::to_string(apiPort)},
                {"default_mode", text(routeModeCoreName(routeMode))}};
    if (secret) {
        api["secret"] = text(*secret);
    }
    return {{"clash_api", std::move(api)}};
}

} // namespace

std::optional<QString> routingRegion(const std::optional<QString> &clientCountryCode) {
    if (!clientCountryCode) {
        return std::nullopt;
    }
    // " CN " gives "cn" and is accepted; "us" or a blank text gives none.
    const QString code = clientCountryCode->trimmed().toLower();
    if (code == QLatin1String("cn") || code == QLatin1String("ru")) {
        return code;
    }
    return std::nullopt;
}

QString ipv4EchoHost() { return QStringLiteral(TARVO_IPV4_ECHO_HOST); }
QString ipv6EchoHost() { return QStringLiteral(TARVO_IPV6_ECHO_HOST); }

std::optional<QUrl> devHttpsUrl([[maybe_unused]] const char *name) {
#ifdef TARVO_DEV_BUILD
    // Strict mode makes a malformed value invalid where QUrl would otherwise try to repair it. An
    // unset variable gives an empty URL, which is invalid as well.
    const QUrl url(qEnvironmentVariable(name).trimmed(), QUrl::StrictMode);
    if (url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty()) {
        return url;
    }
#endif
    return std::nullopt;
}

std::optional<QUrl> devEchoUrl() { return devHttpsUrl("TARVO_DEV_ECHO_URL"); }

// The protocol word matches in any case. Whatever is neither "hysteria2" nor "tuic" is written as
// VLESS, so the exceptions for transport and security arise on that path.
Json SingBoxConfigBuilder::nodeOutbound(const node::NodeProfile &profile) {
    const NodeConnection &node = profile.connection();
    const QString protocol = node.protocol.toLower();
    if (protocol == QLatin1String("hysteria2")) {
        return hysteria2Outbound(node);
    }
    if (protocol == QLatin1String("tuic")) {
        return tuicOutbound(node);
    }
    return vlessOutbound(node);
}

Json SingBoxConfigBuilder::buildJson(int apiPort, int mixedPort, const node::NodeProfile &profile,
                                     ConnectionRouteMode routeMode, const QString &rulesDirectory,
                                     ConnectionTrafficMode trafficMode, const SingBoxConfigOptions &options) const {
    const auto region = regionOf(options.clientCountryCode);
    Json outbounds = Json::array();
    outbounds.push_back(nodeOutbound(profile));
    outbounds.push_back({{"type", "direct"}, {"tag", "direct"}});
    return {{"log", {{"level", text(options.logLevel)}, {"timestamp", true}}},
            {"inbounds", inbounds(mixedPort, trafficMode)},
            {"outbounds", std::move(outbounds)},
            {"dns", dns(region)},
            {"route", route(region, rulesDirectory)},
            {"experimental", experimental(apiPort, routeMode, options.controlSecret)}};
}

std::string SingBoxConfigBuilder::build(int apiPort, int mixedPort, const node::NodeProfile &profile,
                                        ConnectionRouteMode routeMode, const QString &rulesDirectory,
                                        ConnectionTrafficMode trafficMode, const SingBoxConfigOptions &options) const {
    // Non-ASCII characters stay as UTF-8 and are not escaped. The strict handler throws on invalid
    // UTF-8, where the other handlers would replace or drop the bytes.
    return buildJson(apiPort, mixedPort, profile, routeMode, rulesDirectory, trafficMode, options)
        .dump(2, ' ', false, Json::error_handler_t::strict);
}

} // namespace tarvo::connection
