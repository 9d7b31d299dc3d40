// The shell's control session against the dev control server over HTTPS on loopback: the real
// control client, a scripted gate that signs in and registers this computer for real, and the
// shell's timers on a fake clock that starts at the real time.
#include "shell_dev_server_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace tarvo::testing {
namespace {

using connection::ConnectionState;
using json::Json;
using std::chrono::seconds;

// Each kind of server fault, and whether it signs the user out when a control route shows it.
struct FaultCase {
    const char *kind;
    bool signsOut;
};
constexpr FaultCase kFaultCases[] = {{"status", false},        {"slow", false},          {"malformed_json", false},
                                     {"drop", false},          {"revoked_device", true}, {"unauthorized", true}};

class ShellControlIntegrationTest : public ShellDevServerTest {
protected:
    // Signs in, waits for the account's list and sets the fake clock to the server's time, by
    // which it dates leases; whether the list came.
    bool startReadyForALease(const QString &computer) {
        logouts = 0;
        start(signIn(computer));
        const bool listed = waitFor([this] { return state()._authoritativeNodesLoaded; });
        fakes.clock.setWallTime(realNow());
        return listed;
    }

    // One fault of `kind` for the next request on `route`; a slow answer comes after 1.5 s.
    void addFault(const QByteArray &route, const char *kind) {
        Json fault{{"route", route.toStdString()}, {"kind", kind}, {"times", 1}};
        if (std::string(kind) == "slow") {
            fault["delayMs"] = 1500;
        }
        ASSERT_EQ(await(_admin.call("POST", QStringLiteral("/_dev/faults"), std::move(fault))).status, 201);
    }
};

TEST_F(ShellControlIntegrationTest, SignedOutThePublicDirectoryIsShownAndStored) {
    start();
    ASSERT_TRUE(waitFor([this] { return shell->nodeCount() == 3; }));
    EXPECT_EQ(state()._nodes[0].controlNodeId, QStringLiteral("node-fra-1"));
    EXPECT_EQ(state()._nodes[0].address, QStringLiteral("VLESS"));
    EXPECT_FALSE(state()._nodes[0].profile);
    ASSERT_TRUE(waitFor([this] { return fakes.store->records.contains(QStringLiteral("control_public_directory_v1")); }));
    const QString record = fakes.store->records.value(QStringLiteral("control_public_directory_v1"));
    EXPECT_TRUE(record.contains(u"node-ams-1"));
    EXPECT_TRUE(record.contains(server()));
}

TEST_F(ShellControlIntegrationTest, TheHomeIsSimpleWithTheOrdinaryNameUnlessTheAccountIsSpecial) {
    struct Case {
        const char *account; // none: signed out
        const char *password;
        bool simple;
        std::optional<QString> name; // of the selected (first) card: Frankfurt exits in Germany
    };
    const Case cases[] = {
        {nullptr, nullptr, true, QStringLiteral("Германия")},
        {"fleet", "fleet-pass", true, QStringLiteral("Германия")},
        {kFree, kFreePassword, true, std::nullopt}, // unpaid: no list
        {kMember, kMemberPassword, false, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.account ? c.account : "signed out");
        shell.reset();
        if (c.account == nullptr) {
            start();
            ASSERT_TRUE(waitFor([this] { return shell->nodeCount() == 3; }));
        } else {
            start(signIn(QStringLiteral("shell-home-") + QString::fromLatin1(c.account), c.account, c.password));
            // The account's list, or for the unpaid account the end of the poll that was refused it.
            const bool listed = c.name.has_value() || !c.simple;
            ASSERT_TRUE(waitFor([&] {
                return listed ? state()._authoritativeNodesLoaded
                              : state()._startupComplete && !state()._controlPollInFlight;
            }));
            settle();
        }
        const auto home = shell->homePageInputs();
        EXPECT_EQ(home.simpleView, c.simple);
        EXPECT_EQ(home.simpleNodeName, c.name);
    }
}

TEST_F(ShellControlIntegrationTest, ASignInShowsTheCachedAccountDirectoryThenThePollsList) {
    start();
    ASSERT_TRUE(waitFor([this] { return shell->nodeCount() == 3; }));
    const auto shown = signIn(QStringLiteral("shell-cache-pc"));
    await(context().held().records.saveDirectory(
        server(), shown.user.id, {{QStringLiteral("cached-1"), QStringLiteral("Cached"), QStringLiteral("vless"), std::nullopt}}));
    shell->setInputs(inputs(shown));
    EXPECT_EQ(shell->nodeCount(), 1); // the cached list at once
    EXPECT_EQ(state()._nodes[0].controlNodeId, QStringLiteral("cached-1"));
    ASSERT_TRUE(waitFor([this] { return state()._authoritativeNodesLoaded; }));
    EXPECT_EQ(shell->nodeCount(), 3);
    EXPECT_TRUE(shell->signedIn());
}

TEST_F(ShellControlIntegrationTest, ANodeRemovedOnTheServerStopsTheConnectionOnItAtTheNextPoll) {
    start(signIn(QStringLiteral("shell-removal-pc")));
    ASSERT_TRUE(waitFor([this] { return state()._authoritativeNodesLoaded && shell->nodeCount() == 3; }));
    showConnected(QStringLiteral("node-fra-1"));
    tick();
    ASSERT_TRUE(waitFor([this] { return !state()._controlPollInFlight; }));
    EXPECT_EQ(state()._connectionState, ConnectionState::connected); // still listed
    ASSERT_EQ(await(_admin.call("DELETE", QStringLiteral("/_dev/nodes/node-fra-1"))).status, 200);
    tick();
    ASSERT_TRUE(waitFor([this] { return state()._connectionState == ConnectionState::disconnected; }));
    EXPECT_EQ(shell->nodeCount(), 2);
    EXPECT_GE(fakes.engineLog->stops, 1);
}

TEST_F(ShellControlIntegrationTest, ALeaseIsAcquiredAndRenewedOverTwoTimerSteps) {
    start(signIn(QStringLiteral("shell-lease-pc")));
    ASSERT_TRUE(waitFor([this] { return state()._authoritativeNodesLoaded; }));
    fakes.clock.setWallTime(realNow()); // the server dates the lease by its own clock
    await(context().control.refreshControlNodes());
    ASSERT_TRUE(state()._lease);
    EXPECT_EQ(state()._permittedNodeIds.size(), 3);
    ASSERT_TRUE(state()._nodes[0].profile); // the cards now carry the share links' profiles
    EXPECT_EQ(state()._nodes[1].profile->protocol(), QStringLiteral("hysteria2"));
    showConnected(state()._nodes[0].controlNodeId.value());
    state()._controlPollTimer.reset(); // only renewals go out
    context().control.startLeaseRenewal();
    for (int step = 0; step < 2; ++step) {
        const auto before = state()._lease;
        // Half of the lease's 10 minutes, then half of what is left, with room for the seconds the
        // server's clock ran on meanwhile.
        fakes.clock.advance(seconds(360));
        ASSERT_TRUE(waitFor([&] { return state()._lease != before; })) << step;
        EXPECT_EQ(state()._lease->leaseId, before->leaseId);
        EXPECT_GT(*state()._lease->expiresAt, *before->expiresAt);
    }
    EXPECT_EQ(state()._connectionState, ConnectionState::connected);
}

TEST_F(ShellControlIntegrationTest, ServerFaultsOnThePollSignOutOnlyForARevokedOrUnauthorisedDevice) {
    for (const FaultCase &c : kFaultCases) {
        SCOPED_TRACE(c.kind);
        logouts = 0;
        // One computer: the account has a single free slot, which a revoked device gives back.
        start(signIn(QStringLiteral("shell-fault-pc")));
        ASSERT_TRUE(waitFor([this] { return state()._authoritativeNodesLoaded; }));
        addFault(QByteArrayLiteral("/api/v1/vpn/nodes"), c.kind);
        state()._authoritativeNodesLoaded = false;
        tick();
        ASSERT_TRUE(waitFor([this] { return !state()._controlPollInFlight; }));
        EXPECT_EQ(logouts, c.signsOut ? 1 : 0);
        EXPECT_EQ(state()._loggingOut, c.signsOut);
        if (!c.signsOut) {
            // Polling goes on: the next tick brings the list again.
            tick();
            ASSERT_TRUE(waitFor([this] { return state()._authoritativeNodesLoaded; }));
        }
        shell.reset();
    }
}

TEST_F(ShellControlIntegrationTest, ServerFaultsOnTheRenewalSignOutOnlyForARevokedOrUnauthorisedDevice) {
    for (const FaultCase &c : kFaultCases) {
        SCOPED_TRACE(c.kind);
        ASSERT_TRUE(startReadyForALease(QStringLiteral("shell-renewal-fault-pc")));
        await(context().control.refreshControlNodes());
        ASSERT_TRUE(state()._lease);
        showConnected(state()._nodes[0].controlNodeId.value());
        state()._controlPollTimer.reset(); // only the renewal goes out
        addFault(QByteArrayLiteral("/api/v1/vpn/lease/renew"), c.kind);
        await(context().control.renewControlLease(), std::chrono::seconds(15));
        settle();
        EXPECT_EQ(logouts, c.signsOut ? 1 : 0);
        EXPECT_EQ(state()._connectionState == ConnectionState::connected, !c.signsOut);
        EXPECT_EQ(static_cast<bool>(state()._lease), !c.signsOut); // a failure before the grace end keeps it
        shell.reset();
    }
}

TEST_F(ShellControlIntegrationTest, ServerFaultsOnTheLeaseFailTheAcquisitionAndSignNobodyOut) {
    for (const FaultCase &c : kFaultCases) {
        SCOPED_TRACE(c.kind);
        ASSERT_TRUE(startReadyForALease(QStringLiteral("shell-lease-fault-pc")));
        state()._controlPollTimer.reset(); // only the lease request goes out
        addFault(QByteArrayLiteral("/api/v1/vpn/lease"), c.kind);
        const bool slow = std::string(c.kind) == "slow";
        if (slow) {
            await(context().control.refreshControlNodes(), std::chrono::seconds(15));
        } else {
            EXPECT_ANY_THROW(await(context().control.refreshControlNodes(), std::chrono::seconds(15)));
        }
        settle();
        EXPECT_EQ(static_cast<bool>(state()._lease), slow);
        EXPECT_EQ(logouts, 0);
        EXPECT_FALSE(state()._loggingOut);
        shell.reset();
    }
}

} // namespace
} // namespace tarvo::testing
