// The road for real in a network namespace of the test's own (in_network_namespace.sh lays it
// out): the stand-in core brings its TUN adapter "tarvo" up with the two half-default routes, and
// the Linux stand-in host's own services answer the backend from the kernel's tables, so the
// readiness waits, the restart, the teardown and the listener and guard questions run for real.
// The exit checks fetch the probe address's trace, which the namespace routes over the adapter
// like the internet and maps onto the loopback echo server. The core's own start runs in real
// time; the backend's timers run on the fake clock, and where a host wait must run out its length
// is made short.

#include "linux_host_side.hpp"
#include "system_proxy_road.hpp"

#include "base/errors/connection_exception.hpp"
#include "platforms/registry/registry_access.hpp"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace tarvo::platforms {
namespace {

using namespace std::chrono_literals;
using connection::ConnectionPreparation;
using connection::ConnectionRouteMode;
using connection::ConnectionTrafficMode;
using namespace fixture;

using TunRoad = BasicLoopbackRoad<LinuxHostSide>;

const QString kSettings = QString::fromLatin1(kInternetSettingsKey);
// The user's own proxy before the connection: a local tool's, which TUN mode switches off.
const QString kUserProxy = QStringLiteral("127.0.0.1:8888");

bool adapterExists() { return QFileInfo::exists(QStringLiteral("/sys/class/net/tarvo")); }

class TunRoadTest : public SystemProxyRoadTest {
protected:
    void SetUp() override {
        echoAddress = qEnvironmentVariable("TARVO_NAMESPACE_ECHO_ADDRESS");
        // Outside its namespace the adapter's routes would cut this machine off.
        ASSERT_FALSE(echoAddress.isEmpty()) << "this program runs only through in_network_namespace.sh";
        certificate = tarvo::testing::TestCertificate::create({QStringLiteral("127.0.0.1"), echoAddress});
        ASSERT_TRUE(certificate) << "openssl is needed for the HTTPS servers";
        ASSERT_TRUE(markers.isValid());
        qputenv("TARVO_STAND_IN_TUN_INTERFACE", "1");
        realTime.start();
    }

    void TearDown() override {
        for (const char *knob : {"TARVO_STAND_IN_TUN_INTERFACE", "TARVO_STAND_IN_TUN_HOLD", "TARVO_STAND_IN_TUN_HOLD_ONCE"}) {
            qunsetenv(knob);
        }
    }

    // `tun` for the TUN waits; the port wait is long because the fake clock runs ahead of the real
    // core's start on a loaded machine.
    std::unique_ptr<TunRoad> makeRoad(WindowsTunStartup::Timing tun = {}) {
        WindowsConnectionBackend::Timing timing;
        timing.core.portWait = 60s;
        timing.tun = tun;
        auto road = std::make_unique<TunRoad>(clock, *certificate, timing, echoAddress);
        EXPECT_TRUE(road->host.watchingChanges);
        return road;
    }

    // A road for TUN mode, with the user's own proxy set.
    std::unique_ptr<TunRoad> makeTunRoad(WindowsTunStartup::Timing tun = {}) {
        auto road = makeRoad(tun);
        writeSetting(*road, "ProxyEnable", QStringLiteral("REG_DWORD"), QStringLiteral("0x1"));
        writeSetting(*road, "ProxyServer", QStringLiteral("REG_SZ"), kUserProxy);
        return road;
    }

    void writeSetting(TunRoad &road, const char *name, const QString &type, const QString &data) {
        await(road.registry.write(kSettings, QString::fromLatin1(name), {type, data}));
    }

    std::optional<QString> setting(TunRoad &road, const char *name) {
        const auto value = await(road.registry.read(kSettings, QString::fromLatin1(name)));
        return value ? std::optional(value->data) : std::nullopt;
    }

    ConnectionPreparation prepared(TunRoad &road) {
        return await(road.prepare(ConnectionTrafficMode::tun));
    }

