// The connection backend's connect, retry, verification, stop and their failure paths, as scenario
// tables on the fake process runner, a scripted host side of the network-services channel, the
// Linux proxy settings file and a fake clock; the route switch against real loopback listeners on
// the core's control port.

#include "fixture_network.hpp"
#include "system_proxy_road.hpp"
#include "platforms/linux/proxy_settings_file_registry.hpp"
#include "platforms/windows/windows_connection_backend.hpp"

#include "base/errors/app_exception.hpp"
#include "base/errors/connection_exception.hpp"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QHostAddress>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace tarvo::platforms {
namespace {

using namespace std::chrono_literals;
using connection::ConnectionPreparation;
using connection::ConnectionRouteMode;
using connection::ConnectionState;
using connection::ConnectionTrafficMode;
using namespace fixture;

const QString kSettings = QString::fromLatin1(kInternetSettingsKey);
const QString kRecovery = QString::fromLatin1(kProxyRecoveryKey);
const QString kExit = QStringLiteral("198.51.100.77");

// A route that another VPN's half-default route takes.
Value otherVpnRoute() {
    return map({{"interface", "OtherVPN"}, {"kind", "tunnel"}, {"prefix", 1}, {"uplink", ""}, {"source", ""}});
}

// The proxy settings store, recording every value written to the user's proxy settings; while
// `refuseSettings` holds, and for the next `refusedSettingsWrites` writes, writing them fails.
class RecordingRegistry final : public RegistryAccess {
public:
    explicit RecordingRegistry(RegistryAccess &inner) : _inner(inner) {}
    std::vector<std::pair<QString, QString>> settingsWrites; // name, data
    bool refuseSettings = false;
    int refusedSettingsWrites = 0;

    QCoro::Task<std::optional<WindowsRegistryValue>> read(QString key, QString name) override {
        return _inner.read(std::move(key), std::move(name));
    }
    QCoro::Task<void> write(QString key, QString name, WindowsRegistryValue value) override {
        if (key == kSettings) {
            if (refuseSettings || refusedSettingsWrites > 0) {
                --refusedSettingsWrites;
                throw StateException(QStringLiteral("access denied"));
            }
            settingsWrites.emplace_back(name, value.data);
        }
        return _inner.write(std::move(key), std::move(name), std::move(value));
    }
    QCoro::Task<void> remove(QString key, QString name) override {
        return _inner.remove(std::move(key), std::move(name));
    }
    QCoro::Task<void> removeKey(QString key) override { return _inner.removeKey(std::move(key)); }

private:
    RegistryAccess &_inner;
};

class ConnectionBackendTest : public tarvo::testing::QtAppTest {
public: // the case tables script the fixture directly
    void SetUp() override {
        ASSERT_TRUE(appData.isValid());
        ASSERT_TRUE(QDir().mkpath(appData.filePath(QStringLiteral("NIVRA/core"))));
        QFile core(appData.filePath(QStringLiteral("NIVRA/core/sing-box")));
        ASSERT_TRUE(core.open(QIODevice::WriteOnly));
        // The user's own proxy before any connection.
        await(registry.write(kSettings, QStringLiteral("ProxyEnable"), {QStringLiteral("REG_DWORD"), QStringLiteral("0x0")}));
        await(registry.write(kSettings, QStringLiteral("ProxyServer"), {QStringLiteral("REG_SZ"), QStringLiteral("10.0.0.1:3128")}));
    }

    [[nodiscard]] ConnectionPreparation prepared(const char *nodeHost = "203.0.113.7",
                                                 ConnectionTrafficMode mode = ConnectionTrafficMode::systemProxy) {
        return await(backend.prepare(std::nullopt, sampleNode(nodeHost), ConnectionRouteMode::smart, mode));
    }

    // A preparation whose lease guard's grace ends `grace` from now.
    [[nodiscard]] ConnectionPreparation preparedWithGrace(Duration grace, const char *nodeHost = "203.0.113.7") {
        control::NativeLeaseGuard guard;
        guard.graceEndsAt = clock.now() + grace;
        return prepared(nodeHost).withNativeLeaseGuard(guard);
    }

    // Runs `task` while the fake clock moves on in small steps.
    template <typename T>
    T driven(QCoro::Task<T> task, Duration step = 10ms) {
        return await(std::move(task), std::chrono::seconds(20), [this, step] { clock.advance(step); });
    }

    // The advice a connect ends with; `reconnecting` stands for "connected" in the tables.
    ConnectionAction connectOutcome(const ConnectionPreparation &preparation) {
        try {
            driven(backend.startAndApplyTrafficCapture(preparation));
        } catch (const ConnectionAdvice &advice) {
            return advice.action();
        }
        return ConnectionAction::reconnecting;
    }

