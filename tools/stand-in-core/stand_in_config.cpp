/*
 * Checks a JSON configuration strictly and reduces it to the values that StandInConfig holds.
 * readStandInConfig parses the text and gives the root to a Reader, whose methods walk the
 * sections; a Fields wraps each object they read by key and notes the keys asked for, so that the
 * rest can be refused. Many values are only checked and then dropped; listeners, the tun inbound,
 * the control API and loopback nodes are kept. Tag references are gathered along the way and
 * resolved after the sections are read, so a section may name something defined later. A failed
 * check throws a ConfigError that starts with the path of the value.
 */
#include "stand_in_config.hpp"

#include <QHostAddress>
#include <QString>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <set>
#include <utility>

namespace tarvo::standin {
namespace {

using Json = nlohmann::ordered_json;

// Because this never returns, callers may use the checked value right after it without another
// branch. A message reads like "dns.final: must be a text".
[[noreturn]] void fail(const std::string &where, const std::string &what) {
    throw ConfigError(where + ": " + what);
}

// The keys of one JSON object, taken one by one; `finish` refuses every key nobody asked for.
class Fields {
public:
    // Only a reference to the object is kept, so the JSON must outlive this. The body uses
    // `_where` because the parameter has already been moved from.
    Fields(const Json &value, std::string where) : _value(value), _where(std::move(where)) {
        if (!value.is_object()) {
            fail(_where, "must be an object");
        }
    }

    [[nodiscard]] const std::string &where() const { return _where; }
    // The root has an empty path, which gives "dns" rather than ".dns"; deeper down, "inbounds[0]"
    // and "tag" give "inbounds[0].tag".
    [[nodiscard]] std::string at(std::string_view key) const {
        return _where.empty() ? std::string(key) : _where + "." + std::string(key);
    }

    // The key is noted even when it is absent. A key whose value is null counts as present and
    // comes back as a pointer to that null, so the caller's type check decides about it.
    [[nodiscard]] const Json *optional(std::string_view key) {
        _known.emplace(key);
        const auto found = _value.find(key);
        return found == _value.end() ? nullptr : &*found;
    }

    [[nodiscard]] const Json &required(std::string_view key) {
        const Json *value = optional(key);
        if (value == nullptr) {
            fail(at(key), "is required");
        }
        return *value;
    }

