// The application shell's connect road for real, in real time: Connect, Disconnect, a crashed
// core, node and mode switches, a lease that runs out and the program's exit, through the shell's
// own logic over the dev control server, the stand-in core on loopback nodes, the Linux stand-in
// proxy settings and the Linux host's network services.
#include "shell_road.hpp"

#include "control_server_client.hpp"

#include "platforms/registry/registry_access.hpp"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>

namespace tarvo::testing {
namespace {

using namespace std::chrono_literals;
using connection::ConnectionState;

class ShellRoadTest : public QtAppTest {
protected:
    void SetUp() override { ASSERT_EQ(road().problem(), QString()); }
    // A failed test prints what happened lately on its road and the notices it showed.
    void TearDown() override {
        if (HasFailure() && _road) {
            _road->events->print(stdout);
            std::printf("notices shown:\n%s\n", qPrintable(_road->shownNotices.join(u'\n')));
        }
    }

    // The road, made at first use with the options the test set before.
    ShellRoad &road() {
        if (!_road) {
            _road = std::make_unique<ShellRoad>(options);
        }
        return *_road;
    }

    // Signs in and waits for the account's node list with its lease.
    void signedIn() {
        road().signIn();
        ASSERT_TRUE(ShellRoad::waitFor([this] { return road().state()._authoritativeNodesLoaded; }));
        ASSERT_GE(road().indexOf(ShellRoad::kFirstNode), 0);
    }

    // Connects to `node` from the disconnected state.
    void connectTo(const QString &node) {
        auto &r = road();
        await(r.shell->context().connection.selectNode(r.indexOf(node)));
        r.press();
        ASSERT_EQ(r.shownState(), QStringLiteral("connected")) << r.shownNotices.join(u'\n').toStdString();
        ASSERT_TRUE(r.engineRunning());
        ASSERT_EQ(r.connectedNode(), node);
    }

    // The proxy settings point at the running connection's local port.
    void expectProxyOnTheConnection() {
        auto &r = road();
        const auto active = r.engine()->backend().activeConnection();
        ASSERT_TRUE(active);
        EXPECT_EQ(r.proxySetting("ProxyServer"), QStringLiteral("127.0.0.1:%1").arg(active->mixedPort()));
        EXPECT_TRUE(r.snapshotKept());
    }

    // The user's own settings are back, without a snapshot and without a core.
    void expectUserProxyBack() {
        auto &r = road();
        EXPECT_EQ(r.proxySetting("ProxyServer"), ShellRoad::kUserProxy);
        EXPECT_FALSE(r.snapshotKept());
        EXPECT_EQ(r.runningCores(), 0);
        EXPECT_FALSE(r.engineRunning());
    }

    // The notice of `key` has come up (maybe after the one on show has gone).
    void expectNotice(const QString &key) { expectNoticeText(road().shell->context().text(key)); }
    void expectNoticeText(const QString &text) {
        auto &r = road();
        EXPECT_TRUE(ShellRoad::waitFor([&] { return r.shownNotices.contains(text); }, 10s))
            << "expected: " << text.toStdString() << "\nshown:\n" << r.shownNotices.join(u'\n').toStdString();
    }

    // The shown states from `from` on, each change once.
    QStringList statesSince(qsizetype from) {
        QStringList states;
        for (const QString &name : road().tray->states.mid(from)) {
            if (states.isEmpty() || states.back() != name) {
                states.append(name);
            }
        }
        return states;
    }

