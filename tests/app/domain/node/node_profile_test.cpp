/*
 * Checks how a node's connection settings become a stable id, and how copies of profiles and node
 * entries and the stored sort names behave. Three builder functions give one connection per
 * protocol; the identity tests compare its canonical text and id with recorded vectors, then alter
 * a connection and see whether the id moves. The remaining tests go through copyWith, which
 * returns a changed copy and leaves its source alone, and look at which figures survive. No state
 * is shared between tests, so they can run in any order.
 */
#include "domain/node/node_info.hpp"
#include "domain/node/node_profile.hpp"
#include "domain/node/node_sort.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace tarvo::node {
namespace {

using namespace std::chrono_literals;

// Blanks and mixed case are here to be normalised: in the expected text " Example.COM " is
// "example.com", and uuid and sni are trimmed and lower-cased too. Transport, security,
// fingerprint and shortId are lower-cased, while path and publicKey keep their case. Encryption is
// not set here and still reads "none"; an empty string in its place gives another id.
NodeConnection vless() {
    NodeConnection c;
    c.name = QStringLiteral("Frankfurt");
    c.host = QStringLiteral(" Example.COM ");
    c.port = 443;
    c.protocol = QStringLiteral("vless");
    c.uuid = QStringLiteral(" ABC-def ");
    c.transport = QStringLiteral("WS");
    c.security = QStringLiteral("TLS");
    c.sni = QStringLiteral(" SNI.Example ");
    c.path = QStringLiteral("/Path");
    c.fingerprint = QStringLiteral("Chrome");
    c.publicKey = QStringLiteral("PubKey");
    c.shortId = QStringLiteral("AB");
    c.spiderX = QStringLiteral("/x");
    return c;
}

NodeConnection hysteria2() {
    NodeConnection c;
    c.name = QStringLiteral("h");
    c.host = QStringLiteral("h.example");
    c.port = 8443;
    c.protocol = QStringLiteral("hysteria2");
    c.password = QString::fromUtf8("p\"w\\d\n\t\b\f\r\x01\x1f\x7f" "é中");
    c.encryption = QStringLiteral("none");
    c.transport = QStringLiteral("udp");
    c.security = QStringLiteral("tls");
    c.obfsType = QStringLiteral("Salamander");
    c.obfsPassword = QStringLiteral("Ob");
    // Entries are lower-cased but not trimmed: "H3" turns into "h3", while " h2" keeps its leading
    // blank in the expected text.
    c.alpn = {QStringLiteral("H3"), QStringLiteral(" h2")};
    c.allowInsecure = true;
    return c;
}

NodeConnection tuic() {
    NodeConnection c;
    c.name = QStringLiteral("t");
    c.host = QStringLiteral("t.example");
    c.port = 443;
    c.protocol = QStringLiteral("tuic");
    c.uuid = QStringLiteral("uid");
    c.password = QStringLiteral("pass");
    c.transport = QStringLiteral("udp");
    c.security = QStringLiteral("tls");
    c.congestionControl = QStringLiteral("BBR");
    c.udpRelayMode = QStringLiteral("native");
    return c;
}

// Fixed vectors: stored selections refer to nodes by these ids, so the bytes must never change.
TEST(NodeIdentityTest, FixedVectors) {
    struct Case {
        const char *label;
        NodeConnection connection;
        std::string text;
        const char *id;
    };
    // Position carries the meaning in these arrays, so an unset field has to keep its place as
    // null. The hysteria2 and tuic rows share one layout that starts with the protocol; the vless
    // row has its own field order and no protocol name.
    const Case cases[] = {
        {"vless", vless(),
         R"(["example.com",443,"abc-def","none","ws","tls","sni.example",null,"/Path",null,"chrome","PubKey","ab","/x",null])",
         "d4624e0d74c2e4df21714e3b420d5561cb96b74ce6446ac89381dadeadda34b7"},
        {"hysteria2 with escapes", hysteria2(),
         "[\"hysteria2\",\"h.example\",8443,\"\",\"p\\\"w\\\\d\\n\\t\\b\\f\\r\\u0001\\u001f\x7f" "é中\","
         "null,\"salamander\",\"Ob\",null,null,[\"h3\",\" h2\"],true]",
         "a738f546e5220d959c5a036a05b3beeb6698021cbe7ecd56459070d6220fa3e1"},
        {"tuic", tuic(), R"(["tuic","t.example",443,"uid","pass",null,null,null,"bbr","native",[],false])",
         "20064df48d3e8d8cf40e1af59eaeb90e2f10a4009f892d46da4a6efa7939c45e"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Compared beside the id because a differing text shows which field moved, while a
        // differing id only says that something did.
        EXPECT_EQ(nodeIdentityText(c.connection), c.text);
        EXPECT_EQ(NodeProfile(c.connection).id(), QLatin1String(c.id));
    }
}

// Each row changes a fresh connection and states whether the id has to survive. Differences that
// normalisation removes keep it, as do fields outside the identity: the name, the certificate pin
// for hysteria2, and alpn and allowInsecure for vless.
TEST(NodeIdentityTest, NormalisedFieldsKeepTheIdAndEveryConnectionFieldChangesIt) {
    using Change = std::function<void(NodeConnection &)>;
    struct Case {
        const char *label;
        // A function and not a value: both sides of the comparison are built anew, so a change
        // can't leak into the unchanged side or into another row.
        std::function<NodeConnection()> base;
        Change change;
        // False means the two connections must count as different nodes, for instance "/Path" and
        // "/path", since paths are compared with their case.
        bool sameId;
    };
    const Case cases[] = {
        {"vless host case and blanks", vless, [](auto &c) { c.host = QStringLiteral("example.com"); }, true},
        {"vless uuid case", vless, [](auto &c) { c.uuid = QStringLiteral("abc-DEF"); }, true},
        {"vless security case", vless, [](auto &c) { c.security = QStringLiteral("tls"); }, true},
        {"vless name", vless, [](auto &c) { c.name = QStringLiteral("Renamed"); }, true},
        {"vless protocol spelling", vless, [](auto &c) { c.protocol = QStringLiteral("VLESS"); }, true},
        {"vless alpn and insecure are not part of it", vless,
         [](auto &c) { c.alpn = {QStringLiteral("h2")}; c.allowInsecure = true; }, true},
        {"vless path case", vless, [](auto &c) { c.path = QStringLiteral("/path"); }, false},
        {"vless public key case", vless, [](auto &c) { c.publicKey = QStringLiteral("pubkey"); }, false},
        {"vless port", vless, [](auto &c) { c.port = 8443; }, false},
        {"vless encryption", vless, [](auto &c) { c.encryption = QString(); }, false},
        {"vless host header", vless, [](auto &c) { c.hostHeader = QStringLiteral("cdn.example"); }, false},
        {"vless flow", vless, [](auto &c) { c.flow = QStringLiteral("xtls-rprx-vision"); }, false},
        {"vless service name", vless, [](auto &c) { c.serviceName = QStringLiteral("grpc"); }, false},
        {"vless sni absent", vless, [](auto &c) { c.sni.reset(); }, false},
        {"hysteria2 as tuic", hysteria2, [](auto &c) { c.protocol = QStringLiteral("tuic"); }, false},
        {"hysteria2 password", hysteria2, [](auto &c) { c.password = QStringLiteral("other"); }, false},
        {"hysteria2 obfs password", hysteria2, [](auto &c) { c.obfsPassword = QStringLiteral("ob"); }, false},
        {"hysteria2 alpn case", hysteria2, [](auto &c) { c.alpn = {QStringLiteral("h3"), QStringLiteral(" H2")}; }, true},
        {"hysteria2 alpn blanks", hysteria2, [](auto &c) { c.alpn = {QStringLiteral("h3"), QStringLiteral("h2")}; }, false},
        {"hysteria2 insecure", hysteria2, [](auto &c) { c.allowInsecure = false; }, false},
        {"hysteria2 pin is kept out", hysteria2, [](auto &c) { c.certificatePin = QStringLiteral("ab:cd"); }, true},
        {"tuic congestion control case", tuic, [](auto &c) { c.congestionControl = QStringLiteral("bbr"); }, true},
        {"tuic relay mode", tuic, [](auto &c) { c.udpRelayMode = QStringLiteral("quic"); }, false},
        {"tuic uuid", tuic, [](auto &c) { c.uuid = QStringLiteral("other"); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        NodeConnection changed = c.base();
        c.change(changed);
        // Compares the outcome of the id comparison with the expected flag, so one assertion
        // serves rows that must match and rows that must differ.
        EXPECT_EQ(NodeProfile(changed).id() == NodeProfile(c.base()).id(), c.sameId);
    }
}

TEST(NodeProfileTest, ExitAndProbeFieldsNeverChangeTheId) {
    const NodeProfile profile(vless());
    // Designated initialisers name just the fields to replace. C++ wants them in the order the
    // struct declares them, so a new field has to be put in at its declared place.
    const NodeProfile learned = profile.copyWith({.exitCountryCode = QStringLiteral("DE"),
                                                  .exitIp = QStringLiteral("203.0.113.7"),
                                                  .exitCountryVerified = true,
                                                  .exitRegionUpdatedAt = Instant::fromMilliseconds(5),
                                                  .probeLatencyMs = 80,
                                                  .probeSuccessCount = 3,
                                                  .probeAttemptCount = 4,
                                                  .probeJitterMs = 9});
    EXPECT_EQ(learned.id(), profile.id());
    EXPECT_EQ(learned.exitCountryCode(), QStringLiteral("DE"));
    EXPECT_EQ(learned.probeAttemptCount(), 4);
}

// A field left out of the change keeps its old value, so learning a new exit address must not lose
// the latency measured earlier. Dropping the probe figures takes the explicit clearProbe flag.
TEST(NodeProfileTest, CopyWithKeepsOrClearsProbeFigures) {
    const NodeProfile probed = NodeProfile(vless()).copyWith({.exitCountryCode = QStringLiteral("DE"),
                                                              .probeLatencyMs = 80,
                                                              .probeSuccessCount = 3,
                                                              .probeAttemptCount = 4,
                                                              .probeJitterMs = 9});
    const NodeProfile kept = probed.copyWith({.exitIp = QStringLiteral("198.51.100.1")});
    EXPECT_EQ(kept.probeLatencyMs(), 80);
    EXPECT_EQ(kept.probeJitterMs(), 9);
    EXPECT_EQ(kept.probeSuccessCount(), 3);
    EXPECT_EQ(kept.exitCountryCode(), QStringLiteral("DE"));

    // Clearing and setting in one call: the old figures go, yet the attempt count given here still
    // applies. Attempts go from 4 to 2, successes from 3 to 0, and latency and jitter become
    // absent.
    const NodeProfile cleared = probed.copyWith({.probeAttemptCount = 2, .clearProbe = true});
    EXPECT_EQ(cleared.probeLatencyMs(), std::nullopt);
    EXPECT_EQ(cleared.probeJitterMs(), std::nullopt);
    EXPECT_EQ(cleared.probeSuccessCount(), 0);
    EXPECT_EQ(cleared.probeAttemptCount(), 2);
    EXPECT_EQ(cleared.exitCountryCode(), QStringLiteral("DE")) << "exit fields survive a cleared probe";
}

// Freshness ends at exactly 24 hours: one microsecond less needs no refresh, the full day does. A
// profile without a verification time is due at once, even when its verified flag is set.
TEST(NodeProfileTest, ExitRegionIsFreshForLessThanOneDay) {
    // A fixed instant, with `now` passed in by each row, keeps the boundary exact and independent
    // of the real clock.
    const Instant verifiedAt = Instant::fromMilliseconds(1'000'000'000);
    const NodeProfile verified = NodeProfile(vless()).copyWith(
        {.exitCountryCode = QStringLiteral("DE"), .exitCountryVerified = true, .exitRegionUpdatedAt = verifiedAt});
    struct Case {
        const char *label;
        NodeProfile profile;
        Instant now;
        bool refresh;
    };
    // In the future-stamp row the age is minus one hour, which is still below a day. A clock that
    // was set back therefore triggers no refresh.
    const Case cases[] = {
        {"never verified", NodeProfile(vless()), verifiedAt, true},
        {"23 hours later", verified, verifiedAt + 23h, false},
        {"one microsecond short of a day", verified, verifiedAt + 24h - 1us, false},
        {"24 hours later", verified, verifiedAt + 24h, true},
        {"stamp in the future", verified, verifiedAt - 1h, false},
        {"verified without a stamp",
         NodeProfile(vless()).copyWith({.exitCountryVerified = true}), verifiedAt, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.profile.shouldRefreshExitRegion(c.now), c.refresh);
    }
}

// Unlike the other fields, probeError is not carried over when the change leaves it out: any copy
// made without naming it drops the old error.
TEST(NodeInfoTest, CopyWithReplacesTheProbeErrorAndClearsProbeFigures) {
    NodeInfo info;
    info.name = QStringLiteral("Germany");
    info.latency = 70;
    info.probeJitterMs = 5;
    info.probeError = QStringLiteral("probe_timeout");
    info.probeSuccessCount = 2;

    // Names neither latency nor jitter, so 70 and 5 stay, while "probe_timeout" disappears
    // although nothing asked for a clear.
    const NodeInfo relinked = info.copyWith({.profile = NodeProfile(vless()), .exitCountryCode = QStringLiteral("DE")});
    EXPECT_EQ(relinked.probeError, std::nullopt);
    EXPECT_EQ(relinked.latency, 70);
    EXPECT_EQ(relinked.probeJitterMs, 5);
    EXPECT_TRUE(relinked.profile.has_value());
    EXPECT_EQ(relinked.exitCountryCode, QStringLiteral("DE"));
    EXPECT_EQ(relinked.name, QStringLiteral("Germany"));

    // Here clearProbe removes latency and jitter but leaves the success count at 2.
    // NodeProfile::copyWith differs: its clearProbe resets that count to 0.
    const NodeInfo cleared = info.copyWith({.stability = QStringLiteral("testing"), .clearProbe = true});
    EXPECT_EQ(cleared.latency, std::nullopt);
    EXPECT_EQ(cleared.probeJitterMs, std::nullopt);
    EXPECT_EQ(cleared.probeSuccessCount, 2);
    EXPECT_EQ(cleared.stability, QStringLiteral("testing"));
}

TEST(NodeSortTest, StoredNamesAndTheirDefault) {
    // Writes and reads back each of the three orders, so a stored choice comes back as the same
    // one.
    for (const NodeSort sort : {NodeSort::original, NodeSort::latencyAscending, NodeSort::latencyDescending}) {
        EXPECT_EQ(nodeSortFromName(nodeSortName(sort)), sort);
    }
    // Pins the literal spelling as well: the round trip above would still pass if writer and
    // reader were renamed together, but choices already stored would be lost.
    EXPECT_EQ(nodeSortName(NodeSort::latencyDescending), QStringLiteral("latencyDescending"));
    // Matching is case-sensitive. "LatencyAscending" differs from the stored name by its first
    // letter, so like an empty string it falls back to the original order.
    EXPECT_EQ(nodeSortFromName(QStringLiteral("LatencyAscending")), NodeSort::original);
    EXPECT_EQ(nodeSortFromName(QString()), NodeSort::original);
}

} // namespace
} // namespace tarvo::node