    // Call this after the last optional or required: a key asked for later would still be refused
    // here. Keys asked for in one branch only are unknown in the others, which is how a tun
    // inbound with "listen" is turned down.
    void finish() const {
        for (const auto &[key, value] : _value.items()) {
            if (!_known.contains(key)) {
                fail(at(key), "unknown key");
            }
        }
    }

private:
    const Json &_value;
    std::string _where;
    std::set<std::string, std::less<>> _known;
};

// An empty text passes; a caller that needs more, as for the interface name, tests that itself.
std::string text(const Json &value, const std::string &where) {
    if (!value.is_string()) {
        fail(where, "must be a text");
    }
    return value.get<std::string>();
}

// A text the writer may leave null when the node lacks the field.
void nullableText(const Json &value, const std::string &where) {
    if (!value.is_null()) {
        (void)text(value, where);
    }
}

// The comparison is exact, case included. The word is returned so that callers can branch on a
// value known to be in the list.
std::string oneOf(const Json &value, const std::string &where, std::initializer_list<std::string_view> allowed) {
    const std::string word = text(value, where);
    if (std::find(allowed.begin(), allowed.end(), word) == allowed.end()) {
        fail(where, "value \"" + word + "\" is not supported");
    }
    return word;
}

// Compares with the JSON value true, so the number 1 and the text "true" are refused as well as
// false.
void isTrue(const Json &value, const std::string &where) {
    if (value != Json(true)) {
        fail(where, "must be true");
    }
}

bool boolean(const Json &value, const std::string &where) {
    if (!value.is_boolean()) {
        fail(where, "must be true or false");
    }
    return value.get<bool>();
}

// Both bounds are inclusive, and 1.0 is refused because it is stored as a float. An unsigned
// number beyond the signed range turns negative in the conversion and falls below the positive low
// bounds that callers pass.
std::int64_t integer(const Json &value, const std::string &where, std::int64_t low, std::int64_t high) {
    if (!value.is_number_integer()) {
        fail(where, "must be an integer");
    }
    const auto number = value.get<std::int64_t>();
    if (number < low || number > high) {
        fail(where, "is out of range");
    }
    return number;
}

// Port 0 is refused, and the range makes the narrowing cast lossless.
std::uint16_t port(const Json &value, const std::string &where) {
    return static_cast<std::uint16_t>(integer(value, where, 1, 65535));
}

// Hands each element to the callback with its own path, such as "inbounds[2]", so errors point at
// the entry. An empty list is an error unless the caller allows it, as readDns does for its rules.
template <typename Each>
void list(const Json &value, const std::string &where, Each each, bool allowEmpty = false) {
    if (!value.is_array()) {
        fail(where, "must be a list");
    }
    if (value.empty() && !allowEmpty) {
        fail(where, "must not be empty");
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
        each(value[i], where + "[" + std::to_string(i) + "]");
    }
}

void textList(const Json &value, const std::string &where) {
    list(value, where, [](const Json &entry, const std::string &at) { (void)text(entry, at); });
}

// Parses only and looks nothing up, so a host name gives false.
bool isIpLiteral(const std::string &candidate) {
    QHostAddress address;
    return address.setAddress(QString::fromStdString(candidate));
}

Cidr cidr(const Json &value, const std::string &where) {
    const std::string word = text(value, where);
    const auto pair = QHostAddress::parseSubnet(QString::fromStdString(word));
    // parseSubnet also takes an address without a slash and fills in the prefix itself, so the
    // slash is looked for separately.
    if (pair.first.isNull() || word.find('/') == std::string::npos) {
        fail(where, "must be an address with a prefix length");
    }
    // The subnet's reading gives the network; the entry keeps its own address ("172.19.0.1/30").
    const QHostAddress address(QString::fromStdString(word.substr(0, word.find('/'))));
    return {address.toString().toStdString(), pair.second, address.protocol() == QHostAddress::IPv4Protocol};
}

std::vector<Cidr> cidrList(const Json &value, const std::string &where) {
    std::vector<Cidr> entries;
    list(value, where, [&entries](const Json &entry, const std::string &at) { entries.push_back(cidr(entry, at)); });
    return entries;
}

// The IPv4 entries of a list, in its order.
std::vector<Cidr> ipv4Only(std::vector<Cidr> entries) {
    // A list with no IPv4 entry becomes empty here without an error; callers must expect that.
    std::erase_if(entries, [](const Cidr &entry) { return !entry.ipv4; });
    return entries;
}

// A name such as "localhost" is not an address literal, so it parses to null and counts as not
// loopback.
bool isLoopbackAddress(const std::string &host) {
    const QHostAddress address(QString::fromStdString(host));
    return !address.isNull() && address.isLoopback();
}

// Both the mixed inbounds and the control API get their address through this check, so neither can
// be set to listen beyond loopback.
ListenAddress loopbackListen(const std::string &host, const std::string &where, std::uint16_t listenPort) {
    if (!isLoopbackAddress(host)) {
        fail(where, "the stand-in listens on loopback addresses only");
    }
    return {host, listenPort};
}

// Tags that are defined, and references to them that must resolve once everything is read.
class Tags {
public:
    // The insert reports false for a tag already in the set. Each kind has its own set, so an
    // inbound and an outbound may share a tag.
    void define(const std::string &kind, const std::string &tag, const std::string &where) {
        if (!_defined[kind].insert(tag).second) {
            fail(where, "duplicate " + kind + " tag \"" + tag + "\"");
        }
    }
    void refer(const std::string &kind, const std::string &tag, const std::string &where) {
        _references.push_back({kind, tag, where});
    }
    // Must run after the sections are read, since references may come before definitions. A kind
    // with no definition at all has no map entry, which is why find is used before looking for the
    // tag.
    void check() const {
        for (const auto &reference : _references) {
            const auto found = _defined.find(reference.kind);
            if (found == _defined.end() || !found->second.contains(reference.tag)) {
                fail(reference.where, "no " + reference.kind + " is tagged \"" + reference.tag + "\"");
            }
        }
    }

private:
    struct Reference {
        std::string kind;
        std::string tag;
        std::string where;
    };
    std::map<std::string, std::set<std::string>> _defined;
    std::vector<Reference> _references;
};

// These words are both the map keys and part of the error text, so define and refer have to use
// the same constant for a kind.
constexpr const char *outboundKind = "outbound";
constexpr const char *inboundKind = "inbound";
constexpr const char *dnsServerKind = "DNS server";
constexpr const char *ruleSetKind = "rule set";

// Serves a single read: the result is moved out at the end, and the tags and maps would still hold
// the entries of the first run.
class Reader {
public:
    // A section that is absent is skipped, so an empty object is accepted. The steps after the
    // sections depend on their order: references are checked first, then the maps filled by
    // inbounds, outbounds and route are joined.
    StandInConfig read(const Json &root) {
        Fields top(root, "");
        if (const Json *log = top.optional("log")) {
            readLog(*log);
        }
        if (const Json *inbounds = top.optional("inbounds")) {
            list(*inbounds, "inbounds", [this](const Json &entry, const std::string &at) { readInbound(entry, at); });
        }
        if (const Json *outbounds = top.optional("outbounds")) {
            list(*outbounds, "outbounds",
                 [this](const Json &entry, const std::string &at) { readOutbound(entry, at); });
        }
        if (const Json *dns = top.optional("dns")) {
            readDns(*dns);
        }
        if (const Json *route = top.optional("route")) {
            readRoute(*route);
        }
        if (const Json *experimental = top.optional("experimental")) {
            readExperimental(*experimental);
        }
        top.finish();
        _tags.check();
        resolveNodeRelays();
        // The explicit move is needed because a member is not moved from on return by itself.
        return std::move(_config);
    }

private:
    // Nothing from this section is kept; it is read only so that wrong values and unknown keys are
    // reported.
    static void readLog(const Json &value) {
        Fields log(value, "log");
        if (const Json *level = log.optional("level")) {
            oneOf(*level, log.at("level"), {"trace", "debug", "info", "warn", "error", "fatal", "panic"});
        }
        if (const Json *timestamp = log.optional("timestamp")) {
            boolean(*timestamp, log.at("timestamp"));
        }
        log.finish();
    }