    ShellRoad::Options options;

private:
    std::unique_ptr<ShellRoad> _road;
};

TEST_F(ShellRoadTest, ConnectsThroughTheShellCarriesTrafficAndDisconnectsRestoringTheProxy) {
    auto &r = road();
    ASSERT_FALSE(r.core->isInstalled());
    signedIn();
    const qsizetype before = r.tray->states.size();
    connectTo(ShellRoad::kFirstNode);

    // The press leased the node, asked the network region and installed the core first.
    ASSERT_TRUE(r.state()._lease);
    EXPECT_TRUE(r.state()._permittedNodeIds.contains(ShellRoad::kFirstNode));
    EXPECT_EQ(r.state()._connectedControlNodeId, ShellRoad::kFirstNode);
    EXPECT_FALSE(r.server->waitForLog(QStringLiteral("POST /api/v1/vpn/lease -> (200)")).isEmpty());
    EXPECT_FALSE(r.server->waitForLog(QStringLiteral("GET /api/v1/network/region -> (200)")).isEmpty());
    EXPECT_TRUE(r.core->isInstalled());
    expectProxyOnTheConnection();
    EXPECT_TRUE(r.fetchThroughConnection());
    EXPECT_EQ(r.runningCores(), 1);

    r.press();
    EXPECT_EQ(r.shownState(), QStringLiteral("disconnected"));
    expectUserProxyBack();
    ShellRoad::settle(300ms); // the engine's own reports of the stop come later
    EXPECT_EQ(statesSince(before),
              (QStringList{QStringLiteral("connecting"), QStringLiteral("connected"), QStringLiteral("disconnecting"),
                           QStringLiteral("disconnected")}));
    EXPECT_FALSE(r.state()._lease);
    EXPECT_TRUE(r.shownNotices.isEmpty()) << r.shownNotices.join(u'\n').toStdString();
}

TEST_F(ShellRoadTest, AKilledCoreReconnectsButACrashDuringDisconnectIsLeftAlone) {
    auto &r = road();
    signedIn();
    connectTo(ShellRoad::kFirstNode);
    const qsizetype before = r.tray->states.size();

    ASSERT_TRUE(r.killCore());
    ASSERT_TRUE(ShellRoad::waitFor([&r] { return r.state()._recoveringConnection; }));
    EXPECT_EQ(r.shownState(), QStringLiteral("connecting"));
    ASSERT_TRUE(ShellRoad::waitFor([&r] { return r.shownState() == QStringLiteral("connected"); }, 30s));
    EXPECT_FALSE(r.state()._recoveringConnection);
    EXPECT_TRUE(r.engineRunning());
    EXPECT_EQ(r.connectedNode(), ShellRoad::kFirstNode);
    EXPECT_TRUE(r.fetchThroughConnection());
    expectProxyOnTheConnection();
    EXPECT_EQ(statesSince(before), (QStringList{QStringLiteral("connecting"), QStringLiteral("connected")}));
    expectNoticeText(r.shell->context().connection.errorText(
        std::make_exception_ptr(ConnectionAdvice(ConnectionAction::reconnecting))));

    // The core dies as the user disconnects: the drop is the one the user asked for.
    const qsizetype noticesBefore = r.shownNotices.size();
    ASSERT_TRUE(r.killCore());
    r.press();
    EXPECT_EQ(r.shownState(), QStringLiteral("disconnected"));
    ShellRoad::settle(1500ms);
    EXPECT_EQ(r.shownState(), QStringLiteral("disconnected"));
    EXPECT_FALSE(r.state()._recoveringConnection);
    EXPECT_EQ(r.shownNotices.size(), noticesBefore) << r.shownNotices.join(u'\n').toStdString();
    expectUserProxyBack();
}

TEST_F(ShellRoadTest, SwitchesNodesUnderTrafficAndRollsBackFromARefusingNode) {
    auto &r = road();
    signedIn();
    connectTo(ShellRoad::kFirstNode);

    // Requests go through the connection all the while the node changes.
    struct Traffic {
        int carried = 0;
        int failed = 0;
        bool stop = false;
        bool ended = false;
    };
    const auto traffic = std::make_shared<Traffic>();
    [](ShellRoad &road, std::shared_ptr<Traffic> t) -> QCoro::Task<void> {
        while (!t->stop) {
            auto fetching = road.fetch();
            if (co_await fetching) {
                ++t->carried;
            } else {
                ++t->failed; // between two cores: the next request a little later
                auto pausing = sleep(road.clock, 20ms);
                co_await pausing;
            }
        }
        t->ended = true;
    }(r, traffic);
    ASSERT_TRUE(ShellRoad::waitFor([&] { return traffic->carried >= 3; }));
    EXPECT_TRUE(r.connectNode(ShellRoad::kSecondNode));
    const int carriedAtSwitch = traffic->carried;
    ASSERT_TRUE(ShellRoad::waitFor([&] { return traffic->carried >= carriedAtSwitch + 3; }));
    traffic->stop = true;
    ASSERT_TRUE(ShellRoad::waitFor([&] { return traffic->ended; }));
    EXPECT_EQ(r.shownState(), QStringLiteral("connected"));
    EXPECT_EQ(r.connectedNode(), ShellRoad::kSecondNode);
    EXPECT_EQ(r.state()._connectedControlNodeId, ShellRoad::kSecondNode);
    EXPECT_EQ(r.shell->selectedIndex(), r.indexOf(ShellRoad::kSecondNode));
    EXPECT_EQ(r.runningCores(), 1);
    expectProxyOnTheConnection();

    // The core cannot use the refusing node: the switch rolls back to the running node, and the
    // engine's advice says what to do.
    EXPECT_FALSE(r.connectNode(ShellRoad::kRefusingNode));
    EXPECT_EQ(r.shownState(), QStringLiteral("connected"));
    EXPECT_EQ(r.connectedNode(), ShellRoad::kSecondNode);
    EXPECT_EQ(r.state()._connectedControlNodeId, ShellRoad::kSecondNode);
    EXPECT_EQ(r.shell->selectedIndex(), r.indexOf(ShellRoad::kSecondNode));
    expectNoticeText(r.shell->context().connection.errorText(
        std::make_exception_ptr(ConnectionAdvice(ConnectionAction::chooseLine))));
    EXPECT_TRUE(r.fetchThroughConnection());
    EXPECT_EQ(r.runningCores(), 1);
    expectProxyOnTheConnection();
}

TEST_F(ShellRoadTest, SwitchesTheRouteModeOnTheCoreAndRestoresTheProxyWhenTunFails) {
    auto &r = road();
    signedIn();
    connectTo(ShellRoad::kFirstNode);
    const auto engine = r.engine();
    const auto first = engine->backend().activeConnection();

    await(r.shell->context().modes.setRouteMode(connection::ConnectionRouteMode::global), 15s);
    EXPECT_EQ(r.state()._routeMode, connection::ConnectionRouteMode::global);
    EXPECT_EQ(r.shownState(), QStringLiteral("connected"));
    const auto active = engine->backend().activeConnection();
    ASSERT_TRUE(active);
    EXPECT_EQ(active->routeMode(), connection::ConnectionRouteMode::global);
    EXPECT_EQ(active->apiPort(), first->apiPort()); // the same core, switched over its control API
    QFile config(active->configPath());
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    const auto secret =
        nlohmann::json::parse(config.readAll().toStdString())["experimental"]["clash_api"]["secret"].get<std::string>();
    http::HttpRequest asking;
    asking.url = QUrl(QStringLiteral("http://127.0.0.1:%1/configs").arg(active->apiPort()));
    asking.headers = {{"Authorization", "Bearer " + QByteArray::fromStdString(secret)}};
    asking.proxy = http::ProxyRoute::direct();
    EXPECT_EQ(await(r.clients->create()->send(asking), 10s).body, R"({"mode":"Global"})");
    EXPECT_TRUE(r.fetchThroughConnection());

    // Outside a network namespace of its own the stand-in core brings no TUN adapter up: the
    // switch fails for real and the system-proxy connection comes back.
    EXPECT_FALSE(await(r.shell->context().modes.changeTrafficMode(true), 30s));
    EXPECT_EQ(r.shownState(), QStringLiteral("connected"));
    EXPECT_EQ(r.state()._trafficMode, connection::ConnectionTrafficMode::systemProxy);
    expectNotice(QStringLiteral("network_proxy_restored"));
    EXPECT_TRUE(r.engineRunning());
    EXPECT_TRUE(r.fetchThroughConnection());
    expectProxyOnTheConnection();
}

// A lease of seconds, so that its grace ends during the test.
class ShortLeaseRoadTest : public ShellRoadTest {
protected:
    ShortLeaseRoadTest() {
        options.lease = 3s;
        options.leaseGrace = 2s;
    }
};

TEST_F(ShortLeaseRoadTest, EndsSilentlyAtItsGraceEndAndTheNextConnectLeasesAnew) {
    auto &r = road();
    signedIn();
    connectTo(ShellRoad::kFirstNode);
    const auto leaseId = r.state()._lease->leaseId;
    // The server stops renewing: every renewal fails.
    ControlServerClient admin(*r.server);
    ASSERT_EQ(await(admin.call("POST", QStringLiteral("/_dev/faults"),
                               json::Json{{"route", "/api/v1/vpn/lease/renew"}, {"kind", "status"}, {"times", 50}}))
                  .status,
              201);

    ASSERT_TRUE(ShellRoad::waitFor([&r] { return r.shownState() == QStringLiteral("disconnected"); }, 20s))
        << r.server->log().toStdString();
    EXPECT_TRUE(r.shownNotices.isEmpty()) << r.shownNotices.join(u'\n').toStdString();
    EXPECT_FALSE(r.state()._recoveringConnection);
    expectUserProxyBack();

    connectTo(ShellRoad::kFirstNode);
    ASSERT_TRUE(r.state()._lease);
    EXPECT_NE(r.state()._lease->leaseId, leaseId);
    EXPECT_TRUE(r.fetchThroughConnection());
}

// In a network namespace of the test's own (in_network_namespace.sh lays it out) the stand-in core
// brings its TUN adapter up for real, and the exit check asks the namespace's stand-in for an
// internet address, which the adapter's routes carry.
class TunRoadInNamespaceTest : public ShellRoadTest {
protected:
    void SetUp() override {
        const QString echo = qEnvironmentVariable("TARVO_NAMESPACE_ECHO_ADDRESS");
        if (echo.isEmpty()) {
            GTEST_SKIP() << "runs only through in_network_namespace.sh";
        }
        options.echoHost = echo;
        options.tun = {};
        qputenv("TARVO_STAND_IN_TUN_INTERFACE", "1");
        ShellRoadTest::SetUp();
    }
    void TearDown() override { qunsetenv("TARVO_STAND_IN_TUN_INTERFACE"); }

