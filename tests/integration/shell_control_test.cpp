// The shell's control session against the dev control server over HTTPS on loopback: the real
// control client, a scripted gate that signs in and registers this computer for real, and the
// shell's timers on a fake clock that starts at the real time.
#include "control/official_control_server.hpp"
#include "control_server_client.hpp"
#include "demo_data.hpp"
#include "dev_client_settings.hpp"
#include "dev_control_server_process.hpp"
#include "shell_test_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace tarvo::testing {
namespace {

using connection::ConnectionState;
using json::Json;
using std::chrono::seconds;

class ShellControlIntegrationTest : public ShellTest {
protected:
    ShellControlIntegrationTest() : _admin(_server) {
        client = control::ControlApiClient::create(
            QUrl(kDevServerTls ? control::officialControlBaseUrl() : _server.url()),
            control::ControlApiClient::Services::standard());
        fakes.clock.setWallTime(realNow());
    }

    static Instant realNow() {
        return Instant::fromMicroseconds(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
    }
    ~ShellControlIntegrationTest() override { shell.reset(); }

    static DevControlServerProcess::Options serverOptions() {
        DevControlServerProcess::Options options;
        options.tls = kDevServerTls;
        return options;
    }

    // The gate's part: a real sign-in and device registration, handed over as the session.
    control::ControlSession signIn(const QString &computer) {
        const auto login = await(client->login(QString::fromLatin1(kMember), QString::fromLatin1(kMemberPassword)));
        control::ControlDeviceRegistration registration;
        registration.clientIdentifier = computer;
        registration.name = QStringLiteral("Test PC");
        registration.platform = QStringLiteral("windows");
        registration.systemVersion = QStringLiteral("Windows 11");
        registration.appVersion = QStringLiteral("1.6.0");
        registration.model = QStringLiteral("Desktop");
        const auto device = await(client->registerDevice(login.accessToken, registration));
        EXPECT_EQ(await(client->bindDeviceSession(login.accessToken, device.deviceToken)).name, QStringLiteral("Test PC"));
        auto shown = session(login.user.id, login.accessToken, device.deviceToken);
        shown.user = login.user;
        shown.logout = [this, access = login.accessToken]() -> QCoro::Task<void> {
            ++logouts;
            auto ending = client->logout(access);
            co_await ending;
        };
        return shown;
    }

    bool waitFor(const std::function<bool()> &done) { return spinUntil(done, std::chrono::seconds(15)); }

    void addFault(Json fault) {
        ASSERT_EQ(await(_admin.call("POST", QStringLiteral("/_dev/faults"), std::move(fault))).status, 201);
    }

    [[nodiscard]] QString server() const { return client->baseUri().toString(); }

    DevControlServerProcess _server{serverOptions()};
    DevClientSettings _settings{_server};
    ControlServerClient _admin;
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
    struct Case {
        const char *kind;
        bool signsOut;
    };
    const Case cases[] = {{"status", false},        {"slow", false},          {"malformed_json", false},
                          {"drop", false},          {"revoked_device", true}, {"unauthorized", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        logouts = 0;
        // One computer: the account has a single free slot, which a revoked device gives back.
        start(signIn(QStringLiteral("shell-fault-pc")));
        ASSERT_TRUE(waitFor([this] { return state()._authoritativeNodesLoaded; }));
        Json fault{{"route", "/api/v1/vpn/nodes"}, {"kind", c.kind}, {"times", 1}};
        if (std::string(c.kind) == "slow") {
            fault["delayMs"] = 1500;
        }
        addFault(fault);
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

} // namespace
} // namespace tarvo::testing