    void readInbound(const Json &value, const std::string &where) {
        Fields inbound(value, where);
        const std::string type = oneOf(inbound.required("type"), inbound.at("type"), {"mixed", "tun"});
        const std::string tag = text(inbound.required("tag"), inbound.at("tag"));
        _tags.define(inboundKind, tag, inbound.at("tag"));
        if (type == "mixed") {
            const std::string host = text(inbound.required("listen"), inbound.at("listen"));
            const std::uint16_t listenPort = port(inbound.required("listen_port"), inbound.at("listen_port"));
            _config.mixedInbounds.push_back(loopbackListen(host, inbound.at("listen"), listenPort));
            // Lets resolveNodeRelays turn the inbound tag of a route rule into a port. Tun
            // inbounds get no entry, so rules that name them yield no relay.
            _inboundPorts[tag] = listenPort;
        } else {
            // The optional is already set when an earlier entry was a tun inbound.
            if (_config.tun) {
                fail(where, "the stand-in serves one tun inbound");
            }
            TunInbound tun;
            tun.interfaceName = text(inbound.required("interface_name"), inbound.at("interface_name"));
            if (tun.interfaceName.empty()) {
                fail(inbound.at("interface_name"), "must not be empty");
            }
            // The system reads an interface name up to its first NUL: it would name another one.
            if (tun.interfaceName.find('\0') != std::string::npos) {
                fail(inbound.at("interface_name"), "must not hold a NUL");
            }
            const std::vector<Cidr> addresses = ipv4Only(cidrList(inbound.required("address"), inbound.at("address")));
            if (!addresses.empty()) {
                tun.ipv4Address = addresses.front();
            }
            tun.mtu = static_cast<int>(integer(inbound.required("mtu"), inbound.at("mtu"), 576, 65535));
            const bool autoRoute = boolean(inbound.required("auto_route"), inbound.at("auto_route"));
            std::vector<Cidr> routes = ipv4Only(cidrList(inbound.required("route_address"), inbound.at("route_address")));
            // The routes are required and checked either way, but kept only when automatic routing
            // is on.
            if (autoRoute) {
                tun.ipv4Routes = std::move(routes);
            }
            boolean(inbound.required("strict_route"), inbound.at("strict_route"));
            oneOf(inbound.required("stack"), inbound.at("stack"), {"system"});
            _config.tun = std::move(tun);
        }
        inbound.finish();
    }

