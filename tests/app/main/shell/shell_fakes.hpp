#pragma once
// Test doubles at the shell's platform seams: an in-memory secure store, a scripted connection
// backend and a recording tray bridge, with the services that put them together.

#include "main/shell/app_shell_services.hpp"
#include "main/shell/control_session_flow.hpp"
#include "shell/recording_shell_pages.hpp"
#include "main/shell/update_views.hpp"

#include "base/async/future.hpp"
#include "base/http/http_client.hpp"
#include "base/testing/fake_clock.hpp"
#include "base/testing/fixed_random.hpp"
#include "ui/app_lifecycle.hpp"
#include "ui/app_notice.hpp"

#include <QHash>
#include <QStringList>

#include <memory>
#include <optional>

namespace tarvo::testing {

// Keeps records in memory; reads of the named keys (or every key) fail.
class MemorySecureStore final : public platforms::SecureStore {
public:
    [[nodiscard]] QCoro::Task<std::optional<QString>> read(QString key) override;
    [[nodiscard]] QCoro::Task<void> write(QString key, QString value) override;
    [[nodiscard]] QCoro::Task<void> remove(QString key) override;

    QHash<QString, QString> records;
    QStringList writtenKeys; // every write, in order
    QStringList failingReads; // "*" fails every read
    bool failWrites = false;
    // While set, a read answers once this has completed.
    std::optional<async::Future<void>> readsHeldUntil;
};

// How the scripted backend's next stop ends.
enum class StopOutcome { stops, failsWithCoreGone, failsWithCoreLeft };

// A connection backend that does what the test says. A stop can be held open until the test
// releases it; a successful stop reports `disconnecting` and `disconnected` as the real one does.
class ScriptedConnectionBackend final : public platforms::ConnectionBackend {
public:
    struct Log {
        int stops = 0;
        int stopsEnded = 0;
        int recoveries = 0;
        int leaseGuardClears = 0;
    };

    explicit ScriptedConnectionBackend(std::shared_ptr<Log> log) : _log(std::move(log)) {}
    ~ScriptedConnectionBackend() override;

    [[nodiscard]] QCoro::Task<bool> recoverStaleTrafficCapture() override;
    [[nodiscard]] async::Broadcast<connection::ConnectionState> &statusChanges() override { return _status; }
    [[nodiscard]] async::Broadcast<AdviceOrNone> &guidance() override { return _guidance; }
    [[nodiscard]] QCoro::Task<connection::ConnectionPreparation>
    prepare(std::optional<QString> clientCountryCode, node::NodeProfile profile, connection::ConnectionRouteMode routeMode,
            connection::ConnectionTrafficMode trafficMode) override;
    [[nodiscard]] QCoro::Task<void> startAndApplyTrafficCapture(connection::ConnectionPreparation preparation) override;
    [[nodiscard]] std::optional<connection::ConnectionPreparation> activeConnection() const override {
        return active;
    }
    [[nodiscard]] QCoro::Task<bool> synchronizeStatus() override;
    [[nodiscard]] QCoro::Task<void> switchNode(connection::ConnectionPreparation current,
                                              connection::ConnectionPreparation next) override;
    [[nodiscard]] QCoro::Task<void> updateRouteMode(connection::ConnectionRouteMode routeMode) override;
    [[nodiscard]] QCoro::Task<void> clearNativeLeaseGuard() override;
    [[nodiscard]] QCoro::Task<void> stop() override;
    [[nodiscard]] bool isRunning() const override { return running; }

    bool running = false;
    bool failRecovery = false;

    // Connections: a preparation names the profile's host in its log path. Each "prepare",
    // "start", "switch" and "route" call takes the next scripted failure of its name (none left:
    // it succeeds), after waiting while a hold of its name is set. A failed start leaves no core;
    // a failed switch rolls back to the running one unless told not to.
    QHash<QString, QList<std::exception_ptr>> failures;
    QHash<QString, async::Promise<void>> holds;
    bool switchRollsBack = true;
    // The next start or switch that succeeds leaves no core behind (it dies as it ends).
    bool coreDiesAtTheEnd = false;
    std::optional<connection::ConnectionPreparation> active;
    // Each call with the host of its (new) preparation: "start:n1.example", "switch:n2.example", "route:global".
    QStringList calls;
    // The preparations handed to start and switch (the running one, then the new one), in order.
    std::vector<connection::ConnectionPreparation> handed;
    StopOutcome nextStop = StopOutcome::stops;
    // While set, every stop waits until the test completes it.
    std::optional<async::Promise<void>> heldStop;

private:
    // Waits while `name` is held, then raises its next scripted failure.
    [[nodiscard]] QCoro::Task<void> _play(QString name);

    std::shared_ptr<Log> _log;
    async::Broadcast<connection::ConnectionState> _status;
    async::Broadcast<AdviceOrNone> _guidance;
};

// Records what the shell shows in the tray; answers like a host that knows no tray when told to.
class FakeTrayBridge final : public platforms::TrayBridge {
public:
    void registerHandler(platforms::TrayActionHandler given) override { handler = std::move(given); }
    void unregister() override { handler = {}; }
    [[nodiscard]] QCoro::Task<void> notifyConnectionState(QString name) override;
    [[nodiscard]] QCoro::Task<void> notifyLanguage(QString name) override;

    platforms::TrayActionHandler handler;
    QStringList states;
    QStringList languages;
    bool failNotices = false;
};

// A probe service that the test drives: each call waits until the test settles it, and a batch
// reports starts and results only when the test says so.
class DrivenProbeService final : public probe::NodeProbeService {
public:
    struct Batch {
        std::vector<node::NodeProfile> nodes;
        probe::ProbeStarted started;
        probe::ProbeCompleted completed;
        async::Promise<std::vector<probe::NodeProbeResult>> outcome;
    };
    struct Single {
        node::NodeProfile node;
        async::Promise<probe::NodeProbeResult> outcome;
    };

