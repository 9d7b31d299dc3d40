/*
 * Checks how `readStandInConfig` turns the client's JSON into a `StandInConfig`, and that it
 * refuses whatever lies outside the subset it knows. Most tests load one golden configuration,
 * change a single spot and read the result, so a refusal can only come from that spot. Refusals
 * are checked by the place named in the `ConfigError`, written as a path such as
 * `outbounds[0].tls.ech`. The widest test plants an unknown key in one object after another of the
 * golden files, using a recursive walk that builds the same paths.
 */
#include "stand_in_config.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <vector>

namespace tarvo::standin {
namespace {

using Json = nlohmann::ordered_json;

// A configuration as the client writes it: TUN mode, region cn, a reality node.
Json clientConfiguration() {
    QFile file(QStringLiteral(TARVO_GOLDEN_DIR "/vless-reality-tun-global-cn.json"));
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot stand in a
    // function that returns one. If the file does not open, parsing the empty text throws and ends
    // the test.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return Json::parse(file.readAll().toStdString());
}

TEST(StandInConfigTest, ServesWhatTheConfigurationNames) {
    const StandInConfig config = readStandInConfig(clientConfiguration().dump());
    ASSERT_EQ(config.mixedInbounds.size(), 1U);
    EXPECT_EQ(config.mixedInbounds[0].host, "127.0.0.1");
    EXPECT_EQ(config.mixedInbounds[0].port, 20809);
    ASSERT_TRUE(config.controlApi.has_value());
    EXPECT_EQ(config.controlApi->port, 9090);
    EXPECT_EQ(config.defaultMode, "Global");
    // No secret reads as an empty string, not as an absent value.
    EXPECT_EQ(config.controlSecret, "");
    EXPECT_TRUE(config.nodeRelays.empty());
}

// The tun inbound as the stand-in brings it up: its own first IPv4 address (not the subnet's
// network), and the IPv4 routes only when it routes automatically.
TEST(StandInConfigTest, ReadsTheTunInboundsInterfaceAddressAndRoutes) {
    // Applies a change to the golden tun inbound and reads the whole configuration back. It relies
    // on the tun inbound being the second one, `inbounds[1]`.
    const auto tunOf = [](const std::function<void(Json &)> &change) {
        Json config = clientConfiguration();
        change(config["inbounds"][1]);
        const StandInConfig read = readStandInConfig(config.dump());
        EXPECT_TRUE(read.tun.has_value());
        // An empty inbound stands in for a missing one, so the test goes on to its other checks
        // after the failure above.
        return read.tun.value_or(TunInbound{});
    };
    // Writes each route as "address/prefix", so a mismatch prints as readable text.
    const auto routes = [](const TunInbound &tun) {
        std::vector<std::string> texts;
        for (const Cidr &route : tun.ipv4Routes) {
            texts.push_back(route.address + "/" + std::to_string(route.prefixLength));
        }
        return texts;
    };

    const TunInbound written = tunOf([](Json &) {});
    EXPECT_EQ(written.interfaceName, "tarvo");
    EXPECT_EQ(written.mtu, 1400);
    ASSERT_TRUE(written.ipv4Address.has_value());
    EXPECT_EQ(written.ipv4Address->address, "172.19.0.1");
    EXPECT_EQ(written.ipv4Address->prefixLength, 30);
    EXPECT_EQ(routes(written), (std::vector<std::string>{"0.0.0.0/1", "128.0.0.0/1"}));

    // The Windows session's patch: an IPv6 address and routes beside the IPv4 ones.
    const TunInbound patched = tunOf([](Json &tun) {
        // The IPv6 address stands first on purpose: a reader that simply took the first entry
        // would miss 172.19.0.5. The routes are mixed in the same way, and the IPv4 ones must keep
        // their order.
        tun["address"] = {"fdfe:7461:7276::1/126", "172.19.0.5/30"};
        tun["route_address"] = {"0.0.0.0/1", "::/1", "128.0.0.0/1", "8000::/1"};
    });
    ASSERT_TRUE(patched.ipv4Address.has_value());
    EXPECT_EQ(patched.ipv4Address->address, "172.19.0.5");
    EXPECT_EQ(routes(patched), (std::vector<std::string>{"0.0.0.0/1", "128.0.0.0/1"}));

    EXPECT_TRUE(tunOf([](Json &tun) { tun["auto_route"] = false; }).ipv4Routes.empty());
    // With only an IPv6 address the inbound is still read, but its IPv4 address stays unset.
    EXPECT_FALSE(tunOf([](Json &tun) { tun["address"] = {"fdfe:7461:7276::1/126"}; }).ipv4Address.has_value());
}

// An inbound routed by its own rule to a node on loopback goes through that node; one routed to a
// remote node, or by no rule, goes straight to its destination.
TEST(StandInConfigTest, RelaysInboundsRoutedToLoopbackNodes) {
    const auto node = [](const char *tag, const char *server) {
        return Json{{"type", "vless"}, {"tag", tag}, {"server", server}, {"server_port", 4001}, {"uuid", "u"}};
    };
    const auto inbound = [](const char *tag, int port) {
        return Json{{"type", "mixed"}, {"tag", tag}, {"listen", "127.0.0.1"}, {"listen_port", port}};
    };
    // Port 5001 has a rule to the loopback node, 5002 a rule to the remote one, and 5003 no rule
    // at all.
    const Json config = {
        {"inbounds", {inbound("a", 5001), inbound("b", 5002), inbound("c", 5003)}},
        {"outbounds", {node("near", "127.0.0.1"), node("far", "203.0.113.9")}},
        {"route", {{"rules", {{{"inbound", {"a"}}, {"outbound", "near"}}, {{"inbound", {"b"}}, {"outbound", "far"}}}}}}};
    const StandInConfig read = readStandInConfig(config.dump());
    // Relays are keyed by the inbound's listen port, so only 5001 appears, leading to the node's
    // port 4001. The size check covers 5002 and 5003.
    ASSERT_EQ(read.nodeRelays.size(), 1U);
    EXPECT_EQ(read.nodeRelays.at(5001).host, "127.0.0.1");
    EXPECT_EQ(read.nodeRelays.at(5001).port, 4001);
}

TEST(StandInConfigTest, RefusesKeysAndValuesOutsideTheClientsSubset) {
    struct Case {
        const char *label;
        std::function<void(Json &)> change;
        // Text the error message must contain. Where it is only a path, the wording after it is
        // left open.
        const char *place;
    };
    // The indices rely on the layout of the golden file, so reordering its inbounds, outbounds or
    // rules means changing these cases too. The interface name with a NUL is built with its length
    // of 6, since a plain literal would end after "tar".
    const Case cases[] = {
        {"unknown top-level key", [](Json &c) { c["ntp"] = Json::object(); }, "ntp: unknown key"},
        {"unknown key in the node's TLS", [](Json &c) { c["outbounds"][0]["tls"]["ech"] = true; },
         "outbounds[0].tls.ech: unknown key"},
        {"unknown outbound type", [](Json &c) { c["outbounds"][0]["type"] = "shadowsocks"; },
         "outbounds[0].type: value \"shadowsocks\""},
        {"TUN interface name holding a NUL",
         [](Json &c) { c["inbounds"][1]["interface_name"] = std::string("tar\0vo", 6); },
         "inbounds[1].interface_name: must not hold a NUL"},
        {"unsupported TUN stack", [](Json &c) { c["inbounds"][1]["stack"] = "gvisor"; }, "inbounds[1].stack"},
        {"a second tun inbound",
         [](Json &c) {
             Json second = c["inbounds"][1];
             // The copy gets a tag of its own, so that it is refused as a second tun inbound and
             // not for a repeated tag.
             second["tag"] = "second-tun";
             c["inbounds"].push_back(second);
         },
         "inbounds[2]: the stand-in serves one tun inbound"},
        {"listening beyond loopback", [](Json &c) { c["inbounds"][0]["listen"] = "0.0.0.0"; }, "inbounds[0].listen"},
        {"port as text", [](Json &c) { c["inbounds"][0]["listen_port"] = "20809"; }, "inbounds[0].listen_port"},
        {"port out of range", [](Json &c) { c["inbounds"][0]["listen_port"] = 70000; }, "inbounds[0].listen_port"},
        {"route rule to a missing outbound", [](Json &c) { c["route"]["rules"][1]["outbound"] = "office-0"; },
         "route.rules[1].outbound: no outbound is tagged \"office-0\""},
        {"DNS rule to a missing server", [](Json &c) { c["dns"]["rules"][0]["server"] = "dns-local"; },
         "dns.rules[0].server: no DNS server"},
        {"rule set that is not defined", [](Json &c) { c["dns"]["rules"][3]["rule_set"][0] = "geosite-ru"; },
         "dns.rules[3].rule_set[0]: no rule set"},
        {"duplicate outbound tag", [](Json &c) { c["outbounds"][1]["tag"] = "proxy"; },
         "outbounds[1].tag: duplicate outbound tag"},
        {"unknown clash mode", [](Json &c) { c["route"]["rules"][1]["clash_mode"] = "direct"; },
         "route.rules[1].clash_mode"},
        {"DNS server that is no IP address", [](Json &c) { c["dns"]["servers"][0]["server"] = "dns.example"; },
         "dns.servers[0].server: must be an IP address"},
        {"route address without prefix", [](Json &c) { c["inbounds"][1]["route_address"][0] = "0.0.0.0"; },
         "inbounds[1].route_address[0]"},
        {"rule with both action and outbound", [](Json &c) { c["route"]["rules"][0]["outbound"] = "proxy"; },
         "route.rules[0].outbound"},
        {"control API without a port", [](Json &c) { c["experimental"]["clash_api"]["external_controller"] = "127.0.0.1"; },
         "experimental.clash_api.external_controller"},
        {"required key missing", [](Json &c) { c["outbounds"][0].erase("server"); }, "outbounds[0].server: is required"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts from a fresh copy, so no change carries over into the next one.
        Json config = clientConfiguration();
        c.change(config);
        try {
            (void)readStandInConfig(config.dump());
            // Reached only when the reader did not throw. An exception of another type is not
            // caught here and fails the test as well.
            ADD_FAILURE() << "accepted";
        } catch (const ConfigError &error) {
            EXPECT_NE(std::string(error.what()).find(c.place), std::string::npos) << error.what();
        }
    }
}

// Calls `each` with every object inside `value` and its place as the reader names it.
void forEachObject(Json &value, const std::string &where, const std::function<void(Json &, const std::string &)> &each) {
    if (value.is_object()) {
        // The callback runs before the members are iterated, so it may add a member to this object
        // without upsetting the loop below. A scalar it adds is visited but is no object, which
        // leaves the numbering of the objects unchanged.
        each(value, where);
        for (auto &[key, member] : value.items()) {
            // The root's place is empty, so its members get no leading dot: "log", then
            // "log.level" for a member below it.
            forEachObject(member, where.empty() ? key : where + "." + key, each);
        }
    } else if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i) {
            forEachObject(value[i], where + "[" + std::to_string(i) + "]", each);
        }
    }
}

TEST(StandInConfigTest, RefusesAnUnknownKeyInEveryObjectOfEveryGoldenConfiguration) {
    QStringList paths;
    for (const QDir &golden : {QDir(QStringLiteral(TARVO_GOLDEN_DIR)), QDir(QStringLiteral(TARVO_WINDOWS_GOLDEN_DIR))}) {
        for (const QString &name : golden.entryList({QStringLiteral("*.json")}, QDir::Files)) {
            paths.push_back(golden.filePath(name));
        }
    }
    // A missing folder lists no files; without this check the loop would then pass without testing
    // anything.
    ASSERT_GT(paths.size(), 1);
    for (const QString &path : paths) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const Json original = Json::parse(file.readAll().toStdString());
        std::vector<std::string> places;
        Json walked = original;
        // The first walk records every object's place. For {"log":{}} that gives "" and "log", so
        // the loop below makes two changed copies.
        forEachObject(walked, "", [&places](Json &, const std::string &where) { places.push_back(where); });
        for (std::size_t n = 0; n < places.size(); ++n) {
            Json changed = original;
            std::size_t seen = 0;
            forEachObject(changed, "", [&](Json &object, const std::string &) {
                // Both walks visit the objects in the same order, so the n-th object here is the
                // one whose place is `places[n]`.
                if (seen++ == n) {
                    object["unknown_key"] = true;
                }
            });
            // The root gives "unknown_key: unknown key" and an object at "log" gives
            // "log.unknown_key: unknown key".
            const std::string place = (places[n].empty() ? "" : places[n] + ".") + "unknown_key: unknown key";
            SCOPED_TRACE(QFileInfo(path).fileName().toStdString() + " " + place);
            try {
                (void)readStandInConfig(changed.dump());
                ADD_FAILURE() << "accepted";
            } catch (const ConfigError &error) {
                EXPECT_NE(std::string(error.what()).find(place), std::string::npos) << error.what();
            }
        }
    }
}

TEST(StandInConfigTest, RefusesTextThatIsNoJson) {
    // Cut-off JSON and valid JSON whose root is no object must both end in `ConfigError`, so
    // callers need not catch the JSON library's own exceptions.
    EXPECT_THROW((void)readStandInConfig("{\"log\": "), ConfigError);
    EXPECT_THROW((void)readStandInConfig("[]"), ConfigError);
}

} // namespace
} // namespace tarvo::standin