    // `nodeTls` is true for outbounds and false for DNS servers. When false, the extra keys are
    // never asked for, so finish refuses them there. "enabled" has to be true: where TLS is
    // optional, it is switched off by leaving the whole object out.
    static void readTls(const Json &value, const std::string &where, bool nodeTls) {
        Fields tls(value, where);
        isTrue(tls.required("enabled"), tls.at("enabled"));
        nullableText(tls.required("server_name"), tls.at("server_name"));
        if (nodeTls) {
            if (const Json *alpn = tls.optional("alpn")) {
                textList(*alpn, tls.at("alpn"));
            }
            // The key may be left out or be true; an explicit false is refused.
            if (const Json *insecure = tls.optional("insecure")) {
                isTrue(*insecure, tls.at("insecure"));
            }
            if (const Json *utls = tls.optional("utls")) {
                Fields fingerprint(*utls, tls.at("utls"));
                isTrue(fingerprint.required("enabled"), fingerprint.at("enabled"));
                nullableText(fingerprint.required("fingerprint"), fingerprint.at("fingerprint"));
                fingerprint.finish();
            }
            if (const Json *reality = tls.optional("reality")) {
                Fields keys(*reality, tls.at("reality"));
                isTrue(keys.required("enabled"), keys.at("enabled"));
                nullableText(keys.required("public_key"), keys.at("public_key"));
                if (const Json *shortId = keys.optional("short_id")) {
                    (void)text(*shortId, keys.at("short_id"));
                }
                keys.finish();
            }
        }
        tls.finish();
    }

    // Each type asks only for its own keys, so a "path" under grpc or a "service_name" under ws
    // ends as an unknown key.
    static void readTransport(const Json &value, const std::string &where) {
        Fields transport(value, where);
        const std::string type = oneOf(transport.required("type"), transport.at("type"), {"ws", "grpc"});
        if (type == "ws") {
            (void)text(transport.required("path"), transport.at("path"));
            if (const Json *headers = transport.optional("headers")) {
                Fields names(*headers, transport.at("headers"));
                (void)text(names.required("Host"), names.at("Host"));
                names.finish();
            }
        } else {
            (void)text(transport.required("service_name"), transport.at("service_name"));
        }
        transport.finish();
    }

