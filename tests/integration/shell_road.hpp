#pragma once
// The application shell on the real connection road, in real time, for the shell's loopback runs
// and the soak driver: the dev control server over HTTPS seeded with this road's nodes (stand-in
// nodes on loopback and one port where nothing listens), a scripted gate that signs in for real,
// the connection backend with the stand-in core installed into a temporary user's folder on the
// first connect, the Linux stand-in proxy settings file, the Linux host's own network services and
// the exit check asking the server's echo service, the node probe asking its connectivity check.
// Only the secure store, the tray and the notices' host are the tests' own.

#include "dev_client_settings.hpp"
#include "dev_control_server_process.hpp"
#include "linux_host_side.hpp"
#include "loopback_servers.hpp"
#include "node_stand_ins.hpp"
#include "qt_app_fixture.hpp"
#include "road_events.hpp"
#include "shell_fakes.hpp"
#include "stand_in_installation.hpp"

#include "main/shell/app_shell.hpp"
#include "main/shell/shell_context.hpp"

#include "base/http/curl_http_client.hpp"
#include "platforms/linux/proxy_settings_file_registry.hpp"
#include "platforms/linux/stand_in_network_query.hpp"
#include "platforms/factories/platform_factories.hpp"
#include "platforms/process/qt_process_runner.hpp"
#include "base/random/secure_random.hpp"
#include "base/time/system_clock.hpp"
#include "platforms/windows/windows_connection_backend.hpp"
#include "platforms/windows/windows_core_manager.hpp"
#include "platforms/windows/windows_path_services.hpp"

#include <QTemporaryDir>

#include <filesystem>
#include <memory>
#include <optional>

namespace tarvo::testing {

// The event-loop waits of the Qt tests, for the road's own use outside a test.
struct RoadLoop : QtAppTest {
    using QtAppTest::await;
    using QtAppTest::spinUntil;
};

class ShellRoad {
public:
    struct Options {
        // Where the exit check asks the server's echo service: loopback, or in a network namespace
        // of the test's own an address of the internet that the namespace maps onto loopback.
        QString echoHost = QStringLiteral("127.0.0.1");
        // The connectivity check that the latency tests ask through each node: none for the
        // server's own.
        std::optional<QString> probeUrl;
        std::chrono::seconds lease = std::chrono::minutes(10);
        std::chrono::seconds leaseGrace = std::chrono::minutes(5);
        // The TUN adapter's waits: short, as the stand-in core brings no adapter up outside a
        // network namespace of the test's own.
        platforms::WindowsTunStartup::Timing tun = {.initial = std::chrono::milliseconds(300),
                                                    .settling = std::chrono::milliseconds(300),
                                                    .restartPause = std::chrono::milliseconds(50),
                                                    .restart = std::chrono::milliseconds(300),
                                                    .restartSettling = std::chrono::milliseconds(300)};
    };
    // The user's own proxy before any connection.
    static inline const QString kUserProxy = QStringLiteral("10.0.0.1:3128");
    // The seeded nodes: two that carry traffic, one whose port refuses every connection.
    static inline const QString kFirstNode = QStringLiteral("node-one");
    static inline const QString kSecondNode = QStringLiteral("node-two");
    static inline const QString kRefusingNode = QStringLiteral("node-refusing");

    ShellRoad();
    explicit ShellRoad(Options options);
    ~ShellRoad();
    ShellRoad(const ShellRoad &) = delete;
    ShellRoad &operator=(const ShellRoad &) = delete;

    // What keeps the road from running, or "" when it runs.
    [[nodiscard]] QString problem() const;

    // The scripted gate: a real sign-in and registration of this computer, handed to the shell
    // (made at the first call); `requested` is the connection the session hands over once.
    void signIn(std::optional<control::ControlConnectionRequest> requested = std::nullopt);
    // The gate's hand-over after a sign-out (the session ended on the server first).
    void signOut();
    // The shell ends, as at the program's end.
    void endShell();