    [[nodiscard]] QString logText(const ConnectionPreparation &preparation) const {
        QFile file(preparation.logPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    [[nodiscard]] std::optional<QString> setting(const char *name) {
        const auto value = await(registry.read(kSettings, QString::fromLatin1(name)));
        return value ? std::optional(value->data) : std::nullopt;
    }

    // The user's own proxy settings are in place again (with `server`) and no snapshot is left.
    void expectTheUsersProxy(const QString &server = QStringLiteral("10.0.0.1:3128")) {
        EXPECT_EQ(setting("ProxyServer"), server);
        EXPECT_EQ(setting("ProxyEnable"), QStringLiteral("0x0"));
        EXPECT_FALSE(await(registry.read(kRecovery, QStringLiteral("Active"))));
    }

    // What the echo services see through the local proxy: `exits[i]` answers the i-th fetch; a fetch
    // past the end gets the last one; none means no answer.
    std::vector<std::optional<QString>> exits{kExit};
    int fetches = 0;
    // The proxy Windows would use for every URL; empty: the system proxy's own local port.
    QString effectiveProxy;
    // Runs at every fetch of the echo services (time passing while the exit is verified).
    std::function<void()> duringFetch;

    QTemporaryDir appData;
    QTemporaryDir settingsFolder;
    tarvo::testing::FakeClock clock;
    channel::LocalMessengerPair pair;
    ScriptedHostSide host{pair.host()};
    WindowsTunMonitor monitor{pair.app(), clock};
    FixtureResolver resolver;
    platforms::testing::FakeProcessRunner runner;
    WindowsNetworkQuery query{runner, kPowerShell};
    WindowsNetworkPath path{monitor, resolver, query, [](const char *) { return QString(); }};
    ProxySettingsFileRegistry registry{settingsFolder.filePath(QStringLiteral("proxy.json")).toStdString()};
    RecordingRegistry recorded{registry};
    WindowsSystemProxy systemProxy{recorded, [this] { return monitor.notifyProxy(); }, clock};
    WindowsExitVerifier verifier{
        path, clock,
        [this](QStringList urls) -> QCoro::Task<std::map<QString, QString>> {
            std::map<QString, QString> answer;
            auto reading = registry.read(kSettings, QStringLiteral("ProxyServer"));
            const auto server = co_await reading;
            for (const QString &url : urls) {
                answer[QUrl(url).host()] = !effectiveProxy.isEmpty() ? effectiveProxy
                                                                      : QStringLiteral("PROXY ") + server->data;
            }
            co_return answer;
        },
        [this](QUrl, QString proxy) -> QCoro::Task<std::optional<WindowsExitSample>> {
            if (duringFetch) {
                duringFetch();
            }
            const std::optional<QString> exit = exits[std::min<std::size_t>(fetches++, exits.size() - 1)];
            std::optional<WindowsExitSample> sample;
            if (exit && proxy.startsWith(QStringLiteral("PROXY 127.0.0.1:"))) {
                sample = WindowsExitSample{*exit, std::nullopt};
            }
            co_return sample;
        },
        {{IpFamily::ipv4, QStringLiteral("1.1.1.1"), QStringLiteral("/cdn-cgi/trace")}}};
    CurrentCore coreManager;
    http::CurlHttpClientFactory clients; // the route switch's requests to a loopback listener
    tarvo::testing::FixedRandom random;
    WindowsConnectionBackend backend{{monitor, path, systemProxy, verifier},
                                     coreManager,
                                     runner,
                                     clients,
                                     clock,
                                     random,
                                     [this](const char *name) {
                                         return name == std::string_view("APPDATA") ? appData.path() : QString();
                                     },
                                     {}};
};

TEST_F(ConnectionBackendTest, PrepareNamesTheApplicationFolderAndATimestampedLog) {
    const ConnectionPreparation preparation = prepared();
    const QString folder = appData.filePath(QStringLiteral("NIVRA"));
    EXPECT_EQ(preparation.configPath(), folder + QStringLiteral("/sing-box-config.json"));
    EXPECT_EQ(preparation.coreExecutablePath(), folder + QStringLiteral("/core/sing-box"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^connection-\\d{8}-\\d{6}-\\d{6}\\.log$"))
                    .match(QFileInfo(preparation.logPath()).fileName())
                    .hasMatch())
        << preparation.logPath().toStdString();
    EXPECT_EQ(QFileInfo(preparation.logPath()).absolutePath(), folder + QStringLiteral("/logs"));
    EXPECT_EQ(preparation.mixedPort(), 20809);
    EXPECT_EQ(preparation.apiPort(), 20810);
    EXPECT_FALSE(preparation.nativeLeaseGuard());
    EXPECT_TRUE(runner.starts().empty());

    WindowsConnectionBackend withoutAppData{
        {monitor, path, systemProxy, verifier}, coreManager, runner, clients, clock, random,
        [](const char *) { return QString(); }, {}};
    EXPECT_THROW(await(withoutAppData.prepare(std::nullopt, sampleNode(), ConnectionRouteMode::smart,
                                              ConnectionTrafficMode::systemProxy)),
                 StateException);
}

TEST_F(ConnectionBackendTest, ConnectsThroughTheSystemProxyAndStopRestoresIt) {
    std::vector<ConnectionState> states;
    auto listening = backend.statusChanges().listen([&states](const ConnectionState &state) { states.push_back(state); });
    const ConnectionPreparation preparation = prepared();
    const auto core = runner.nextChild();

    ASSERT_EQ(connectOutcome(preparation), ConnectionAction::reconnecting);
    ASSERT_TRUE(backend.isRunning());
    const int port = backend.activeConnection()->mixedPort();
    EXPECT_EQ(setting("ProxyServer"), QStringLiteral("127.0.0.1:%1").arg(port));
    EXPECT_EQ(setting("ProxyEnable"), QStringLiteral("0x1"));
    EXPECT_TRUE(await(registry.read(kRecovery, QStringLiteral("Active"))));
    EXPECT_EQ(coreManager.checks, 1);
    EXPECT_TRUE(states.empty()) << "a connect emits no state";

    driven(backend.stop());
    EXPECT_FALSE(backend.isRunning());
    EXPECT_FALSE(backend.activeConnection());
    EXPECT_EQ(setting("ProxyServer"), QStringLiteral("10.0.0.1:3128"));
    EXPECT_EQ(setting("ProxyEnable"), QStringLiteral("0x0"));
    EXPECT_FALSE(await(registry.read(kRecovery, QStringLiteral("Active")))) << "the snapshot is removed";
    EXPECT_EQ(core->terminationRequests, 1);
    EXPECT_TRUE(core->exit.isSettled()) << "the core has ended";
    ASSERT_TRUE(spinUntil([&states] { return states.size() == 2; }));
    EXPECT_EQ(states, (std::vector{ConnectionState::disconnecting, ConnectionState::disconnected}));

    const QString log = logText(preparation);
    for (const char *line : {"session_start reason=connect mode=systemProxy route=smart node=203.0.113.7:443",
                             "attempt_start attempt=1", "core_ready port=", "traffic_capture_ready mode=systemProxy",
                             "connection_ready attempt=1", "disconnect_requested", "core_stopped forced=false",
                             "disconnected"}) {
        EXPECT_TRUE(log.contains(QString::fromUtf8(line))) << line << "\n" << log.toStdString();
    }
}

// How verification and core failures lead to a second attempt on a fresh core, or not, and which
// advice reaches the caller.
TEST_F(ConnectionBackendTest, RetryOnAFreshCoreAndTheAdviceThatReachesTheCaller) {
    struct Case {
        const char *name;
        std::vector<std::optional<QString>> exits;
        QString effectiveProxy;
        bool coreExitsAtOnce;
        ConnectionAction expected;
        std::size_t coreStarts;
        bool sameCoreRetry;
        ConnectionTrafficMode mode = ConnectionTrafficMode::systemProxy;
    };
    const std::optional<QString> none;
    const Case cases[] = {
        {"verified at once", {kExit}, {}, false, ConnectionAction::reconnecting, 1, false},
        {"verified on the same core after 350 ms", {none, kExit}, {}, false, ConnectionAction::reconnecting, 1, true},
        {"the node never carries traffic: two cores, then chooseLine", {none}, {}, false,
         ConnectionAction::chooseLine, 2, true},
        {"a company proxy: no second attempt", {kExit}, QStringLiteral("PROXY proxy.corp:8080"), false,
         ConnectionAction::companyProxy, 1, false},
        {"the core exits at once: a state error becomes chooseLine after two cores", {kExit}, {}, true,
         ConnectionAction::chooseLine, 2, false},
        {"the core exits at once in TUN mode: the state error becomes limitedProxy after two cores", {kExit}, {},
         true, ConnectionAction::limitedProxy, 2, false, ConnectionTrafficMode::tun},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        runner = platforms::testing::FakeProcessRunner();
        exits = c.exits;
        fetches = 0;
        effectiveProxy = c.effectiveProxy;
        if (c.coreExitsAtOnce) {
            // The first core has exited before the port wait asks; the second never opens its ports.
            runner.nextChild()->exitWith(1);
            host.portsOwned = false;
        }
        const ConnectionPreparation preparation = prepared("203.0.113.7", c.mode);
        EXPECT_EQ(connectOutcome(preparation), c.expected);
        EXPECT_EQ(runner.starts().size(), c.coreStarts);
        const QString log = logText(preparation);
        EXPECT_EQ(log.contains(QStringLiteral("verification_retry scope=sameCore reason=ConnectionAdvice(chooseLine)")),
                  c.sameCoreRetry)
            << log.toStdString();
        EXPECT_EQ(log.count(QStringLiteral("attempt_failed attempt=")), c.expected == ConnectionAction::reconnecting ? 0
                                                                        : static_cast<qsizetype>(c.coreStarts));
        driven(backend.stop());
        host.portsOwned = true;
        EXPECT_EQ(setting("ProxyServer"), QStringLiteral("10.0.0.1:3128"));
        EXPECT_FALSE(await(registry.read(kRecovery, QStringLiteral("Active"))));
    }
}

// A log that can no longer be written keeps no stop from ending the core and restoring the proxy.
TEST_F(ConnectionBackendTest, StopEndsTheCoreAndRestoresTheProxyWhenTheLogCannotBeWritten) {
    const ConnectionPreparation preparation = prepared();
    const auto core = runner.nextChild();
    ASSERT_EQ(connectOutcome(preparation), ConnectionAction::reconnecting);
    ASSERT_TRUE(QFile::remove(preparation.logPath()));
    ASSERT_TRUE(QDir().mkpath(preparation.logPath())); // a folder where the log file was

    driven(backend.stop());
    EXPECT_TRUE(core->exit.isSettled());
    EXPECT_FALSE(backend.isRunning());
    EXPECT_EQ(setting("ProxyServer"), QStringLiteral("10.0.0.1:3128"));
    EXPECT_FALSE(await(registry.read(kRecovery, QStringLiteral("Active"))));
}

TEST_F(ConnectionBackendTest, AnExpiredLeaseFailsTheConnectBeforeAnyCoreStarts) {
    control::NativeLeaseGuard guard;
    guard.graceEndsAt = clock.now();
    const ConnectionPreparation preparation = prepared().withNativeLeaseGuard(guard);
    EXPECT_EQ(connectOutcome(preparation), ConnectionAction::renewAccess);
    EXPECT_TRUE(runner.starts().empty());
    EXPECT_EQ(setting("ProxyServer"), QStringLiteral("10.0.0.1:3128"));
}

TEST_F(ConnectionBackendTest, StopWhileIdleEmitsBothStatesAndWritesNothing) {
    std::vector<ConnectionState> states;
    auto listening = backend.statusChanges().listen([&states](const ConnectionState &state) { states.push_back(state); });
    driven(backend.stop());
    ASSERT_TRUE(spinUntil([&states] { return states.size() == 2; }));
    EXPECT_EQ(states, (std::vector{ConnectionState::disconnecting, ConnectionState::disconnected}));
    EXPECT_FALSE(QDir(appData.filePath(QStringLiteral("NIVRA/logs"))).exists());
}

// A stop during the core's port wait fails every pending wait of the connect at once: the core is
// ended, the proxy restored and the connect fails with the cancellation.
TEST_F(ConnectionBackendTest, AStopDuringConnectCancelsItsWaits) {
    host.portsOwned = false;
    const ConnectionPreparation preparation = prepared();
    const auto core = runner.nextChild();
    const auto connecting = async::share(backend.startAndApplyTrafficCapture(preparation));
    ASSERT_TRUE(spinUntil([this] { return !runner.starts().empty(); }));
    const Duration began = clock.monotonic();
    driven(backend.stop(), 1ms);
    EXPECT_LT(clock.monotonic() - began, 1500ms) << "no wait ran to its end";
    ASSERT_TRUE(connecting.isSettled());
    EXPECT_THROW(std::rethrow_exception(connecting.error()), ConnectionCancelled);
    EXPECT_TRUE(core->exit.isSettled());
    EXPECT_EQ(setting("ProxyServer"), QStringLiteral("10.0.0.1:3128"));
    EXPECT_FALSE(await(registry.read(kRecovery, QStringLiteral("Active"))));
    EXPECT_TRUE(logText(preparation).contains(QStringLiteral("attempt_cancelled attempt=1")));
}

TEST_F(ConnectionBackendTest, ConcurrentStopsShareOneAndACoreThatIgnoresTerminationIsKilled) {
    const ConnectionPreparation preparation = prepared();
    const auto core = runner.nextChild();
    core->ignoresTermination = true;
    ASSERT_EQ(connectOutcome(preparation), ConnectionAction::reconnecting);
    std::vector<ConnectionState> states;
    auto listening = backend.statusChanges().listen([&states](const ConnectionState &state) { states.push_back(state); });

    host.holdCancelWait = true;
    const auto first = async::share(backend.stop());
    const auto second = async::share(backend.stop());
    EXPECT_FALSE(first.isSettled());
    host.holdCancelWait = false;
    for (const auto &reply : host.heldReplies) {
        reply->success();
    }
    EXPECT_TRUE(spinUntil([&] { return first.isSettled() && second.isSettled(); }, 5s, [this] { clock.advance(10ms); }));
    EXPECT_FALSE(first.hasError());
    EXPECT_FALSE(second.hasError());
    EXPECT_EQ(core->terminationRequests, 1);
    EXPECT_EQ(core->kills, 1);
    ASSERT_TRUE(spinUntil([&states] { return states.size() == 2; }));
    EXPECT_EQ(states, (std::vector{ConnectionState::disconnecting, ConnectionState::disconnected}));
    const QString log = logText(preparation);
    EXPECT_EQ(log.count(QStringLiteral("disconnect_requested")), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("core_stopped forced=true"))) << log.toStdString();
}

// Another VPN carries the node's address: the user is asked to act, and the wait ends at the
// lease's grace end, or once the other VPN is gone.
TEST_F(ConnectionBackendTest, TheWaitForAnotherVpn) {
    struct Case {
        const char *name;
        bool vpnGoes;
        ConnectionAction expected;
    };
    const Case cases[] = {{"the grace ends first", false, ConnectionAction::renewAccess},
                          {"the other VPN is disconnected", true, ConnectionAction::reconnecting}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        host.routes["203.0.113.7"] = otherVpnRoute();
        std::vector<ConnectionBackend::AdviceOrNone> shown;
        auto listening = backend.guidance().listen([&](const ConnectionBackend::AdviceOrNone &advice) {
            shown.push_back(advice);
            if (advice && c.vpnGoes) {
                host.routes["203.0.113.7"] = uplinkRoute();
            }
        });
        const ConnectionPreparation preparation = preparedWithGrace(7s);

        EXPECT_EQ(connectOutcome(preparation), c.expected);
        ASSERT_TRUE(spinUntil([&shown] { return shown.size() == 2; }));
        ASSERT_TRUE(shown[0]);
        EXPECT_FALSE(shown[1]);
        const QString log = logText(preparation);
        EXPECT_TRUE(log.contains(QStringLiteral("wait action="))) << log.toStdString();
        EXPECT_EQ(log.count(QStringLiteral("attempt_start attempt=1")), c.vpnGoes ? 2 : 1);
        EXPECT_FALSE(log.contains(QStringLiteral("attempt=2")));
        driven(backend.stop());
        EXPECT_EQ(setting("ProxyServer"), QStringLiteral("10.0.0.1:3128"));
    }
}

TEST_F(ConnectionBackendTest, ASwitchThatFailsRollsBackToTheOldNode) {
    const ConnectionPreparation first = prepared();
    ASSERT_EQ(connectOutcome(first), ConnectionAction::reconnecting);
    const ConnectionPreparation next = prepared("203.0.113.8"); // no route reaches it

    EXPECT_THROW(driven(backend.switchNode(first, next)), ConnectionAdvice);
    ASSERT_TRUE(backend.isRunning());
    EXPECT_EQ(backend.activeConnection()->profile().id(), first.profile().id());
    EXPECT_EQ(runner.starts().size(), 2U) << "the first core and the rolled-back one";
    EXPECT_TRUE(logText(next).contains(QStringLiteral("session_start reason=switch")));
    const QString rollback = logText(*backend.activeConnection());
    EXPECT_TRUE(rollback.contains(QStringLiteral("session_start reason=rollback"))) << rollback.toStdString();
    EXPECT_EQ(setting("ProxyServer"), QStringLiteral("127.0.0.1:%1").arg(backend.activeConnection()->mixedPort()));

    driven(backend.stop());
    EXPECT_EQ(setting("ProxyServer"), QStringLiteral("10.0.0.1:3128")) << "the first connect's snapshot";
}

TEST_F(ConnectionBackendTest, NoRouteSwitchOrNodeSwitchWithoutAConnection) {
    try {
        await(backend.updateRouteMode(ConnectionRouteMode::global));
        ADD_FAILURE() << "a route switch without a core";
    } catch (const StateException &e) {
        EXPECT_EQ(e.text(), QStringLiteral("当前没有可热切换路由的活动连接。"));
    }
    try {
        await(backend.switchNode(prepared(), prepared("203.0.113.8")));
        ADD_FAILURE() << "a node switch without a core";
    } catch (const StateException &e) {
        EXPECT_EQ(e.text(), QStringLiteral("当前没有可切换的活动连接。"));
    }
}

TEST_F(ConnectionBackendTest, TheSameConnectAgainDoesNothing) {
    const ConnectionPreparation preparation = prepared();
    ASSERT_EQ(connectOutcome(preparation), ConnectionAction::reconnecting);
    ASSERT_EQ(connectOutcome(preparation), ConnectionAction::reconnecting);
    EXPECT_EQ(runner.starts().size(), 1U);
    driven(backend.stop());
}

// After the connection is verified: a burst of network changes makes one check 900 ms later, a
// failing check or the core's own exit is reported as a drop.
TEST_F(ConnectionBackendTest, HealthChecksAndDrops) {
    struct Case {
        const char *name;
        std::function<void(ConnectionBackendTest &, platforms::testing::FakeChildProcess::Control &)> breakIt;
        const char *reason;
    };
    const Case cases[] = {
        {"the node stops carrying traffic", [](ConnectionBackendTest &t, auto &) { t.exits = {std::nullopt}; },
         "runtime_path_failed ConnectionAdvice"},
        {"the core exits by itself", [](ConnectionBackendTest &, auto &core) { core.exitWith(3); }, "core_exit code=3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        exits = {kExit};
        const ConnectionPreparation preparation = prepared();
        const auto core = runner.nextChild();
        ASSERT_EQ(connectOutcome(preparation), ConnectionAction::reconnecting);
        std::vector<ConnectionState> states;
        auto listening =
            backend.statusChanges().listen([&states](const ConnectionState &state) { states.push_back(state); });

        const int before = fetches;
        for (int i = 0; i < 10; ++i) {
            host.channel.invokeMethod("networkChanged");
        }
        spinUntil([] { return false; }, 50ms); // the host's events arrive
        clock.advance(899ms);
        EXPECT_EQ(fetches, before) << "no check before 900 ms";
        clock.advance(1ms);
        ASSERT_TRUE(spinUntil([&] { return fetches == before + 1; }));
        spinUntil([] { return false; }, 50ms);
        EXPECT_EQ(fetches, before + 1) << "ten changes, one check";

        c.breakIt(*this, *core);
        clock.advance(90s);
        ASSERT_TRUE(spinUntil([&states] { return states.size() == 2; }, 5s, [this] { clock.advance(10ms); }));
        EXPECT_EQ(states, (std::vector{ConnectionState::disconnecting, ConnectionState::disconnected}));
        EXPECT_FALSE(backend.isRunning());
        EXPECT_TRUE(logText(preparation).contains(QString::fromLatin1(c.reason))) << logText(preparation).toStdString();
        EXPECT_EQ(setting("ProxyServer"), QStringLiteral("10.0.0.1:3128"));
    }
}

#ifdef TARVO_DEV_BUILD // the road's HTTPS echo service needs its certificate trusted
// The road for real on loopback in system-proxy mode, with the scripted host side.
class LoopbackRoadTest : public SystemProxyRoadTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(certificate) << "openssl is needed for the HTTPS servers";
        // The fake clock runs ahead of the real core's start on a loaded machine: a longer port wait.
        timing.core.portWait = 60s;
    }

    const std::optional<tarvo::testing::TestCertificate> certificate = tarvo::testing::TestCertificate::create();
    tarvo::testing::FakeClock clock;
    WindowsConnectionBackend::Timing timing;
};

TEST_F(LoopbackRoadTest, ConnectsCarriesTrafficReportsAKilledCoreAndRestoresTheProxy) {
    LoopbackRoad road(clock, *certificate, timing);
    runSystemProxyRoad(road, clock);
}

// A program of the user swaps its own program in for the core the moment the core's check has read
// it (when the file is closed), long before the core starts: the connect runs the checked copy.
TEST_F(LoopbackRoadTest, ACoreReplacedAfterItsCheckIsNotWhatStarts) {
    LoopbackRoad road(clock, *certificate, timing);
    ASSERT_TRUE(road.coreInstalled);
    const QString copy = road.userCore.executablePath();
    const QString marker = road.appData.filePath(QStringLiteral("impostor-ran"));
    const QString impostor = road.appData.filePath(QStringLiteral("NIVRA/impostor"));
    ASSERT_TRUE(writeImpostor(impostor, marker));

    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, copy.toLocal8Bit().constData(), IN_CLOSE_NOWRITE), 0);
    std::atomic<bool> swapped = false;
    std::thread swapper([&] {
        pollfd waiting{watch, POLLIN, 0};
        if (::poll(&waiting, 1, 60'000) == 1) {
            swapped = ::rename(impostor.toLocal8Bit().constData(), copy.toLocal8Bit().constData()) == 0;
        }
    });

    const ConnectionPreparation preparation = await(road.prepare(ConnectionTrafficMode::systemProxy));
    std::exception_ptr failure;
    try {
        await(road.backend.startAndApplyTrafficCapture(preparation), 60s, [this] { clock.advance(5ms); });
    } catch (...) {
        failure = std::current_exception();
    }
    await(road.backend.stop(), 30s, [this] { clock.advance(5ms); });
    swapper.join();
    ::close(watch);
    EXPECT_TRUE(swapped) << "the swap was never tried";
    EXPECT_FALSE(QFile::exists(marker)) << "the swapped-in program ran";
    EXPECT_FALSE(failure) << "the checked copy serves the connection";
}
#endif

// A TUN connect whose adapter never becomes ready (the host's readiness answers name no state): the
// core is restarted once, after a wait for a reusable adapter, the listings are recorded and the
// connect ends with `limitedProxy`; every core it started has ended and the proxy is as before.
TEST_F(ConnectionBackendTest, ATunAdapterThatNeverComesUpRestartsTheCoreOnce) {
    const ConnectionPreparation preparation = prepared("203.0.113.7", ConnectionTrafficMode::tun);
    const auto first = runner.nextChild();
    EXPECT_EQ(connectOutcome(preparation), ConnectionAction::limitedProxy);
    ASSERT_EQ(runner.starts().size(), 2U) << "one restart";
    EXPECT_TRUE(first->exit.isSettled());
    EXPECT_FALSE(backend.isRunning());
    EXPECT_EQ(setting("ProxyServer"), QStringLiteral("10.0.0.1:3128"));
    EXPECT_FALSE(await(registry.read(kRecovery, QStringLiteral("Active"))));

    QStringList events;
    for (const QString &line : logText(preparation).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // The mixed port is another one when 20809 is taken on this machine.
        events.push_back(line.section(QLatin1Char(' '), 1, 2).replace(QRegularExpression(QStringLiteral("port=\\d+")),
                                                                       QStringLiteral("port=")));
    }
    const QStringList expected = {
        "session_start reason=connect", "attempt_start attempt=1",  "core_ready port=",
        "tun_startup phase=initial",    "core_stopped forced=false", "tun_teardown reusable=true",
        "core_ready port=",        "tun_startup phase=restart", "tun_failure route=",
        "attempt_failed attempt=1",     "core_stopped forced=false", "tun_teardown reusable=false",
    };
    // The clean-up after the failed connect may wait for the adapter once more.
    ASSERT_GE(events.size(), expected.size());
    EXPECT_EQ(events.mid(0, expected.size()).join(QLatin1Char('\n')).toStdString(),
              expected.join(QLatin1Char('\n')).toStdString());
    for (const QString &later : events.mid(expected.size())) {
        EXPECT_EQ(later.toStdString(), "tun_teardown reusable=false");
    }
}


// The route switch against what may listen on the core's control port: the request, and each
// failure with its message, leaving the running connection as it was.
TEST_F(ConnectionBackendTest, RouteSwitchAgainstTheControlPort) {
    enum class Listener { answers204, answers503, none, hangsUp, silent, stallsAfterHead };
    struct Case {
        const char *name;
        Listener listener;
        std::optional<QString> failure;
    };
    const Case cases[] = {
        {"the core switches", Listener::answers204, std::nullopt},
        {"the core refuses the change", Listener::answers503, QStringLiteral("路由热切换失败：HTTP 503。")},
        {"nothing listens", Listener::none, QStringLiteral("无法连接 Tarvo 本地路由服务。")},
        {"the listener hangs up unanswered", Listener::hangsUp, QStringLiteral("无法连接 Tarvo 本地路由服务。")},
        {"the listener never answers", Listener::silent, QStringLiteral("路由热切换超时。")},
        {"the listener stalls after the head", Listener::stallsAfterHead, QStringLiteral("路由热切换超时。")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Ports the system picks, so the control port is free for this test's listener.
        const ConnectionPreparation preparation = prepared().withPorts(0, 0);
        const auto core = runner.nextChild();
        ASSERT_EQ(connectOutcome(preparation), ConnectionAction::reconnecting);
        const auto apiPort = static_cast<quint16>(backend.activeConnection()->apiPort());
        tarvo::testing::LoopbackHttpServer server([&c](QTcpSocket &socket, const tarvo::testing::ReceivedRequest &) {
            if (c.listener == Listener::hangsUp) {
                socket.abort();
            } else if (c.listener == Listener::stallsAfterHead) {
                socket.write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n");
                socket.flush();
            } else if (c.listener != Listener::silent) {
                tarvo::testing::LoopbackHttpServer::respond(socket, c.listener == Listener::answers204 ? 204 : 503, {});
            }
        });
        server.close();
        if (c.listener != Listener::none) {
            ASSERT_TRUE(server.listen(QHostAddress::LocalHost, apiPort));
        }

        const auto switching = async::share(backend.updateRouteMode(ConnectionRouteMode::global));
        if (c.listener == Listener::silent || c.listener == Listener::stallsAfterHead) {
            ASSERT_TRUE(spinUntil([&server] { return !server.requests().empty(); }));
            clock.advance(2999ms);
            spinUntil([] { return false; }, 50ms);
            EXPECT_FALSE(switching.isSettled()) << "the limit is 3 s";
            clock.advance(1ms);
        }
        ASSERT_TRUE(spinUntil([&switching] { return switching.isSettled(); }));
        if (c.failure) {
            ASSERT_TRUE(switching.hasError());
            try {
                std::rethrow_exception(switching.error());
            } catch (const StateException &e) {
                EXPECT_EQ(e.text(), *c.failure);
            } catch (...) {
                ADD_FAILURE() << "not a state error: " << describeException(std::current_exception()).toStdString();
            }
        } else {
            EXPECT_FALSE(switching.hasError());
        }
        if (c.listener != Listener::none) {
            ASSERT_EQ(server.requests().size(), 1U);
            const auto &request = server.requests().front();
            EXPECT_EQ(request.requestLine, "PATCH /configs HTTP/1.1");
            EXPECT_EQ(request.body, R"({"mode": "Global"})");
        }
        ASSERT_TRUE(backend.isRunning());
        EXPECT_EQ(backend.activeConnection()->routeMode(),
                  c.failure ? ConnectionRouteMode::smart : ConnectionRouteMode::global);
        EXPECT_EQ(core->terminationRequests, 0) << "the core keeps running";
        driven(backend.stop());
    }
}

// No network at all: the user is asked to connect one; the wait ends once a probe address has an
// uplink or runs through another VPN, then the same attempt runs again on a fresh snapshot.
TEST_F(ConnectionBackendTest, TheWaitForANetwork) {
    struct Case {
        const char *name;
        std::map<std::string, Value> routesWhenAsked; // the routes once the advice is shown
        ConnectionAction expected;
        bool waitEnds;
        bool userCancels = false;
    };
    const Value noUplink =
        map({{"interface", "Ethernet"}, {"kind", "uplink"}, {"prefix", 0}, {"uplink", ""}, {"source", ""}});
    const Value otherVpn = otherVpnRoute();
    const Case cases[] = {
        {"the IPv4 probe gets an uplink", {{"1.1.1.1", uplinkRoute()}, {"203.0.113.7", uplinkRoute()}},
         ConnectionAction::reconnecting, true},
        {"the IPv6 probe gets an uplink", {{"2606:4700:4700::1111", uplinkRoute()}},
         ConnectionAction::changeNetwork, true},
        {"another VPN carries the IPv4 probe", {{"1.1.1.1", otherVpn}}, ConnectionAction::changeNetwork, true},
        {"another VPN carries the IPv6 probe", {{"2606:4700:4700::1111", otherVpn}}, ConnectionAction::changeNetwork,
         true},
        {"a route without an uplink: waiting until the grace ends", {{"1.1.1.1", noUplink}},
         ConnectionAction::renewAccess, false},
        {"the user disconnects while waiting", {}, ConnectionAction::cancelled, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        host.routes.clear();
        std::vector<ConnectionBackend::AdviceOrNone> shown;
        bool restoredWhileWaiting = false;
        std::optional<async::Future<void>> stopping;
        auto listening = backend.guidance().listen([&](const ConnectionBackend::AdviceOrNone &advice) {
            shown.push_back(advice);
            if (advice && c.userCancels) {
                stopping = async::share(backend.stop());
            }
            if (advice) {
                restoredWhileWaiting = !await(registry.read(kRecovery, QStringLiteral("Active")));
                host.routes = c.routesWhenAsked;
                // The user changes their own proxy meanwhile: the fresh snapshot keeps it.
                await(registry.write(kSettings, QStringLiteral("ProxyServer"),
                                     {QStringLiteral("REG_SZ"), QStringLiteral("10.0.0.2:8080")}));
            }
        });
        const ConnectionPreparation preparation = preparedWithGrace(7s);

        EXPECT_EQ(connectOutcome(preparation), c.expected);
        ASSERT_TRUE(spinUntil([&shown] { return shown.size() == 2; }));
        ASSERT_TRUE(shown[0]);
        EXPECT_EQ(shown[0]->action(), ConnectionAction::connectNetwork);
        EXPECT_FALSE(shown[1]);
        EXPECT_TRUE(restoredWhileWaiting) << "the snapshot is restored before the user is asked";
        const QString log = logText(preparation);
        EXPECT_TRUE(log.contains(QStringLiteral("wait action=connectNetwork"))) << log.toStdString();
        EXPECT_EQ(log.count(QStringLiteral("attempt_start attempt=1")), c.waitEnds ? 2 : 1) << log.toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("attempt=2")));
        EXPECT_EQ(backend.isRunning(), c.expected == ConnectionAction::reconnecting);
        if (stopping) {
            ASSERT_TRUE(spinUntil([&stopping] { return stopping->isSettled(); }));
            EXPECT_FALSE(stopping->hasError());
        }
        driven(backend.stop());
        expectTheUsersProxy(QStringLiteral("10.0.0.2:8080"));
        await(registry.write(kSettings, QStringLiteral("ProxyServer"),
                             {QStringLiteral("REG_SZ"), QStringLiteral("10.0.0.1:3128")}));
        host.routes = {{"1.1.1.1", uplinkRoute()}, {"203.0.113.7", uplinkRoute()}};
    }
}

// A second connect while the first is still starting cancels it: the first fails with the
// cancellation after ending its core and restoring the proxy, then the second connects.
TEST_F(ConnectionBackendTest, ASecondConnectCancelsTheFirst) {
    const QString local = QStringLiteral("127.0.0.1:20809");
    const QString own = QStringLiteral("10.0.0.1:3128");
    struct Case {
        const char *name;
        bool inVerification; // else waiting for the core's ports, before the proxy is touched
        std::vector<QString> proxyServerWrites;
    };
    const Case cases[] = {
        {"waiting for the core's ports", false, {local, own}},
        {"in the same-core retry pause, the proxy set", true, {local, own, local, own}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clock.advance(1ms);
        recorded.settingsWrites.clear();
        runner = platforms::testing::FakeProcessRunner();
        host.portsOwned = c.inVerification;
        exits = {std::nullopt, kExit};
        fetches = c.inVerification ? 0 : 1;
        const ConnectionPreparation first = prepared();
        const auto firstCore = runner.nextChild();
        const auto connecting = async::share(backend.startAndApplyTrafficCapture(first));
        if (c.inVerification) {
            ASSERT_TRUE(spinUntil([&] { return logText(first).contains(QStringLiteral("verification_retry")); }, 5s,
                                  [this] { clock.advance(1ms); }));
        } else {
            ASSERT_TRUE(spinUntil([this] { return !runner.starts().empty(); }));
        }
        clock.advance(1ms); // a log file of its own
        const ConnectionPreparation second = prepared();
        const auto reconnecting = async::share(backend.startAndApplyTrafficCapture(second));
        ASSERT_TRUE(spinUntil([&connecting] { return connecting.isSettled(); }, 5s, [this] { clock.advance(1ms); }));
        EXPECT_THROW(std::rethrow_exception(connecting.error()), ConnectionCancelled);
        EXPECT_TRUE(firstCore->exit.isSettled());
        EXPECT_TRUE(logText(first).contains(QStringLiteral("attempt_cancelled attempt=1")));

        host.portsOwned = true;
        ASSERT_TRUE(
            spinUntil([&reconnecting] { return reconnecting.isSettled(); }, 10s, [this] { clock.advance(10ms); }));
        EXPECT_FALSE(reconnecting.hasError());
        ASSERT_TRUE(backend.isRunning());
        EXPECT_EQ(backend.activeConnection()->logPath(), second.logPath());
        EXPECT_EQ(runner.starts().size(), 2U);
        driven(backend.stop());
        expectTheUsersProxy();
        std::vector<QString> servers;
        for (const auto &[name, data] : recorded.settingsWrites) {
            if (name == u"ProxyServer") {
                // The core's mixed port is another one when 20809 is taken on this machine.
                servers.push_back(data.startsWith(QStringLiteral("127.0.0.1:")) ? local : data);
            }
        }
        EXPECT_EQ(servers, c.proxyServerWrites) << "the user's settings came back between the two connects";
    }
}

TEST_F(ConnectionBackendTest, AConnectDuringAStopWaitsForIt) {
    const ConnectionPreparation first = prepared();
    const auto firstCore = runner.nextChild();
    ASSERT_EQ(connectOutcome(first), ConnectionAction::reconnecting);

    host.holdCancelWait = true;
    const auto stopping = async::share(backend.stop());
    clock.advance(1ms);
    const auto connecting = async::share(backend.startAndApplyTrafficCapture(prepared("203.0.113.7")));
    spinUntil([] { return false; }, 50ms, [this] { clock.advance(10ms); });
    EXPECT_FALSE(connecting.isSettled());
    EXPECT_EQ(runner.starts().size(), 1U) << "no core starts before the stop has ended";
    host.holdCancelWait = false;
    for (const auto &reply : host.heldReplies) {
        reply->success();
    }
    ASSERT_TRUE(spinUntil([&] { return stopping.isSettled() && connecting.isSettled(); }, 10s,
                          [this] { clock.advance(10ms); }));
    EXPECT_FALSE(stopping.hasError());
    EXPECT_FALSE(connecting.hasError());
    EXPECT_TRUE(firstCore->exit.isSettled());
    EXPECT_TRUE(backend.isRunning()) << "the stop did not end the later connect";
    EXPECT_EQ(runner.starts().size(), 2U);
    driven(backend.stop());
    EXPECT_EQ(setting("ProxyServer"), QStringLiteral("10.0.0.1:3128"));
}

// A connect to another node while connected is a switch: it keeps the first connect's snapshot,
// so the stop brings back the user's own settings, not the connection's.
TEST_F(ConnectionBackendTest, AConnectToAnotherNodeSwitchesAndKeepsTheFirstSnapshot) {
    host.routes["203.0.113.8"] = uplinkRoute();
    const ConnectionPreparation first = prepared();
    ASSERT_EQ(connectOutcome(first), ConnectionAction::reconnecting);
    clock.advance(1ms);
    const ConnectionPreparation next = prepared("203.0.113.8");
    ASSERT_EQ(connectOutcome(next), ConnectionAction::reconnecting);
    ASSERT_TRUE(backend.isRunning());
    EXPECT_EQ(backend.activeConnection()->profile().id(), next.profile().id());
    EXPECT_TRUE(logText(next).contains(QStringLiteral("session_start reason=switch"))) << logText(next).toStdString();
    EXPECT_EQ(runner.starts().size(), 2U);

    driven(backend.stop());
    expectTheUsersProxy();
}

// A company proxy that must stay: the connect fails with companyProxy and nothing but the
// snapshot's own values is ever written to the user's settings.
TEST_F(ConnectionBackendTest, ACompanyProxyIsNeverReplaced) {
    struct Case {
        const char *name;
        const char *setting;
        WindowsRegistryValue value;
    };
    const Case cases[] = {
        {"an enabled proxy elsewhere", "ProxyEnable", {QStringLiteral("REG_DWORD"), QStringLiteral("0x1")}},
        {"an automatic configuration script", "AutoConfigURL",
         {QStringLiteral("REG_SZ"), QStringLiteral("http://wpad.corp/proxy.pac")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clock.advance(1ms); // a log file of its own
        await(registry.write(kSettings, QString::fromLatin1(c.setting), c.value));
        const auto before = std::vector{setting("ProxyEnable"), setting("ProxyServer"), setting("ProxyOverride"),
                                        setting("AutoConfigURL")};
        recorded.settingsWrites.clear();
        const ConnectionPreparation preparation = prepared();
        EXPECT_EQ(connectOutcome(preparation), ConnectionAction::companyProxy);
        EXPECT_FALSE(backend.isRunning());
        EXPECT_EQ((std::vector{setting("ProxyEnable"), setting("ProxyServer"), setting("ProxyOverride"),
                               setting("AutoConfigURL")}),
                  before);
        for (const auto &[name, data] : recorded.settingsWrites) {
            EXPECT_FALSE(data.contains(QStringLiteral("127.0.0.1"))) << name.toStdString();
        }
        EXPECT_FALSE(await(registry.read(kRecovery, QStringLiteral("Active"))));
        EXPECT_EQ(logText(preparation).count(QStringLiteral("attempt_start")), 1) << "no second attempt";
        await(registry.remove(kSettings, QString::fromLatin1(c.setting)));
        await(registry.write(kSettings, QStringLiteral("ProxyEnable"), {QStringLiteral("REG_DWORD"), QStringLiteral("0x0")}));
    }
}

// A switch whose new node and rollback both fail leaves nothing running: the snapshot restored and
// the session over, so a later stop writes no line.
TEST_F(ConnectionBackendTest, ASwitchWhoseRollbackFailsLeavesNothingRunning) {
    const ConnectionPreparation first = prepared();
    const auto firstCore = runner.nextChild();
    ASSERT_EQ(connectOutcome(first), ConnectionAction::reconnecting);
    host.routes.erase("203.0.113.7"); // the old node is gone too
    clock.advance(1ms);
    const ConnectionPreparation next = prepared("203.0.113.8");

    EXPECT_THROW(driven(backend.switchNode(first, next)), ConnectionAdvice);
    EXPECT_FALSE(backend.isRunning());
    EXPECT_FALSE(backend.activeConnection());
    EXPECT_FALSE(driven(backend.synchronizeStatus()));
    EXPECT_TRUE(firstCore->exit.isSettled());
    EXPECT_EQ(runner.starts().size(), 1U) << "neither node got a core";
    expectTheUsersProxy();
    EXPECT_THROW(driven(backend.switchNode(first, next)), StateException);

    const QString logs = appData.filePath(QStringLiteral("NIVRA/logs"));
    const auto lines = [&logs] {
        qsizetype count = 0;
        for (const QString &name : QDir(logs).entryList(QDir::Files)) {
            QFile file(QDir(logs).filePath(name));
            count += file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).count(QLatin1Char('\n')) : 0;
        }
        return count;
    };
    const qsizetype before = lines();
    driven(backend.stop());
    EXPECT_EQ(lines(), before) << "no session is left to log the stop";
}

// A switch asked for while a connect is still starting or a stop is in flight finds no connection
// once its turn comes: it fails and never points the proxy at a core without a snapshot to
// restore.
TEST_F(ConnectionBackendTest, ASwitchWhoseConnectionEndedBeforeItsTurnFails) {
    struct Case {
        const char *name;
        bool duringStop;
    };
    const Case cases[] = {{"a connect still starting", false}, {"a stop in flight", true}};
    host.routes["203.0.113.8"] = uplinkRoute();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ConnectionPreparation first = prepared();
        std::optional<async::Future<void>> ending;
        if (c.duringStop) {
            ASSERT_EQ(connectOutcome(first), ConnectionAction::reconnecting);
            host.holdCancelWait = true;
            ending = async::share(backend.stop());
        } else {
            host.portsOwned = false;
            ending = async::share(backend.startAndApplyTrafficCapture(first));
            ASSERT_TRUE(spinUntil([this] { return !runner.starts().empty(); }));
        }
        clock.advance(1ms);
        const auto switching = async::share(backend.switchNode(first, prepared("203.0.113.8")));
        host.portsOwned = true;
        host.holdCancelWait = false;
        for (const auto &reply : host.heldReplies) {
            reply->success();
        }
        host.heldReplies.clear();
        ASSERT_TRUE(spinUntil([&] { return ending->isSettled() && switching.isSettled(); }, 10s,
                              [this] { clock.advance(10ms); }));
        ASSERT_TRUE(switching.hasError());
        EXPECT_THROW(std::rethrow_exception(switching.error()), StateException);
        EXPECT_FALSE(backend.isRunning());
        EXPECT_EQ(setting("ProxyServer"), QStringLiteral("10.0.0.1:3128"));
        EXPECT_EQ(setting("ProxyEnable"), QStringLiteral("0x0"));
        driven(backend.stop());
        EXPECT_EQ(setting("ProxyServer"), QStringLiteral("10.0.0.1:3128"));
        runner = platforms::testing::FakeProcessRunner();
    }
}


// A switch that waited for the user until its lease ran out rolls back to the old node; the wait
// had restored the user's settings, so the rolled-back connection takes a snapshot of its own and
// the stop brings them back.
TEST_F(ConnectionBackendTest, ARollbackAfterAFailedWaitKeepsTheProxyRestorable) {
    const ConnectionPreparation first = prepared();
    ASSERT_EQ(connectOutcome(first), ConnectionAction::reconnecting);
    host.routes["203.0.113.8"] = otherVpnRoute();
    clock.advance(1ms);
    const ConnectionPreparation next = preparedWithGrace(5s, "203.0.113.8");

    EXPECT_EQ(connectOutcome(next), ConnectionAction::renewAccess);
    ASSERT_TRUE(backend.isRunning());
    EXPECT_EQ(backend.activeConnection()->profile().id(), first.profile().id());
    EXPECT_EQ(setting("ProxyServer"), QStringLiteral("127.0.0.1:%1").arg(backend.activeConnection()->mixedPort()));
    EXPECT_TRUE(await(registry.read(kRecovery, QStringLiteral("Active"))));

    driven(backend.stop());
    expectTheUsersProxy();
}

// A switch whose wait for the user could not restore the proxy rolls back to the old node: the
// settings in force are still the connection's, so the rollback brings back the user's own from
// the recovery snapshot before it takes its snapshot, and the stop restores those.
TEST_F(ConnectionBackendTest, ARollbackAfterAFailedRestoreKeepsTheUsersSettings) {
    const ConnectionPreparation first = prepared();
    ASSERT_EQ(connectOutcome(first), ConnectionAction::reconnecting);
    host.routes["203.0.113.8"] = otherVpnRoute();
    clock.advance(1ms);
    recorded.refusedSettingsWrites = 1; // the wait's restore

    EXPECT_THROW(driven(backend.switchNode(first, prepared("203.0.113.8"))), StateException);
    ASSERT_TRUE(backend.isRunning());
    EXPECT_EQ(backend.activeConnection()->profile().id(), first.profile().id());

    driven(backend.stop());
    expectTheUsersProxy();
}



// A connect that supersedes a switch still starting: the switch fails with the cancellation, the
// connect runs, and the stop brings back the settings the user had before the first connect.
TEST_F(ConnectionBackendTest, AConnectThatSupersedesASwitchRestoresTheUsersSettings) {
    host.routes["203.0.113.8"] = uplinkRoute();
    host.routes["203.0.113.9"] = uplinkRoute();
    ASSERT_EQ(connectOutcome(prepared()), ConnectionAction::reconnecting);
    const ConnectionPreparation first = *backend.activeConnection();
    host.portsOwned = false;
    clock.advance(1ms);
    const auto switching = async::share(backend.switchNode(first, prepared("203.0.113.8")));
    ASSERT_TRUE(spinUntil([this] { return runner.starts().size() == 2; }));
    clock.advance(1ms);
    const auto connecting = async::share(backend.startAndApplyTrafficCapture(prepared("203.0.113.9")));
    ASSERT_TRUE(spinUntil([&switching] { return switching.isSettled(); }, 5s, [this] { clock.advance(1ms); }));
    EXPECT_THROW(std::rethrow_exception(switching.error()), ConnectionCancelled);
    host.portsOwned = true;
    ASSERT_TRUE(spinUntil([&connecting] { return connecting.isSettled(); }, 10s, [this] { clock.advance(10ms); }));
    EXPECT_FALSE(connecting.hasError());
    ASSERT_TRUE(backend.isRunning());

    driven(backend.stop());
    expectTheUsersProxy();
}


// A log folder that cannot be created fails the connect with the log's own error before any core
// starts, and the proxy snapshot it took is restored.
TEST_F(ConnectionBackendTest, AConnectWhoseLogCannotBeWrittenFailsAndRestoresTheProxy) {
    QFile blocker(appData.filePath(QStringLiteral("NIVRA/logs")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the log folder belongs
    blocker.close();
    const ConnectionPreparation preparation = prepared();
    try {
        driven(backend.startAndApplyTrafficCapture(preparation));
        ADD_FAILURE() << "connected without a log";
    } catch (const ConnectionAdvice &advice) {
        ADD_FAILURE() << "the log's failure became an advice: " << advice.text().toStdString();
    } catch (const AppException &) {
    }
    EXPECT_FALSE(backend.isRunning());
    EXPECT_TRUE(runner.starts().empty());
    expectTheUsersProxy();
    driven(backend.stop());
}


// A lease whose grace ends while the exit is verified fails the connect with renewAccess at the
// check after verification: no second attempt, the core ended and the proxy restored.
TEST_F(ConnectionBackendTest, ALeaseThatEndsDuringVerificationFailsTheConnect) {
    const ConnectionPreparation preparation = preparedWithGrace(1s);
    const auto core = runner.nextChild();
    duringFetch = [this] { clock.advance(2s); };
    EXPECT_EQ(connectOutcome(preparation), ConnectionAction::renewAccess);
    EXPECT_FALSE(backend.isRunning());
    EXPECT_EQ(runner.starts().size(), 1U);
    EXPECT_TRUE(core->exit.isSettled());
    EXPECT_EQ(setting("ProxyServer"), QStringLiteral("10.0.0.1:3128"));
    EXPECT_FALSE(await(registry.read(kRecovery, QStringLiteral("Active"))));
}


// A check still running when the next one is due: the later one is skipped, not run alongside.
TEST_F(ConnectionBackendTest, HealthChecksNeverOverlap) {
    ASSERT_EQ(connectOutcome(prepared()), ConnectionAction::reconnecting);
    const int before = fetches;
    bool nextDue = false;
    duringFetch = [this, &nextDue] {
        if (!std::exchange(nextDue, true)) {
            clock.advance(90s); // the next period ends while this check fetches
        }
    };
    clock.advance(90s);
    ASSERT_TRUE(spinUntil([&] { return fetches == before + 1; }));
    spinUntil([] { return false; }, 100ms);
    EXPECT_TRUE(nextDue);
    EXPECT_EQ(fetches, before + 1) << "one check ran";
    EXPECT_TRUE(backend.isRunning());
    driven(backend.stop());
}


// A stop whose restore of the proxy settings fails fails itself and emits no `disconnected`; the
// recovery snapshot stays, so the next start's recovery brings the user's settings back.
TEST_F(ConnectionBackendTest, AStopWhoseRestoreFailsLeavesTheRecoverySnapshot) {
    const auto core = runner.nextChild();
    ASSERT_EQ(connectOutcome(prepared()), ConnectionAction::reconnecting);
    std::vector<ConnectionState> states;
    auto listening = backend.statusChanges().listen([&states](const ConnectionState &state) { states.push_back(state); });

    recorded.refuseSettings = true;
    EXPECT_THROW(driven(backend.stop()), StateException);
    spinUntil([] { return false; }, 50ms);
    EXPECT_EQ(states, std::vector{ConnectionState::disconnecting});
    EXPECT_TRUE(core->exit.isSettled()) << "the core ended all the same";
    EXPECT_FALSE(backend.isRunning());
    EXPECT_TRUE(await(registry.read(kRecovery, QStringLiteral("Active"))));

    recorded.refuseSettings = false;
    EXPECT_TRUE(driven(backend.recoverStaleTrafficCapture()));
    expectTheUsersProxy();
}

// A connect after a stop that could not restore the proxy: the settings in force are still the
// connection's, so the connect first brings back the user's own from the recovery snapshot, and
// its own stop restores those rather than the dead local proxy.
TEST_F(ConnectionBackendTest, AConnectAfterAFailedRestoreKeepsTheUsersSettings) {
    ASSERT_EQ(connectOutcome(prepared()), ConnectionAction::reconnecting);
    recorded.refuseSettings = true;
    EXPECT_THROW(driven(backend.stop()), StateException);
    recorded.refuseSettings = false;

    clock.advance(1ms);
    ASSERT_EQ(connectOutcome(prepared()), ConnectionAction::reconnecting);
    driven(backend.stop());
    expectTheUsersProxy();
}

// A recovery snapshot that cannot be read back (its saved server's type and value are missing) is
// noted in the connection's log and replaced: the connect records the settings in force as the
// user's, and its stop restores those.
TEST_F(ConnectionBackendTest, AnIncompleteRecoverySnapshotDoesNotBlockConnecting) {
    const QString dword = QStringLiteral("REG_DWORD");
    for (const char *name : {"Active", "GuardedCore", "ProxyServerPresent"}) {
        await(registry.write(kRecovery, QString::fromLatin1(name), {dword, QStringLiteral("0x1")}));
    }
    const ConnectionPreparation preparation = prepared();
    ASSERT_EQ(connectOutcome(preparation), ConnectionAction::reconnecting);
    EXPECT_TRUE(await(registry.read(kRecovery, QStringLiteral("ProxyServerType")))) << "the snapshot is taken anew";
    EXPECT_TRUE(await(registry.read(kRecovery, QStringLiteral("ProxyServerValue"))));
    const QString log = logText(preparation);
    EXPECT_EQ(log.count(QStringLiteral("proxy_recovery_failed error=")), 1) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("the proxy recovery snapshot is incomplete: ProxyServer"))) << log.toStdString();
    driven(backend.stop());
    expectTheUsersProxy();
}

// A backend destroyed while its start waits (for the check of the core, here) touches nothing of
// itself when the wait ends: the connect fails as a connect whose owner went away.
TEST_F(ConnectionBackendTest, ABackendDestroyedWhileItChecksTheCoreIsNeverTouchedAgain) {
    // A check that waits until the test lets it end.
    class GatedCore final : public CoreManager {
    public:
        bool reached = false;
        bool open = false;
        [[nodiscard]] bool isInstalled() const override { return true; }
        [[nodiscard]] QCoro::Task<void> install() override { co_return; }
        [[nodiscard]] QString executablePath() const override { return {}; }
        [[nodiscard]] QCoro::Task<CheckedCore> checkedCore() override {
            reached = true;
            while (!open) {
                co_await QCoro::sleepFor(5ms);
            }
            co_return CheckedCore(QStringLiteral("/opt/tarvo/core/sing-box"), QStringLiteral("/opt/tarvo/core"), {});
        }
    } gated;
    auto doomed = std::make_unique<WindowsConnectionBackend>(
        ConnectionPathServices{monitor, path, systemProxy, verifier}, gated, runner, clients, clock, random,
        [this](const char *name) { return name == std::string_view("APPDATA") ? appData.path() : QString(); },
        WindowsConnectionBackend::Timing{});
    const ConnectionPreparation preparation =
        await(doomed->prepare(std::nullopt, sampleNode(), ConnectionRouteMode::smart, ConnectionTrafficMode::systemProxy));
    bool done = false;
    std::exception_ptr failure;
    [](QCoro::Task<void> connecting, bool &ended, std::exception_ptr &error) -> QCoro::Task<void> {
        try {
            co_await connecting;
        } catch (...) {
            error = std::current_exception();
        }
        ended = true;
    }(doomed->startAndApplyTrafficCapture(preparation), done, failure);
    ASSERT_TRUE(spinUntil([&] { return gated.reached; }, 10s, [this] { clock.advance(10ms); }));

    doomed.reset();
    gated.open = true;
    ASSERT_TRUE(spinUntil([&] { return done; }, 10s, [this] { clock.advance(10ms); }));
    ASSERT_TRUE(failure);
    EXPECT_THROW(std::rethrow_exception(failure), BrokenPromiseException);
    EXPECT_TRUE(runner.starts().empty()) << "no core starts for a backend that is gone";
}

} // namespace
} // namespace tarvo::platforms
