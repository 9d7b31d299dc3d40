// The connection backend's connect, retry, verification, stop and their failure paths, as scenario
// tables on the fake process runner, a scripted host side of the network-services channel, the
// Linux proxy settings file and a fake clock.

#include "fixture_network.hpp"
#include "linux/proxy_settings_file_registry.hpp"
#include "windows/windows_connection_backend.hpp"

#include "errors/app_exception.hpp"
#include "errors/connection_exception.hpp"
#include "testing/fixed_random.hpp"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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

// The user's copy of the core, always current.
class CurrentCore final : public CoreManager {
public:
    int checks = 0;
    [[nodiscard]] bool isInstalled() const override { return true; }
    [[nodiscard]] QCoro::Task<void> install() override { co_return; }
    [[nodiscard]] QString executablePath() const override { return {}; }
    [[nodiscard]] QCoro::Task<void> verifyBeforeStart() override {
        ++checks;
        co_return;
    }
};

// No test here opens a connection of its own.
class NoHttpClients final : public http::HttpClientFactory {
public:
    [[nodiscard]] std::unique_ptr<http::HttpClient> create() override { throw StateException("no client"); }
};

node::NodeProfile node(const char *host) {
    node::NodeConnection connection;
    connection.host = QString::fromLatin1(host);
    connection.port = 443;
    connection.protocol = QStringLiteral("vless");
    connection.uuid = QStringLiteral("11111111-2222-3333-4444-555555555555");
    return node::NodeProfile(connection);
}

class ConnectionBackendTest : public tarvo::testing::QtAppTest {
public: // the case tables script the fixture directly
    void SetUp() override {
        ASSERT_TRUE(appData.isValid());
        ASSERT_TRUE(QDir().mkpath(appData.filePath(QStringLiteral("NIVRA/core"))));
        QFile core(appData.filePath(QStringLiteral("NIVRA/core/sing-box")));
        ASSERT_TRUE(core.open(QIODevice::WriteOnly));
        routes["1.1.1.1"] = uplinkRoute();
        routes["203.0.113.7"] = uplinkRoute();
        hostSide.setMethodCallHandler([this](const MethodCall &call, const std::shared_ptr<MethodResponder> &responder) {
            hostCalls.push_back(call.method);
            if (call.method == "networkPaths") {
                Value found{Value::Map{}};
                for (const Value &address : call.arguments.as<Value::List>()) {
                    if (const auto route = routes.find(address.as<std::string>()); route != routes.end()) {
                        found.set(address, route->second);
                    }
                }
                responder->success(map({{"routes", found}, {"adapters", Value(Value::List{})}}));
            } else if (call.method == "guardCore") {
                responder->success(Value(true));
            } else if (call.method == "ownsListeners") {
                responder->success(Value(portsOwned));
            } else {
                responder->success();
            }
        });
        // The user's own proxy before any connection.
        await(registry.write(kSettings, QStringLiteral("ProxyEnable"), {QStringLiteral("REG_DWORD"), QStringLiteral("0x0")}));
        await(registry.write(kSettings, QStringLiteral("ProxyServer"), {QStringLiteral("REG_SZ"), QStringLiteral("10.0.0.1:3128")}));
    }

    [[nodiscard]] ConnectionPreparation prepared(const char *host = "203.0.113.7",
                                                 ConnectionTrafficMode mode = ConnectionTrafficMode::systemProxy) {
        return await(backend.prepare(std::nullopt, node(host), ConnectionRouteMode::smart, mode));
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

    // What the echo services see through the local proxy: `exits[i]` answers the i-th fetch; a fetch
    // past the end gets the last one; none means no answer.
    std::vector<std::optional<QString>> exits{kExit};
    int fetches = 0;
    // The proxy Windows would use for every URL; empty: the system proxy's own local port.
    QString effectiveProxy;

    QTemporaryDir appData;
    QTemporaryDir settingsFolder;
    tarvo::testing::FakeClock clock;
    channel::LocalMessengerPair pair;
    channel::MethodChannel hostSide{pair.host(), "tarvo/tun_monitor"};
    std::map<std::string, Value> routes;
    bool portsOwned = true;
    std::vector<std::string> hostCalls;
    WindowsTunMonitor monitor{pair.app(), clock};
    FixtureResolver resolver;
    platforms::testing::FakeProcessRunner runner;
    WindowsNetworkQuery query{runner, kPowerShell};
    WindowsNetworkPath path{monitor, resolver, query, [](const char *) { return QString(); }};
    ProxySettingsFileRegistry registry{settingsFolder.filePath(QStringLiteral("proxy.json")).toStdString()};
    WindowsSystemProxy systemProxy{registry, [this] { return monitor.notifyProxy(); }, clock};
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
            const std::optional<QString> exit = exits[std::min<std::size_t>(fetches++, exits.size() - 1)];
            std::optional<WindowsExitSample> sample;
            if (exit && proxy.startsWith(QStringLiteral("PROXY 127.0.0.1:"))) {
                sample = WindowsExitSample{*exit, std::nullopt};
            }
            co_return sample;
        },
        {{IpFamily::ipv4, QStringLiteral("1.1.1.1"), QStringLiteral("/cdn-cgi/trace")}}};
    CurrentCore coreManager;
    NoHttpClients clients;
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
    EXPECT_THROW(await(withoutAppData.prepare(std::nullopt, node("203.0.113.7"), ConnectionRouteMode::smart,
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
            portsOwned = false;
        }
        const ConnectionPreparation preparation = prepared();
        EXPECT_EQ(connectOutcome(preparation), c.expected);
        EXPECT_EQ(runner.starts().size(), c.coreStarts);
        const QString log = logText(preparation);
        EXPECT_EQ(log.contains(QStringLiteral("verification_retry scope=sameCore reason=ConnectionAdvice(chooseLine)")),
                  c.sameCoreRetry)
            << log.toStdString();
        EXPECT_EQ(log.count(QStringLiteral("attempt_failed attempt=")), c.expected == ConnectionAction::reconnecting ? 0
                                                                        : static_cast<qsizetype>(c.coreStarts));
        driven(backend.stop());
        portsOwned = true;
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

} // namespace
} // namespace tarvo::platforms