    // The advice the connect ends with; none when it connected.
    std::optional<ConnectionAction> connect(TunRoad &road, const ConnectionPreparation &preparation) {
        try {
            await(road.backend.startAndApplyTrafficCapture(preparation), 60s, passTime());
        } catch (const ConnectionAdvice &advice) {
            return advice.action();
        }
        return std::nullopt;
    }

    void stop(TunRoad &road) { await(road.backend.stop(), 30s, passTime()); }

    // Moves the fake clock on by 5 ms a turn of the loop, but never more than ten times as fast as
    // real time: the core and the host answer in real time, and a turn can take almost none.
    std::function<void()> passTime() {
        return [this] {
            if (moved + 5ms <= 10 * std::chrono::milliseconds(realTime.elapsed())) {
                clock.advance(5ms);
                moved += 5ms;
            }
        };
    }

    static QString logText(const ConnectionPreparation &preparation) {
        QFile file(preparation.logPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    static void expectLines(const QString &log, std::initializer_list<const char *> present,
                            std::initializer_list<const char *> absent = {}) {
        for (const char *line : present) {
            EXPECT_TRUE(log.contains(QString::fromUtf8(line))) << line << "\n" << log.toStdString();
        }
        for (const char *line : absent) {
            EXPECT_FALSE(log.contains(QString::fromUtf8(line))) << line << "\n" << log.toStdString();
        }
    }

    static bool alive(qint64 processId) { return ::kill(static_cast<pid_t>(processId), 0) == 0; }

    // Starts the stand-in core in `core` and waits until it has started; fails with its output.
    static ::testing::AssertionResult startedCore(QProcess &core, const QStringList &arguments) {
        core.setProcessChannelMode(QProcess::MergedChannels);
        core.start(QStringLiteral(TARVO_STAND_IN_CORE), arguments);
        QString output;
        if (spinUntil([&] {
                output += QString::fromUtf8(core.readAll());
                return output.contains(QLatin1String("stand-in core started"));
            })) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << output.toStdString();
    }

    tarvo::testing::FakeClock clock;
    QElapsedTimer realTime;
    Duration moved{};
    QString echoAddress;
    std::optional<tarvo::testing::TestCertificate> certificate;
    QTemporaryDir markers;
};

TEST_F(TunRoadTest, ConnectsThroughTheAdapterAndTearsItDownAtTheStop) {
    const auto road = makeTunRoad();
    const ConnectionPreparation preparation = prepared(*road);
    ASSERT_EQ(connect(*road, preparation), std::nullopt) << logText(preparation).toStdString();
    ASSERT_TRUE(road->backend.isRunning());
    EXPECT_TRUE(adapterExists());
    EXPECT_EQ(road->host.services.QueryTunReadiness(), host::TunReadiness::ready);
    EXPECT_EQ(setting(*road, "ProxyEnable"), QStringLiteral("0x0")) << "the system proxy is off during the session";
    ASSERT_EQ(road->host.guarded.size(), 1u);
    const int mixedPort = road->backend.activeConnection()->mixedPort();
    const int apiPort = road->backend.activeConnection()->apiPort();
    EXPECT_TRUE(road->host.services.ProcessOwnsListeners(static_cast<std::int32_t>(road->host.guarded[0]), mixedPort,
                                                         apiPort));

    stop(*road);
    EXPECT_FALSE(road->backend.isRunning());
    EXPECT_FALSE(adapterExists()) << "the adapter ends with its core";
    EXPECT_EQ(setting(*road, "ProxyEnable"), QStringLiteral("0x1"));
    EXPECT_EQ(setting(*road, "ProxyServer"), kUserProxy);
    expectLines(logText(preparation),
                {"session_start reason=connect mode=tun", "core_ready port=", "tun_startup phase=initial readiness=ready",
                 "traffic_capture_ready mode=tun", "connection_ready attempt=1", "disconnect_requested",
                 "tun_teardown reusable=false state=adapterMissing", "disconnected"},
                {"phase=settling", "phase=restart", "attempt_failed"});
}

TEST_F(TunRoadTest, RoutesThatComeLateAreWaitedForWithoutARestart) {
    // The first wait runs out while the core holds the routes back; the second cues them.
    const auto road = makeTunRoad({.initial = 300ms});
    qputenv("TARVO_STAND_IN_TUN_HOLD", "routes");
    road->host.onReadinessWait = [&host = road->host](int wait) {
        if (wait == 2 && !host.guarded.empty()) {
            ::kill(static_cast<pid_t>(host.guarded.back()), SIGUSR1);
        }
    };
    const ConnectionPreparation preparation = prepared(*road);
    ASSERT_EQ(connect(*road, preparation), std::nullopt) << logText(preparation).toStdString();
    EXPECT_EQ(road->host.guarded.size(), 1u) << "one core";
    expectLines(logText(preparation),
                {"tun_startup phase=initial readiness=routesPending", "tun_startup phase=settling readiness=ready",
                 "connection_ready attempt=1"},
                {"phase=restart"});
    stop(*road);
    EXPECT_FALSE(adapterExists());
}

TEST_F(TunRoadTest, AnAdapterLeftDownIsBroughtUpByTheRestartedCore) {
    const auto road = makeTunRoad({.initial = 300ms});
    qputenv("TARVO_STAND_IN_TUN_HOLD", "down");
    qputenv("TARVO_STAND_IN_TUN_HOLD_ONCE", markers.filePath(QStringLiteral("first-core")).toUtf8());
    const ConnectionPreparation preparation = prepared(*road);
    ASSERT_EQ(connect(*road, preparation), std::nullopt) << logText(preparation).toStdString();
    ASSERT_EQ(road->host.guarded.size(), 2u) << "the first core and the restarted one";
    EXPECT_FALSE(alive(road->host.guarded[0]));
    const auto active = road->backend.activeConnection();
    ASSERT_TRUE(active);
    EXPECT_TRUE(road->host.services.ProcessOwnsListeners(static_cast<std::int32_t>(road->host.guarded[1]),
                                                         active->mixedPort(), active->apiPort()))
        << "the second core is the connection's";
    expectLines(logText(preparation),
                {"tun_startup phase=initial readiness=adapterDown", "tun_teardown reusable=true state=adapterMissing",
                 "tun_startup phase=restart readiness=ready", "connection_ready attempt=1"},
                {"phase=settling", "attempt_failed"});
    stop(*road);
    EXPECT_FALSE(adapterExists());
}

TEST_F(TunRoadTest, AnAdapterThatNeverComesUpEndsInLimitedProxy) {
    const auto road = makeTunRoad({.initial = 300ms, .restart = 300ms});
    qputenv("TARVO_STAND_IN_TUN_HOLD", "down");
    const ConnectionPreparation preparation = prepared(*road);
    EXPECT_EQ(connect(*road, preparation), ConnectionAction::limitedProxy);
    EXPECT_FALSE(road->backend.isRunning());
    EXPECT_EQ(road->host.guarded.size(), 2u);
    EXPECT_TRUE(spinUntil([] { return !adapterExists(); }));
    EXPECT_EQ(setting(*road, "ProxyEnable"), QStringLiteral("0x1"));
    EXPECT_EQ(setting(*road, "ProxyServer"), kUserProxy);
    // This system has no route.exe nor ipconfig.exe: their parts of the record stay empty.
    expectLines(logText(preparation),
                {"tun_startup phase=initial readiness=adapterDown", "tun_startup phase=restart readiness=adapterDown",
                 "tun_failure route= ipconfig=", "attempt_failed attempt=1"},
                {"phase=restart-settling", "attempt_start attempt=2", "connection_ready"});
}

// The system-proxy road over the Linux host's own services: the listener question asked of the
// kernel's sockets, the core put into the host's guard, a killed core reported as a drop.
TEST_F(TunRoadTest, TheSystemProxyRoadRunsOverTheHostsOwnServices) {
    const auto road = makeRoad();
    runSystemProxyRoad(*road, clock);
}

// The host reports the namespace's link with the default route as the uplink, not the veth's
// other end, through which no route leads.
TEST_F(TunRoadTest, TheUplinkIsTheLinkThatCarriesTheDefaultRoute) {
    host::LinuxNetworkServices services;
    const channel::Value paths = services.QueryNetworkPaths({channel::Value("1.1.1.1")});
    const channel::Value *route = paths.find("routes") ? paths.find("routes")->find("1.1.1.1") : nullptr;
    ASSERT_NE(route, nullptr);
    ASSERT_NE(route->find("uplink"), nullptr);
    EXPECT_EQ(route->find("uplink")->as<std::string>(), "up0");
}

// The arguments that run the stand-in core on a configuration of one tun inbound whose interface
// name is `name` (JSON text).
QStringList tunCoreArguments(const QTemporaryDir &folder, const char *name) {
    QFile config(folder.filePath(QStringLiteral("tun.json")));
    EXPECT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(QByteArrayLiteral(R"({"inbounds":[{"type":"tun","tag":"tarvo-tun","interface_name":")") + name +
                 R"(","address":["172.19.0.1/30"],"mtu":1400,"auto_route":true,)"
                 R"("route_address":["0.0.0.0/1","128.0.0.0/1"],"strict_route":true,"stack":"system"}]})");
    return {QStringLiteral("run"), QStringLiteral("-c"), config.fileName()};
}

// A core whose adapter name another core holds fails at once with a clear line, as a real one does.
TEST_F(TunRoadTest, TheStandInCoreFailsWhenItCannotCreateTheAdapter) {
    const QStringList arguments = tunCoreArguments(markers, "tarvo");
    QProcess holder;
    ASSERT_TRUE(startedCore(holder, arguments));
    ASSERT_TRUE(adapterExists());

    QProcess second;
    second.start(QStringLiteral(TARVO_STAND_IN_CORE), arguments);
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_TRUE(second.readAllStandardError().contains("FATAL[0000] start inbound/tun[tarvo]: create interface tarvo: "));

    holder.terminate();
    ASSERT_TRUE(holder.waitForFinished(10000));
    EXPECT_TRUE(spinUntil([] { return !adapterExists(); }));
}

// Unless asked, the stand-in core only reads a tun inbound: outside a namespace of its own its
// routes would cut the machine off.
TEST_F(TunRoadTest, TheStandInCoreBringsUpNoAdapterUnlessAsked) {
    qunsetenv("TARVO_STAND_IN_TUN_INTERFACE");
    QProcess core;
    ASSERT_TRUE(startedCore(core, tunCoreArguments(markers, "tarvo")));
    EXPECT_FALSE(adapterExists());
    core.terminate();
    ASSERT_TRUE(core.waitForFinished(10000));
}

// A name that the system numbers ("%d") is no adapter of that name: the core fails with a clear
// line instead of bringing up another one.
TEST_F(TunRoadTest, TheStandInCoreRefusesAnAdapterNameTheSystemWouldChange) {
    QProcess core;
    core.start(QStringLiteral(TARVO_STAND_IN_CORE), tunCoreArguments(markers, "tarvo%d"));
    ASSERT_TRUE(core.waitForFinished(10000));
    const QByteArray output = core.readAllStandardError();
    EXPECT_EQ(core.exitCode(), 1) << output.toStdString();
    EXPECT_TRUE(output.contains("FATAL[0000] start inbound/tun[tarvo%d]: create interface tarvo%d: the system names it "
                                "tarvo0"))
        << output.toStdString();
}

} // namespace
} // namespace tarvo::platforms