    // The type decides which keys are asked for, and finish refuses those of the other types. Of
    // all that is read here, only the tag and the address of a loopback node are kept.
    void readOutbound(const Json &value, const std::string &where) {
        Fields outbound(value, where);
        const std::string type =
            oneOf(outbound.required("type"), outbound.at("type"), {"direct", "vless", "tuic", "hysteria2"});
        const std::string tag = text(outbound.required("tag"), outbound.at("tag"));
        _tags.define(outboundKind, tag, outbound.at("tag"));
        if (const Json *bind = outbound.optional("bind_interface")) {
            (void)text(*bind, outbound.at("bind_interface"));
        }
        if (type != "direct") {
            const Json &server = outbound.required("server");
            nullableText(server, outbound.at("server"));
            const Json &serverPort = outbound.required("server_port");
            // Server and port may each be null, but a port that is given must be valid. A node is
            // recorded only when both are there.
            if (!serverPort.is_null()) {
                const std::uint16_t nodePort = port(serverPort, outbound.at("server_port"));
                // The type test is needed before reading the text, since a null server has passed
                // the check above. A server that is not on loopback is accepted but not recorded.
                if (server.is_string() && isLoopbackAddress(server.get<std::string>())) {
                    _loopbackNodes[tag] = ListenAddress{server.get<std::string>(), nodePort};
                }
            }
        }
        // vless needs a uuid, hysteria2 a password and tuic both; TLS is required for the last two
        // and optional for vless.
        if (type == "vless" || type == "tuic") {
            nullableText(outbound.required("uuid"), outbound.at("uuid"));
        }
        if (type == "tuic" || type == "hysteria2") {
            nullableText(outbound.required("password"), outbound.at("password"));
            readTls(outbound.required("tls"), outbound.at("tls"), true);
        }
        if (type == "vless") {
            if (const Json *flow = outbound.optional("flow")) {
                (void)text(*flow, outbound.at("flow"));
            }
            if (const Json *tls = outbound.optional("tls")) {
                readTls(*tls, outbound.at("tls"), true);
            }
            if (const Json *transport = outbound.optional("transport")) {
                readTransport(*transport, outbound.at("transport"));
            }
        }
        if (type == "tuic") {
            if (const Json *congestion = outbound.optional("congestion_control")) {
                (void)text(*congestion, outbound.at("congestion_control"));
            }
            if (const Json *relay = outbound.optional("udp_relay_mode")) {
                (void)text(*relay, outbound.at("udp_relay_mode"));
            }
        }
        if (type == "hysteria2") {
            if (const Json *obfs = outbound.optional("obfs")) {
                Fields fields(*obfs, outbound.at("obfs"));
                (void)text(fields.required("type"), fields.at("type"));
                if (const Json *password = fields.optional("password")) {
                    (void)text(*password, fields.at("password"));
                }
                fields.finish();
            }
        }
        outbound.finish();
    }

    // A "hosts" server takes no address, so giving it a "server" key is refused as unknown.
    void readDnsServer(const Json &value, const std::string &where) {
        Fields server(value, where);
        const std::string type = oneOf(server.required("type"), server.at("type"), {"udp", "https", "hosts"});
        _tags.define(dnsServerKind, text(server.required("tag"), server.at("tag")), server.at("tag"));
        if (type != "hosts") {
            // The address must be a literal. The part before '%' is tested, so "fe80::1%7" is
            // judged as "fe80::1"; without a '%' the whole text is.
            const std::string address = text(server.required("server"), server.at("server"));
            // A resolver of a work network may carry an IPv6 zone ("fe80::1%7").
            if (!isIpLiteral(address.substr(0, address.find('%')))) {
                fail(server.at("server"), "must be an IP address");
            }
        }
        if (type == "udp") {
            if (const Json *serverPort = server.optional("server_port")) {
                (void)port(*serverPort, server.at("server_port"));
            }
            if (const Json *bind = server.optional("bind_interface")) {
                (void)text(*bind, server.at("bind_interface"));
            }
        }
        if (type == "https") {
            readTls(server.required("tls"), server.at("tls"), false);
            // Only https servers have a detour, and they must name an outbound; whether it exists
            // is settled by the later tag check.
            _tags.refer(outboundKind, text(server.required("detour"), server.at("detour")), server.at("detour"));
        }
        server.finish();
    }

    // The matchers that DNS rules and route rules share.
    void readMatchers(Fields &rule) {
        // The rule comes by reference so that these keys are noted in the caller's own Fields; the
        // caller asks for its remaining keys and then calls finish. All matchers are optional.
        if (const Json *mode = rule.optional("clash_mode")) {
            oneOf(*mode, rule.at("clash_mode"), {"Direct", "Global", "Rule"});
        }
        for (const char *key : {"domain", "domain_suffix"}) {
            if (const Json *names = rule.optional(key)) {
                textList(*names, rule.at(key));
            }
        }
        if (const Json *sets = rule.optional("rule_set")) {
            list(*sets, rule.at("rule_set"), [this](const Json &entry, const std::string &at) {
                _tags.refer(ruleSetKind, text(entry, at), at);
            });
        }
    }

    // The matchers may all be missing, but a server must be named.
    void readDnsRule(const Json &value, const std::string &where) {
        Fields rule(value, where);
        readMatchers(rule);
        _tags.refer(dnsServerKind, text(rule.required("server"), rule.at("server")), rule.at("server"));
        rule.finish();
    }