    static bool adapterExists() { return QFileInfo::exists(QStringLiteral("/sys/class/net/tarvo")); }
};

TEST_F(TunRoadInNamespaceTest, SwitchesARunningConnectionToTunAndRestoresTheProxyAtTheDisconnect) {
    auto &r = road();
    signedIn();
    connectTo(ShellRoad::kFirstNode);
    ASSERT_FALSE(adapterExists());

    ASSERT_TRUE(await(r.shell->context().modes.changeTrafficMode(true), 60s)) << r.shownNotices.join(u'\n').toStdString();
    EXPECT_EQ(r.shownState(), QStringLiteral("connected"));
    EXPECT_EQ(r.state()._trafficMode, connection::ConnectionTrafficMode::tun);
    ASSERT_TRUE(r.engine()->backend().activeConnection());
    EXPECT_EQ(r.engine()->backend().activeConnection()->trafficMode(), connection::ConnectionTrafficMode::tun);
    EXPECT_TRUE(adapterExists());
    EXPECT_EQ(r.runningCores(), 1);
    EXPECT_TRUE(r.fetchThroughConnection());

    r.press();
    EXPECT_EQ(r.shownState(), QStringLiteral("disconnected"));
    EXPECT_TRUE(ShellRoad::waitFor([] { return !adapterExists(); }));
    expectUserProxyBack();
}

TEST_F(ShellRoadTest, ExitWhileConnectedStopsTheEngineAndRestoresTheProxyBeforeTheHostEnds) {
    auto &r = road();
    signedIn();
    connectTo(ShellRoad::kFirstNode);
    r.requestExit();
    // The host ends once the request is answered: by then nothing of the connection is left.
    expectUserProxyBack();
    ShellRoad::settle(500ms);
    EXPECT_EQ(r.shownState(), QStringLiteral("disconnected"));
    EXPECT_FALSE(r.state()._recoveringConnection);
    EXPECT_TRUE(r.shownNotices.isEmpty()) << r.shownNotices.join(u'\n').toStdString();
    r.endShell();
    expectUserProxyBack();
}

// The program ends while a connect waits for the server's answer on the client's network region:
// the answer comes after the shell has gone, the connect ends without touching it, and no core
// is left.
TEST_F(ShellRoadTest, AConnectWaitingForTheRegionWhenTheShellEndsLeavesNothingBehind) {
    auto &r = road();
    signedIn();
    ControlServerClient admin(*r.server);
    ASSERT_EQ(await(admin.call("POST", QStringLiteral("/_dev/faults"),
                               json::Json{{"route", "/api/v1/network/region"},
                                          {"kind", "slow"},
                                          {"delayMs", 1500},
                                          {"times", 1}}))
                  .status,
              201);
    auto pressing = r.shell->context().connection.pressConnection();
    ASSERT_EQ(r.server->logCount(QStringLiteral("/api/v1/network/region"), 1), 1) << r.server->log().toStdString();
    r.endShell();
    try {
        await(std::move(pressing));
    } catch (const std::exception &) {
        // A connect the shell's end cut off may end as cancelled.
    }
    ShellRoad::settle(2s);
    expectUserProxyBack();
}

} // namespace
} // namespace tarvo::testing