    // The Connect button; waits until the press has run to its end.
    void press(std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Selects the card of the node `id` and connects to it (a switch while connected); whether
    // the card is connected at the end.
    bool connectNode(const QString &id, std::chrono::milliseconds limit = std::chrono::seconds(30));
    // The tray's exit request, answered as the host waits for it before it ends.
    void requestExit();

    [[nodiscard]] app::AppShellState &state() const { return shell->context().state; }
    [[nodiscard]] QString shownState() const { return shell->connectionState(); }
    [[nodiscard]] std::shared_ptr<platforms::ConnectionEngine> engine() const { return _engine.lock(); }
    // An engine on the same road that the shell does not know of.
    [[nodiscard]] std::shared_ptr<platforms::ConnectionEngine> makeEngine();
    [[nodiscard]] bool engineRunning() const;
    [[nodiscard]] int indexOf(const QString &id) const;
    // The control id of the node that the running connection uses, "" without one.
    [[nodiscard]] QString connectedNode() const;

    // A request through the running connection's local proxy to the loopback server; whether it
    // came back with the server's answer.
    [[nodiscard]] QCoro::Task<bool> fetch();
    bool fetchThroughConnection();
    // The value of a proxy setting of the user; none when it is not set.
    [[nodiscard]] std::optional<QString> proxySetting(const char *name);
    // Whether the recovery snapshot of the user's proxy settings is kept.
    [[nodiscard]] bool snapshotKept();
    // The core processes that still run (the guarded ones that have not ended).
    [[nodiscard]] int runningCores() const;
    // The connection cores that the client started and neither saw end nor dropped.
    [[nodiscard]] int liveConnectionCores() const { return runner.liveConnectionCores(); }
    // Kills the newest running core as a crash would; whether there was one.
    bool killCore();

    // Waits until `done` holds, up to `limit`.
    static bool waitFor(const std::function<bool()> &done, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        return RoadLoop::spinUntil(done, limit);
    }
    // Runs what waits for the next few turns of the loop.
    static void settle(std::chrono::milliseconds during = std::chrono::milliseconds(50)) {
        RoadLoop::spinUntil([] { return false; }, during);
    }

    // Fixtures first: they outlive the shell that uses them.
    Options options;
    QTemporaryDir folder;
    platforms::fixture::NodeStandIns nodes{folder.path(), 2};
    quint16 refusingPort = 0;
    std::unique_ptr<DevControlServerProcess> server;
    std::unique_ptr<DevClientSettings> clientSettings;
    LoopbackHttpServer target;
    platforms::fixture::StandInInstallation installation;
    std::filesystem::path settingsFile;
    SystemClock clock;
    // What happened lately: the client's processes, the engine's calls, the shell's shown states.
    std::shared_ptr<RoadEvents> events = std::make_shared<RoadEvents>();
    SecureRandom random;
    channel::LocalMessengerPair pair;
    platforms::fixture::LinuxHostSide host{pair.host()};
    std::unique_ptr<http::CurlHttpClientFactory> clients;
    platforms::QtProcessRunner processes{clock};
    RecordingProcessRunner runner{processes, events};
    std::unique_ptr<platforms::ProxySettingsFileRegistry> registry;
    std::unique_ptr<platforms::WindowsPathServices> pathServices;
    std::shared_ptr<platforms::WindowsCoreManager> core;
    // The platform's node probe over the road's core, asking the server's connectivity check.
    std::shared_ptr<probe::NodeProbeService> probes;
    std::shared_ptr<MemorySecureStore> store = std::make_shared<MemorySecureStore>();
    std::shared_ptr<FakeTrayBridge> tray = std::make_shared<FakeTrayBridge>();
    ui::ManualAppLifecycle lifecycle;
    ui::AppNoticeHost notices{clock};
    QStringList shownNotices; // every notice shown, in order
    QStringList authRequests;
    std::shared_ptr<control::ControlApiClient> client;
    // The update service and installer that the shell makes and the update dialogs that answer for
    // the user: none unless a test sets them before the first sign-in.
    std::function<std::shared_ptr<update::ClientUpdateService>(std::shared_ptr<control::ControlApiClient>)>
        createUpdateService;
    std::function<std::shared_ptr<update::UpdateInstaller>()> createUpdateInstaller;
    std::shared_ptr<app::UpdateViews> updateViews;
    std::unique_ptr<app::AppShell> shell;

private:
    [[nodiscard]] QString writeSeed() const;
    [[nodiscard]] app::AppShellServices services();
    [[nodiscard]] app::AppShellInputs inputs(std::optional<control::ControlSession> session);
    // Notes the shell's shown state and busy flags when they changed.
    void noteShellState();

    std::weak_ptr<platforms::ConnectionEngine> _engine;
    std::optional<QString> _accessToken;
    std::optional<control::ControlConnectionRequest> _requested;
    QMetaObject::Connection _noticeWatch;
    QMetaObject::Connection _shellWatch;
    QString _shellSeen; // the shell's state as last noted
};

} // namespace tarvo::testing