    void readDns(const Json &value) {
        Fields dns(value, "dns");
        // With a "dns" section present, at least one server is needed, because the list may not be
        // empty.
        list(dns.required("servers"), dns.at("servers"),
             [this](const Json &entry, const std::string &at) { readDnsServer(entry, at); });
        if (const Json *rules = dns.optional("rules")) {
            // The final true allows an empty list of rules, which the route section does not.
            list(
                *rules, dns.at("rules"),
                [this](const Json &entry, const std::string &at) { readDnsRule(entry, at); }, true);
        }
        if (const Json *final = dns.optional("final")) {
            _tags.refer(dnsServerKind, text(*final, dns.at("final")), dns.at("final"));
        }
        if (const Json *strategy = dns.optional("strategy")) {
            oneOf(*strategy, dns.at("strategy"), {"ipv4_only", "ipv6_only", "prefer_ipv4", "prefer_ipv6"});
        }
        if (const Json *reverse = dns.optional("reverse_mapping")) {
            boolean(*reverse, dns.at("reverse_mapping"));
        }
        dns.finish();
    }

    // Only the ending of the path is checked; the file itself is not opened here.
    void readRuleSet(const Json &value, const std::string &where) {
        Fields set(value, where);
        _tags.define(ruleSetKind, text(set.required("tag"), set.at("tag")), set.at("tag"));
        oneOf(set.required("type"), set.at("type"), {"local"});
        oneOf(set.required("format"), set.at("format"), {"binary"});
        if (!text(set.required("path"), set.at("path")).ends_with(".srs")) {
            fail(set.at("path"), "must name a binary rule-set file");
        }
        set.finish();
    }

    // A rule must have either an action or an outbound, not both. The inbound tags are gathered
    // first because they are paired with the outbound further down.
    void readRouteRule(const Json &value, const std::string &where) {
        Fields rule(value, where);
        readMatchers(rule);
        if (const Json *rulePort = rule.optional("port")) {
            (void)port(*rulePort, rule.at("port"));
        }
        if (const Json *privateOnly = rule.optional("ip_is_private")) {
            isTrue(*privateOnly, rule.at("ip_is_private"));
        }
        if (const Json *cidrs = rule.optional("ip_cidr")) {
            cidrList(*cidrs, rule.at("ip_cidr"));
        }
        std::vector<std::string> inboundTags;
        if (const Json *inbounds = rule.optional("inbound")) {
            list(*inbounds, rule.at("inbound"), [this, &inboundTags](const Json &entry, const std::string &at) {
                inboundTags.push_back(text(entry, at));
                _tags.refer(inboundKind, inboundTags.back(), at);
            });
        }
        const Json *action = rule.optional("action");
        const Json *outbound = rule.optional("outbound");
        // The outbound has not been checked yet at this point, hence the type test. Any other type
        // is reported by the text call below.
        if (outbound != nullptr && outbound->is_string()) {
            for (const auto &inboundTag : inboundTags) {
                // emplace leaves an existing entry alone: if two rules name inbound "in", the
                // outbound of the earlier one stays.
                _inboundRoutes.emplace(inboundTag, outbound->get<std::string>()); // the first rule wins
            }
        }
        if (action != nullptr) {
            oneOf(*action, rule.at("action"), {"hijack-dns"});
            if (outbound != nullptr) {
                fail(rule.at("outbound"), "a rule with an action names no outbound");
            }
        } else if (outbound != nullptr) {
            _tags.refer(outboundKind, text(*outbound, rule.at("outbound")), rule.at("outbound"));
        } else {
            fail(where, "a rule needs an action or an outbound");
        }
        rule.finish();
    }

