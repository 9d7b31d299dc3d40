#include "shell_fakes.hpp"

#include "base/errors/app_exception.hpp"
#include "base/errors/update_exceptions.hpp"
#include "platforms/secure_store/secure_store.hpp"

namespace tarvo::testing {

using connection::ConnectionState;

QCoro::Task<std::optional<QString>> MemorySecureStore::read(QString key) {
    if (readsHeldUntil) {
        const async::Future<void> held = *readsHeldUntil;
        co_await held;
    }
    // Checked after the wait, so a test can hold a read and decide meanwhile whether it fails. The
    // "*" entry fails reads of any key.
    if (failingReads.contains(key) || failingReads.contains(QStringLiteral("*"))) {
        throw StateException(QStringLiteral("the store cannot be read"));
    }
    co_return records.contains(key) ? std::optional(records.value(key)) : std::nullopt;
}

QCoro::Task<void> MemorySecureStore::write(QString key, QString value) {
    if (failWrites) {
        throw StateException(QStringLiteral("the store cannot be written"));
    }
    // A failing write throws above this line, so writtenKeys and records show only writes that
    // succeeded.
    writtenKeys.append(key);
    records.insert(key, value);
    co_return;
}

QCoro::Task<void> MemorySecureStore::remove(QString key) {
    records.remove(key);
    co_return;
}

ScriptedConnectionBackend::~ScriptedConnectionBackend() = default;

QCoro::Task<bool> ScriptedConnectionBackend::recoverStaleTrafficCapture() {
    // Counted in the shared log before the failure check, so a failed recovery counts too.
    ++_log->recoveries;
    if (failRecovery) {
        throw StateException(QStringLiteral("the proxy settings cannot be restored"));
    }
    co_return false;
}

// Shared script step for prepare, start, switch and route. With two exceptions queued under
// "start", the first two starts throw them in order and the third succeeds.
QCoro::Task<void> ScriptedConnectionBackend::_play(QString name) {
    if (holds.contains(name)) {
        const auto held = holds.value(name).future();
        co_await held;
    }
    // Looked up after the wait, since a test may add entries to the hash meanwhile and an
    // insertion can invalidate a reference into it. Failures queued during a hold therefore still
    // apply to the held call.
    auto &scripted = failures[name];
    if (!scripted.isEmpty()) {
        std::rethrow_exception(scripted.takeFirst());
    }
}

QCoro::Task<connection::ConnectionPreparation>
ScriptedConnectionBackend::prepare(std::optional<QString> clientCountryCode, node::NodeProfile profile,
                                   connection::ConnectionRouteMode routeMode,
                                   connection::ConnectionTrafficMode trafficMode) {
    auto playing = _play(QStringLiteral("prepare"));
    co_await playing;
    // The host goes into the log path so a test can tell preparations apart: n1.example gives
    // /logs/n1.example.log.
    const QString log = QStringLiteral("/logs/") + profile.host() + QStringLiteral(".log");
    co_return connection::ConnectionPreparation(QStringLiteral("/run/core.json"), QStringLiteral("/core/sing-box"), log,
                                                20'000, 20'001, std::move(profile), routeMode, trafficMode,
                                                std::nullopt, std::move(clientCountryCode));
}

QCoro::Task<void> ScriptedConnectionBackend::startAndApplyTrafficCapture(connection::ConnectionPreparation preparation) {
    // Recorded before the wait, so a test can see a start that is still held.
    calls.append(QStringLiteral("start:") + preparation.profile().host());
    handed.push_back(preparation);
    try {
        auto playing = _play(QStringLiteral("start"));
        co_await playing;
    } catch (...) {
        // The state is settled before the exception goes on, so whoever catches it already sees a
        // backend with no core.
        running = false;
        active.reset();
        throw;
    }
    // The exchange uses the flag up: one successful start ends with running false and active
    // empty, and the next one runs normally. A start that throws never gets here and leaves the
    // flag set for a later success.
    running = !std::exchange(coreDiesAtTheEnd, false);
    active = running ? std::optional(std::move(preparation)) : std::nullopt;
}

QCoro::Task<bool> ScriptedConnectionBackend::synchronizeStatus() { co_return running; }

QCoro::Task<void> ScriptedConnectionBackend::switchNode(connection::ConnectionPreparation current,
                                                        connection::ConnectionPreparation next) {
    calls.append(QStringLiteral("switch:") + next.profile().host());
    // Both preparations are copied here because one of them is moved into active further down,
    // whichever way the switch ends.
    handed.push_back(current);
    handed.push_back(next);
    try {
        auto playing = _play(QStringLiteral("switch"));
        co_await playing;
    } catch (...) {
        // With switchRollsBack set, the failed switch leaves the backend running on the
        // preparation passed as current; otherwise nothing runs. The caller gets the exception in
        // both cases.
        running = switchRollsBack;
        active = switchRollsBack ? std::optional(std::move(current)) : std::nullopt;
        throw;
    }
    running = !std::exchange(coreDiesAtTheEnd, false);
    active = running ? std::optional(std::move(next)) : std::nullopt;
}

// Only records the mode and plays the script; the preparation in active keeps the route mode it
// was made with.
QCoro::Task<void> ScriptedConnectionBackend::updateRouteMode(connection::ConnectionRouteMode routeMode) {
    calls.append(QStringLiteral("route:") + connection::routeModeName(routeMode));
    auto playing = _play(QStringLiteral("route"));
    co_await playing;
}

QCoro::Task<void> ScriptedConnectionBackend::clearNativeLeaseGuard() {
    ++_log->leaseGuardClears;
    co_return;
}

QCoro::Task<void> ScriptedConnectionBackend::stop() {
    // Counted before the hold, while stopsEnded is counted after it, so stops 1 with stopsEnded 0
    // means a stop is still waiting.
    ++_log->stops;
    if (heldStop) {
        const auto waiting = heldStop->future();
        co_await waiting;
    }
    // Touches the backend after the wait: a backend freed meanwhile is a use after free.
    ++_log->stopsEnded;
    // Read after the hold, so a test can pick the outcome while the stop waits. The exchange puts
    // back the default, which makes a scripted failure last for one stop.
    switch (std::exchange(nextStop, StopOutcome::stops)) {
    case StopOutcome::stops:
        running = false;
        active.reset();
        _status.send(ConnectionState::disconnecting);
        _status.send(ConnectionState::disconnected);
        break;
    case StopOutcome::failsWithCoreGone:
        // Neither failing outcome sends a status or clears active; they differ in whether
        // isRunning still reports a core.
        running = false;
        throw StateException(QStringLiteral("the proxy settings cannot be restored"));
    case StopOutcome::failsWithCoreLeft:
        throw StateException(QStringLiteral("the proxy settings cannot be restored"));
    }
}

QCoro::Task<void> FakeTrayBridge::notifyConnectionState(QString name) {
    // Recorded before the failure check, so a notice the tray refuses still appears in the list.
    states.append(name);
    if (failNotices) {
        throw StateException(QStringLiteral("the tray does not know \"setConnectionState\""));
    }
    co_return;
}

QCoro::Task<void> FakeTrayBridge::notifyLanguage(QString name) {
    languages.append(name);
    if (failNotices) {
        throw StateException(QStringLiteral("the tray does not know \"setLanguage\""));
    }
    co_return;
}

app::AppShellServices ShellFakes::services() {
    return {
        .clock = &clock,
        .random = &random,
        .secureStore = store,
        .createEngine =
            [this] {
                auto scripted = std::make_unique<ScriptedConnectionBackend>(engineLog);
                // The raw pointer is taken before ownership moves into the engine. The engine
                // itself is kept only weakly here, so a test can notice when the shell has let go
                // of it.
                backend = scripted.get();
                auto made = std::make_shared<platforms::ConnectionEngine>(std::move(scripted));
                engine = made;
                return made;
            },
        .nodeProbe = probes,
        .trayBridge = tray,
        .coreManager = nullptr,
        .exitRegionLookup = {},
        .createUpdateService = [this](std::shared_ptr<control::ControlApiClient>) -> std::shared_ptr<update::ClientUpdateService> {
            // Read when the shell calls this rather than when services() runs. A null pointer
            // means the shell gets no update service.
            return updateService;
        },
        .createUpdateInstaller = [this]() -> std::shared_ptr<update::UpdateInstaller> { return installer; },
        .updatePlatform = QStringLiteral("windows"),
        .confirmUpdateHealth = [this]() -> QCoro::Task<void> {
            ++healthConfirmations;
            if (heldHealth) {
                const auto confirmed = heldHealth->future();
                co_await confirmed;
            }
        },
        .wasUpdateRolledBack = [this] { return rolledBack; },
        .lifecycle = &lifecycle,
        .runLanguage = std::nullopt,
        .notices = &notices,
        .pages = pages,
        .updateViews = updateViews,
        .afterNextFrame = {},
    };
}

void ShellFakes::endPendingWork() {
    // One exception is shared by all the waiters, which then end with a StateException instead of
    // staying suspended. The update service is optional and is skipped when null.
    const auto gone = std::make_exception_ptr(StateException(QStringLiteral("the test has ended")));
    for (auto &batch : probes->batches) {
        batch.outcome.fail(gone);
    }
    for (auto &single : probes->singles) {
        single.outcome.fail(gone);
    }
    if (updateService) {
        for (auto &check : updateService->checks) {
            check.fail(gone);
        }
        for (auto &download : updateService->downloads) {
            download->outcome.fail(gone);
        }
    }
}

namespace {

class OfflineHttpClient final : public http::HttpClient {
public:
    [[nodiscard]] QCoro::Task<std::unique_ptr<http::HttpResponseStream>>
    open(http::HttpRequest, std::optional<async::CancellationToken>) override {
        throw http::HttpException(http::HttpFailureKind::connectionRefused, QStringLiteral("nothing listens"));
        // Not reached, but the co_return makes this function a coroutine, so the exception
        // surfaces when the task is awaited and not at the call.
        co_return std::unique_ptr<http::HttpResponseStream>();
    }
    void close() override {}
};

} // namespace

std::unique_ptr<http::HttpClient> OfflineHttpClients::create() { return std::make_unique<OfflineHttpClient>(); }

std::vector<app::NodeListEntry> directoryOf(std::initializer_list<const char *> names) {
    std::vector<app::NodeListEntry> entries;
    for (const char *name : names) {
        // The size is read before the entry is added, so the first name gets "n1" and the second
        // "n2".
        const QString id = QStringLiteral("n%1").arg(entries.size() + 1);
        entries.push_back({{id, QString::fromUtf8(name), QStringLiteral("vless"), std::nullopt}, std::nullopt});
    }
    return entries;
}

QCoro::Task<std::vector<probe::NodeProbeResult>>
DrivenProbeService::probeAll(std::vector<node::NodeProfile> nodes, probe::ProbeStarted onStarted,
                             probe::ProbeCompleted onCompleted) {
    batches.push_back({std::move(nodes), std::move(onStarted), std::move(onCompleted), {}});
    // The future is held in a local because another call during the wait may grow the vector and
    // move its elements. The single probe and the update check do the same.
    const auto outcome = batches.back().outcome.future();
    co_return co_await outcome;
}

QCoro::Task<probe::NodeProbeResult> DrivenProbeService::probe(node::NodeProfile node) {
    singles.push_back({std::move(node), {}});
    const auto outcome = singles.back().outcome.future();
    co_return co_await outcome;
}

QCoro::Task<update::ClientUpdateCheckResult> DrivenUpdateService::check(QString, std::int64_t) {
    const auto outcome = checks.emplace_back().future();
    co_return co_await outcome;
}

QCoro::Task<QString> DrivenUpdateService::download(update::ClientUpdateCheckResult, update::UpdateCancellationToken token,
                                                   QString, std::function<void(update::UpdateDownloadProgress)> onProgress) {
    auto started = std::make_shared<Download>(Download{token, std::move(onProgress), {}});
    downloads.push_back(started);
    // The callback holds the download weakly, so a token that outlives it does not keep it alive.
    // The vector's shared pointer is what keeps the promise there for the test to settle.
    token.cancelled().onSettled([weak = std::weak_ptr(started)] {
        if (const auto running = weak.lock()) {
            running->outcome.fail(std::make_exception_ptr(UpdateCancelledException()));
        }
    });
    const auto outcome = started->outcome.future();
    co_return co_await outcome;
}

QCoro::Task<void> RecordingUpdateInstaller::prepare(QString packagePath, update::ClientUpdateCheckResult) {
    calls.append(QStringLiteral("prepare:") + packagePath);
    if (heldPrepare) {
        const auto waiting = heldPrepare->future();
        co_await waiting;
    }
    // Looked at after the hold, so a test can set the failure while the staging waits. It is not
    // cleared: later calls fail too until the test resets it. The install step works the same way.
    if (prepareFailure) {
        std::rethrow_exception(prepareFailure);
    }
    co_return;
}

QCoro::Task<update::UpdateInstallationResult> RecordingUpdateInstaller::install(QString packagePath,
                                                                                update::ClientUpdateCheckResult) {
    calls.append(QStringLiteral("install:") + packagePath);
    if (heldInstall) {
        const auto waiting = heldInstall->future();
        co_await waiting;
    }
    if (installFailure) {
        std::rethrow_exception(installFailure);
    }
    co_return update::UpdateInstallationResult{};
}

QCoro::Task<bool> ScriptedUpdateViews::prompt(app::UpdatePrompt &prompt) {
    // The texts are stored as values, so a test can read them after the shell's prompt object is
    // gone.
    prompts.push_back({prompt.title(), prompt.body(), prompt.dismissible()});
    co_return installAnswer;
}

QCoro::Task<bool> ScriptedUpdateViews::confirm(ui::ConfirmationRequest request) {
    confirmations.append(request.title);
    if (heldConfirmation) {
        const auto answer = heldConfirmation->future();
        co_return co_await answer;
    }
    co_return confirmAnswer;
}

async::Future<void> ScriptedUpdateViews::showOverlay(app::UpdateProgressOverlay &shown) {
    ++overlaysShown;
    overlay = &shown;
    // The returned future stays pending until hideOverlay completes it, so the caller can wait for
    // as long as the overlay is up.
    return overlayShown.emplace().future();
}

void ScriptedUpdateViews::hideOverlay(app::UpdateProgressOverlay &) {
    ++overlaysHidden;
    overlay = nullptr;
    // The promise is taken out of the member before it completes, so a waiter that shows another
    // overlay straight away gets a fresh one that this call does not touch. A hide with no overlay
    // up is counted and completes nothing.
    if (auto shown = std::exchange(overlayShown, std::nullopt)) {
        shown->complete();
    }
}

} // namespace tarvo::testing
