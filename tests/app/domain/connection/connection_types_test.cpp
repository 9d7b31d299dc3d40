/*
 * Checks plain value code of the connection domain, with no running connection: the choice of
 * nodes to try in a recovery, the names of the connection enums, the cancelled advice and the copy
 * functions of ConnectionPreparation. The tests build their inputs in place and share no state.
 * The copy test chains its steps, each starting from the result of the one before, so a value lost
 * early shows up in the later checks.
 */
#include "domain/connection/connection_modes.hpp"
#include "domain/connection/connection_preparation.hpp"
#include "domain/connection/recovery_candidates.hpp"
#include "base/errors/connection_exception.hpp"

#include <gtest/gtest.h>

namespace tarvo::connection {
namespace {

std::optional<QString> text(const char *value) { return QString::fromUtf8(value); }

TEST(RecoveryCandidatesTest, NodeFirstThenOneAlternativeOfTheExitCountry) {
    // The order matters, as the alternative is the first other entry whose country matches. ru-1
    // carries a lower-case code, so it is found for RU only if letter case is ignored on this side
    // too.
    const std::vector<RecoveryCandidate> candidates = {
        {text("DE"), QStringLiteral("de-1")},
        {std::nullopt, QStringLiteral("none-1")},
        {text("ru"), QStringLiteral("ru-1")},
        {text("RU"), QStringLiteral("ru-2")},
        {text("RU"), QStringLiteral("ru-3")},
    };
    struct Case {
        const char *label;
        QString nodeId;
        std::optional<QString> exitCountry;
        QStringList expected;
    };
    // ru-9 is not among the candidates, so the result is empty although three RU nodes exist. For
    // ru-2 the code is trimmed and matched without regard to case, which gives ru-2 and then ru-1;
    // ru-3 is left out because one alternative is the limit. A code that is not two letters long
    // adds no alternative but still keeps the node itself.
    const Case cases[] = {
        {"node not permitted", QStringLiteral("ru-9"), text("RU"), {}},
        {"code with blanks and lower case", QStringLiteral("ru-2"), text(" ru "), {"ru-2", "ru-1"}},
        {"the node itself is never its alternative", QStringLiteral("ru-1"), text("RU"), {"ru-1", "ru-2"}},
        {"one-letter code", QStringLiteral("ru-1"), text("R"), {"ru-1"}},
        {"three-letter code", QStringLiteral("ru-1"), text("RUS"), {"ru-1"}},
        {"no code", QStringLiteral("ru-1"), std::nullopt, {"ru-1"}},
        {"no other node of the country", QStringLiteral("de-1"), text("DE"), {"de-1"}},
        {"a node without country never matches", QStringLiteral("none-1"), text("FR"), {"none-1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(recoveryCandidates(c.nodeId, c.exitCountry, candidates), c.expected);
    }
}

TEST(ConnectionModesTest, MemberNamesTextFormsAndCoreVocabulary) {
    EXPECT_EQ(connectionStateName(ConnectionState::disconnecting), QStringLiteral("disconnecting"));
    EXPECT_EQ(connectionStateFromName(QStringLiteral("connected")), ConnectionState::connected);
    // The text form puts the enum's name before the member, while the FromName functions take the
    // bare member name. Those for route and traffic modes match letter case exactly, so "Global"
    // and "TUN" give nullopt.
    EXPECT_EQ(connectionStateText(ConnectionState::connecting), QStringLiteral("ConnectionState.connecting"));
    EXPECT_EQ(routeModeText(ConnectionRouteMode::global), QStringLiteral("ConnectionRouteMode.global"));
    EXPECT_EQ(routeModeFromName(QStringLiteral("smart")), ConnectionRouteMode::smart);
    EXPECT_EQ(routeModeFromName(QStringLiteral("Global")), std::nullopt);
    // The core has its own words for the route modes: smart becomes "Rule", and global gains a
    // capital.
    EXPECT_EQ(routeModeCoreName(ConnectionRouteMode::global), QStringLiteral("Global"));
    EXPECT_EQ(routeModeCoreName(ConnectionRouteMode::smart), QStringLiteral("Rule"));
    EXPECT_EQ(trafficModeText(ConnectionTrafficMode::systemProxy), QStringLiteral("ConnectionTrafficMode.systemProxy"));
    EXPECT_EQ(trafficModeFromName(QStringLiteral("tun")), ConnectionTrafficMode::tun);
    EXPECT_EQ(trafficModeFromName(QStringLiteral("TUN")), std::nullopt);
    EXPECT_EQ(connectionActionText(ConnectionAction::chooseLine), QStringLiteral("ConnectionAction.chooseLine"));
    EXPECT_EQ(connectionActionFromName(QStringLiteral("disconnectNamedVpn")), ConnectionAction::disconnectNamedVpn);
    EXPECT_EQ(connectionActionFromName(QStringLiteral("unknown")), std::nullopt);
}

TEST(ConnectionAdviceTest, CancellationIsAnAdviceWithItsOwnTextForm) {
    const ConnectionCancelled cancelled;
    // Read through a base reference, so code that handles any ConnectionAdvice sees these values
    // for a cancellation too.
    const ConnectionAdvice &advice = cancelled;
    EXPECT_EQ(advice.action(), ConnectionAction::cancelled);
    EXPECT_EQ(advice.message(), QStringLiteral("connection_advice"));
    EXPECT_EQ(advice.text(), QStringLiteral("连接操作已取消。"));
    EXPECT_TRUE(advice.name().isEmpty());
    EXPECT_THROW(throw ConnectionCancelled(), ConnectionAdvice);
}

TEST(ConnectionPreparationTest, CopiesKeepWhatTheyDoNotReplace) {
    node::NodeConnection connection;
    connection.host = QStringLiteral("node.example");
    connection.port = 443;
    connection.protocol = QStringLiteral("vless");
    connection.uuid = QStringLiteral("id");
    const ConnectionPreparation prepared(QStringLiteral("/c.json"), QStringLiteral("/core"), QStringLiteral("/log"),
                                         1000, 1001, node::NodeProfile(connection), ConnectionRouteMode::smart,
                                         ConnectionTrafficMode::tun, std::nullopt, QStringLiteral("RU"));
    const control::NativeLeaseGuard guard{QStringLiteral("https://control.example/"), QStringLiteral("device"),
                                          QStringLiteral("lease-1"), QStringLiteral("node-1"),
                                          Instant::fromMilliseconds(1000), Instant::fromMilliseconds(2000)};
    const ConnectionPreparation guarded = prepared.withNativeLeaseGuard(guard);
    EXPECT_EQ(guarded.nativeLeaseGuard(), guard);
    EXPECT_EQ(guarded.routeMode(), ConnectionRouteMode::smart);

    // Starts from the guarded copy, so the checks below also show that the guard survives a change
    // of ports.
    const ConnectionPreparation ported = guarded.withPorts(2000, 2001);
    EXPECT_EQ(ported.mixedPort(), 2000);
    EXPECT_EQ(ported.apiPort(), 2001);
    EXPECT_EQ(ported.routeMode(), ConnectionRouteMode::smart);
    EXPECT_EQ(ported.trafficMode(), ConnectionTrafficMode::tun);
    EXPECT_EQ(ported.clientCountryCode(), QStringLiteral("RU"));
    EXPECT_EQ(ported.nativeLeaseGuard(), guard);

    const ConnectionPreparation global = ported.withRouteMode(ConnectionRouteMode::global);
    EXPECT_EQ(global.routeMode(), ConnectionRouteMode::global);
    EXPECT_EQ(global.mixedPort(), 2000);
    EXPECT_EQ(global.apiPort(), 2001);
    EXPECT_EQ(global.configPath(), QStringLiteral("/c.json"));
    EXPECT_EQ(global.nativeLeaseGuard(), guard);
    // Compared by id, which shows that the profile passed through all three copies.
    EXPECT_EQ(global.profile().id(), prepared.profile().id());
    EXPECT_EQ(prepared.mixedPort(), 1000) << "the original is unchanged";
}

} // namespace
} // namespace tarvo::connection