    void readRoute(const Json &value) {
        Fields route(value, "route");
        if (const Json *detect = route.optional("auto_detect_interface")) {
            boolean(*detect, route.at("auto_detect_interface"));
        }
        if (const Json *interface = route.optional("default_interface")) {
            (void)text(*interface, route.at("default_interface"));
        }
        // Comes in two forms, a plain server tag or an object with a "server" key; both end as the
        // same kind of reference.
        if (const Json *resolver = route.optional("default_domain_resolver")) {
            const std::string at = route.at("default_domain_resolver");
            if (resolver->is_object()) {
                Fields named(*resolver, at);
                _tags.refer(dnsServerKind, text(named.required("server"), named.at("server")), named.at("server"));
                named.finish();
            } else {
                _tags.refer(dnsServerKind, text(*resolver, at), at);
            }
        }
        if (const Json *sets = route.optional("rule_set")) {
            list(*sets, route.at("rule_set"),
                 [this](const Json &entry, const std::string &at) { readRuleSet(entry, at); });
        }
        if (const Json *rules = route.optional("rules")) {
            list(*rules, route.at("rules"),
                 [this](const Json &entry, const std::string &at) { readRouteRule(entry, at); });
        }
        if (const Json *final = route.optional("final")) {
            _tags.refer(outboundKind, text(*final, route.at("final")), route.at("final"));
        }
        route.finish();
    }

    // The section itself is optional, but once present it must hold "clash_api" with a controller
    // address.
    void readExperimental(const Json &value) {
        Fields experimental(value, "experimental");
        Fields api(experimental.required("clash_api"), experimental.at("clash_api"));
        const std::string controller = text(api.required("external_controller"), api.at("external_controller"));
        const auto colon = controller.rfind(':');
        if (colon == std::string::npos) {
            fail(api.at("external_controller"), "must be a host and a port");
        }
        // Zero stands for an unreadable port, so text without digits, a number too large for the
        // conversion and trailing characters all meet the one range check below.
        std::int64_t controllerPort = 0;
        try {
            std::size_t used = 0;
            controllerPort = std::stoll(controller.substr(colon + 1), &used);
            // stoll stops at the first character that is not a digit: for "90x" it uses 2 of 3
            // characters, and the port is refused.
            if (used != controller.size() - colon - 1) {
                controllerPort = 0;
            }
        } catch (const std::exception &) {
            controllerPort = 0;
        }
        if (controllerPort < 1 || controllerPort > 65535) {
            fail(api.at("external_controller"), "has no valid port");
        }
        // The port is within 1 to 65535 by now, so the cast loses nothing; the host part still has
        // to pass the loopback test.
        _config.controlApi = loopbackListen(controller.substr(0, colon), api.at("external_controller"),
                                            static_cast<std::uint16_t>(controllerPort));
        // Without this key, and likewise without "secret", the value that StandInConfig starts
        // with stays in place.
        if (const Json *mode = api.optional("default_mode")) {
            _config.defaultMode = oneOf(*mode, api.at("default_mode"), {"Rule", "Global", "Direct"});
        }
        if (const Json *secret = api.optional("secret")) {
            _config.controlSecret = text(*secret, api.at("secret"));
        }
        api.finish();
        experimental.finish();
    }

    void resolveNodeRelays() {
        for (const auto &[tag, node] : _loopbackNodes) {
            _config.loopbackNodes.push_back(node);
        }
        for (const auto &[inboundTag, outboundTag] : _inboundRoutes) {
            const auto inbound = _inboundPorts.find(inboundTag);
            const auto node = _loopbackNodes.find(outboundTag);
            // Pairs without a match on both sides are skipped without an error: the inbound may be
            // a tun, or the outbound may be direct or not on loopback.
            if (inbound != _inboundPorts.end() && node != _loopbackNodes.end()) {
                _config.nodeRelays[inbound->second] = node->second;
            }
        }
    }

    StandInConfig _config;
    Tags _tags;
    std::map<std::string, std::uint16_t> _inboundPorts;  // mixed inbound tag to its port
    std::map<std::string, ListenAddress> _loopbackNodes; // outbound tag to its loopback node
    std::map<std::string, std::string> _inboundRoutes;   // inbound tag to the outbound a rule names
};

} // namespace

StandInConfig readStandInConfig(std::string_view text) {
    Json root;
    try {
        // The parsed tree stays in this function while the reader works, because Fields only
        // refers to it. Errors in the syntax are turned into ConfigError, so callers see the same
        // type as for wrong values.
        root = Json::parse(text);
    } catch (const Json::parse_error &error) {
        throw ConfigError(std::string("the configuration is not JSON: ") + error.what());
    }
    return Reader().read(root);
}

} // namespace tarvo::standin