    [[nodiscard]] QCoro::Task<std::vector<probe::NodeProbeResult>>
    probeAll(std::vector<node::NodeProfile> nodes, probe::ProbeStarted onStarted, probe::ProbeCompleted onCompleted) override;
    [[nodiscard]] QCoro::Task<probe::NodeProbeResult> probe(node::NodeProfile node) override;

    std::vector<Batch> batches;
    std::vector<Single> singles;
};

// An update service whose check and download wait until the test settles them; a download fails
// as cancelled the moment its token is cancelled, and reports progress when the test says so.
class DrivenUpdateService final : public update::ClientUpdateService {
public:
    struct Download {
        update::UpdateCancellationToken token;
        std::function<void(update::UpdateDownloadProgress)> onProgress;
        async::Promise<QString> outcome;
    };

    [[nodiscard]] QCoro::Task<update::ClientUpdateCheckResult> check(QString version, std::int64_t buildNumber) override;
    [[nodiscard]] QCoro::Task<QString> download(update::ClientUpdateCheckResult result,
                                                update::UpdateCancellationToken token, QString folder,
                                                std::function<void(update::UpdateDownloadProgress)> onProgress) override;

    std::vector<async::Promise<update::ClientUpdateCheckResult>> checks;
    std::vector<std::shared_ptr<Download>> downloads;
};

// Records what the shell asks of the installer; each step fails when told to.
class RecordingUpdateInstaller final : public update::UpdateInstaller {
public:
    [[nodiscard]] QCoro::Task<void> prepare(QString packagePath, update::ClientUpdateCheckResult result) override;
    [[nodiscard]] QCoro::Task<update::UpdateInstallationResult> install(QString packagePath,
                                                                       update::ClientUpdateCheckResult result) override;
    void discardPreparation() override { calls.append(QStringLiteral("discard")); }

    QStringList calls;
    std::exception_ptr prepareFailure;
    std::exception_ptr installFailure;
    // While set, the staging or the hand-over waits until the test completes it.
    std::optional<async::Promise<void>> heldPrepare;
    std::optional<async::Promise<void>> heldInstall;
};

// Answers the update dialogs as told and records what they showed.
class ScriptedUpdateViews final : public app::UpdateViews {
public:
    [[nodiscard]] QCoro::Task<bool> prompt(app::UpdatePrompt &prompt) override;
    [[nodiscard]] QCoro::Task<bool> confirm(ui::ConfirmationRequest request) override;
    [[nodiscard]] async::Future<void> showOverlay(app::UpdateProgressOverlay &overlay) override;
    void hideOverlay(app::UpdateProgressOverlay &overlay) override;

    struct Prompt {
        QString title;
        QString body;
        bool dismissible = true;
    };
    std::vector<Prompt> prompts;
    QStringList confirmations; // the titles
    bool installAnswer = true;
    bool confirmAnswer = true;
    // While set, the disconnect question waits for the test's answer instead.
    std::optional<async::Promise<bool>> heldConfirmation;
    int overlaysShown = 0;
    int overlaysHidden = 0;
    app::UpdateProgressOverlay *overlay = nullptr; // the one shown now
    std::optional<async::Promise<void>> overlayShown;
};

// One set of the shell's services over fakes, kept by the test.
struct ShellFakes {
    FakeClock clock;
    FixedRandom random;
    std::shared_ptr<MemorySecureStore> store = std::make_shared<MemorySecureStore>();
    std::shared_ptr<ScriptedConnectionBackend::Log> engineLog = std::make_shared<ScriptedConnectionBackend::Log>();
    // The engine's backend once the shell made it, valid while the engine lives; the shell alone
    // keeps the engine alive.
    ScriptedConnectionBackend *backend = nullptr;
    std::weak_ptr<platforms::ConnectionEngine> engine;
    std::shared_ptr<FakeTrayBridge> tray = std::make_shared<FakeTrayBridge>();
    ui::ManualAppLifecycle lifecycle;
    ui::AppNoticeHost notices{clock};
    bool rolledBack = false;
    // While set, the start-up's health confirmation waits until the test completes it.
    std::optional<async::Promise<void>> heldHealth;
    int healthConfirmations = 0;
    std::shared_ptr<app::RecordingShellPages> pages = std::make_shared<app::RecordingShellPages>();
    std::shared_ptr<DrivenProbeService> probes = std::make_shared<DrivenProbeService>();
    std::shared_ptr<ScriptedUpdateViews> updateViews = std::make_shared<ScriptedUpdateViews>();
    // Set by a test before the start: the shell checks for updates and installs through these.
    std::shared_ptr<DrivenUpdateService> updateService;
    std::shared_ptr<RecordingUpdateInstaller> installer;

    explicit ShellFakes(Instant start = Instant::fromMilliseconds(1'767'225'600'000)) : clock(start) {}

    [[nodiscard]] app::AppShellServices services();
    // Fails every probe, check and download still waiting, so that nothing waits past the test.
    void endPendingWork();
};

// A network on which no server answers: every exchange fails as a refused connection.
class OfflineHttpClients final : public http::HttpClientFactory {
public:
    [[nodiscard]] std::unique_ptr<http::HttpClient> create() override;
};

// Directory entries named as given, with the ids "n1", "n2", … and the protocol "vless".
[[nodiscard]] std::vector<app::NodeListEntry> directoryOf(std::initializer_list<const char *> names);

} // namespace tarvo::testing
