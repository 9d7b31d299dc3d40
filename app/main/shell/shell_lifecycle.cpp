/*
 * Runs the shell from start to end: activate() connects the listeners and starts initialize(),
 * handOver() swaps in new inputs and resets what belonged to the former session, and dispose()
 * stops the engine and the timers. Start-up goes through update health, capture recovery,
 * preferences and connection state in that order, and the first session sync waits for its end.
 * Since the shell may go during a wait, tasks take a token first and test it before they touch the
 * shell again. Work that can wait is put behind a drawn frame.
 */
#include "main/shell/shell_lifecycle.hpp"

#include "main/shell/shell_context.hpp"

#include "base/async/spawn.hpp"
#include "base/errors/app_exception.hpp"
#include "ui/app_text.hpp"

namespace tarvo::app {

using connection::ConnectionState;

namespace {

// The account and tokens of a session, none for every one of them while signed out.
struct SessionKey {
    std::optional<QString> userId;
    std::optional<QString> accessToken;
    std::optional<QString> deviceToken;
    bool special = false;

    explicit SessionKey(const std::optional<control::ControlSession> &session) {
        if (session) {
            userId = session->user.id;
            accessToken = session->accessToken;
            deviceToken = session->deviceToken;
            special = session->user.isSpecial;
        }
    }
};

} // namespace

// `work` may use `this` freely: it is dropped if the shell has gone by then. Without a frame hook
// it runs on a later turn of the event loop.
void ShellLifecycle::_afterNextFrame(std::function<void()> work) const {
    const auto token = _shell.token();
    auto guarded = [token, work = std::move(work)] {
        if (token.isAlive()) {
            work();
        }
    };
    if (_shell.services.afterNextFrame) {
        _shell.services.afterNextFrame(std::move(guarded));
    } else {
        async::runLater(std::move(guarded));
    }
}

// Shows the guidance again when its language is out of date and there is advice or a recovery to
// show. The advice is read when the frame comes, so a newer one wins over the one present now.
// Call it after `_language` has been set.
void ShellLifecycle::_followLanguage() {
    auto &state = _shell.state;
    if (state._guidanceLanguage != state._language && (state._guidanceAdvice || state._recoveringConnection)) {
        _afterNextFrame([this] { _shell.connection.showConnectionGuidance(_shell.state._guidanceAdvice); });
    }
    state._guidanceLanguage = state._language;
}

// Runs `work` inside the call once a frame has been drawn, or when there is no frame hook; callers
// must be ready for both. The flag is set before `work`, so a nested call runs at once.
void ShellLifecycle::_afterFirstFrame(std::function<void()> work) {
    if (_firstFrameDrawn || !_shell.services.afterNextFrame) {
        work();
        return;
    }
    _afterNextFrame([this, work = std::move(work)] {
        _firstFrameDrawn = true;
        work();
    });
}

void ShellLifecycle::activate() {
    auto &services = _shell.services;
    _shell.diagnostics.initializeDiagnostics();
    // Otherwise `updateService` stays null.
    if (!_shell.inputs.controlBaseUrl.trimmed().isEmpty() && _shell.updatesSupported() &&
        services.createUpdateService) {
        _shell.updateService = services.createUpdateService(_shell.inputs.controlClient);
    }
    if (services.createUpdateInstaller) {
        _shell.updateInstaller = services.createUpdateInstaller();
    }
    if (services.lifecycle != nullptr) {
        _lifecycleConnection = QObject::connect(services.lifecycle, &ui::AppLifecycle::resumedChanged,
                                                [this](bool resumed) { onResumedChanged(resumed); });
    }
    // Both listeners stand before initialize() starts: a QCoro task runs at once up to its first
    // wait, and changes during the recovery must be heard.
    const auto engine = _shell.engine();
    _shell.state._statusSubscription = engine->statusChanges().listen(
        [this](const ConnectionState &state) { _shell.sync.handlePlatformConnectionState(state); });
    _shell.state._guidanceSubscription = engine->backend().guidance().listen(
        [this](const std::optional<ConnectionAdvice> &advice) { _shell.connection.showConnectionGuidance(advice); });
    _shell.tray.registerTray();
    _shell.state._startup = async::share(initialize());
    _shell.support.startSupportPolling();
    // A gate that turns idle later is handled by handOver().
    if (_shell.inputs.gateIdle) {
        _afterFirstFrame([this] { _shell.updates.checkInBackground(); });
    }
}

QCoro::Task<void> ShellLifecycle::initialize() {
    const auto token = _shell.token();
    // A copy, so that the rollback question below can be asked before the token is tested.
    const auto services = _shell.services;
    if (services.confirmUpdateHealth) {
        auto confirming = services.confirmUpdateHealth();
        co_await confirming;
    }
    const bool rolledBack = services.wasUpdateRolledBack && services.wasUpdateRolledBack();
    if (!token.isAlive()) {
        co_return;
    }
    const auto engine = _shell.engine();
    // A failed recovery doesn't end the start-up. It is kept, reported once the shell is known to
    // be alive, and shown to the user at the end, when the stored language has been loaded.
    std::exception_ptr recoveryFailure;
    try {
        auto recovering = engine->recoverStaleTrafficCapture();
        co_await recovering;
    } catch (...) {
        recoveryFailure = std::current_exception();
    }
    if (!token.isAlive()) {
        co_return;
    }
    if (recoveryFailure) {
        _shell.diagnostics.reportAppIncident(QStringLiteral("proxy_recovery_failed"), recoveryFailure);
    }
    // Rethrows a failed preference read, in which case the steps below don't run.
    auto loading = loadSubscription();
    co_await loading;
    if (!token.isAlive()) {
        co_return;
    }
    auto restoring = _shell.sync.restoreConnectionState();
    co_await restoring;
    if (!token.isAlive()) {
        co_return;
    }
    // Until this is set, handOver() leaves the sync to the one below, which works with whatever
    // session the shell has by then.
    _shell.state._startupComplete = true;
    _afterFirstFrame([this] {
        async::spawn(_shell.control.syncManagedSession());
        _shell.support.refreshSupportSilently();
    });
    const auto notice = [this](const QString &key) {
        _afterNextFrame([this, key] {
            if (_shell.services.notices != nullptr) {
                _shell.services.notices->showAppNotice(_shell.text(key), std::nullopt, ui::AppNoticeTone::danger);
            }
        });
    };
    if (recoveryFailure) {
        notice(QStringLiteral("proxy_recovery_failed"));
    }
    if (rolledBack) {
        _shell.diagnostics.reportAppIncident(QStringLiteral("update_rolled_back"),
                                             StateException(QStringLiteral("update_rolled_back")));
        notice(QStringLiteral("update_rolled_back"));
    }
}

// Reads the four preferences into locals first and applies them together, so a failed read leaves
// the state's choices as they were. Loading ends in both cases, and then the failure goes on to
// the caller.
QCoro::Task<void> ShellLifecycle::loadSubscription() {
    const auto token = _shell.token();
    const HeldRecords held = _shell.held();
    std::optional<QString> route;
    std::optional<QString> traffic;
    std::optional<QString> sort;
    std::optional<QString> language;
    std::exception_ptr failure;
    try {
        route = co_await held.preferences.readRouteMode();
        traffic = co_await held.preferences.readTrafficMode();
        sort = co_await held.preferences.readNodeSort();
        language = co_await held.preferences.readLanguage();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!token.isAlive()) {
        co_return;
    }
    auto &state = _shell.state;
    if (!failure) {
        state._preferredControlNodeId.reset();
        state._storedSelection.reset();
        // An unknown stored name falls back: smart routing here, the system proxy for traffic. For
        // the language, `runLanguage` wins over the stored name, and the default comes last.
        state._routeMode = connection::routeModeFromName(route.value_or(QString())).value_or(RouteMode::smart);
        state._trafficMode = connection::trafficModeFromName(traffic.value_or(QString()))
                                 .value_or(connection::ConnectionTrafficMode::systemProxy);
        state._nodeSort = node::nodeSortFromName(sort.value_or(QString()));
        state._language = _shell.services.runLanguage.value_or(
            ui::appLanguageFromName(language.value_or(QString())).value_or(ui::kDefaultAppLanguage));
        _followLanguage();
        _shell.viewUpdate();
        if (_shell.inputs.onLanguageChanged) {
            _shell.inputs.onLanguageChanged(state._language);
        }
        async::spawn(_shell.tray.notifyTrayLanguage());
        _shell.refreshNodesPage();
    }
    state._loading = false;
    _shell.viewUpdate();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Replaces the inputs and resets by what differs. For example, a new access token for the same
// user, device and client leaves the inbox and resets support, but keeps the nodes, the selection
// and the reporter. A new user id resets these as well.
void ShellLifecycle::handOver(AppShellInputs next) {
    // The old values are copied before the move below overwrites them.
    const SessionKey before(_shell.inputs.session);
    const SessionKey after(next.session);
    const bool hadSession = _shell.inputs.session.has_value();
    const auto clientBefore = hadSession ? _shell.inputs.session->client : nullptr;
    const auto runtimeBefore = _shell.inputs.runtime;
    const bool wasIdle = _shell.inputs.gateIdle;
    _shell.inputs = std::move(next);
    auto &state = _shell.state;

    // The special flag decides between the simple and the full list, so an open node page has to
    // be read again even if the user is the same.
    if (before.special != after.special || before.userId != after.userId) {
        _afterNextFrame([this] { _shell.refreshNodesPage(); });
    }
    const bool accessChanged = before.userId != after.userId || before.accessToken != after.accessToken;
    if (accessChanged) {
        // Before the new session's sync asks for its inbox.
        _shell.inbox.leaveSession();
    }
    if (before.deviceToken != after.deviceToken || before.userId != after.userId) {
        ++state._sessionGeneration;
        state._controlPollTimer.reset();
        state._controlPollInFlight.reset();
        state._authoritativeNodesLoaded = false;
        state._noNodesAvailable = false;
        state._controlDenialReason.reset();
        // Signing in from the signed-out state keeps the nodes shown so far; signing out or
        // changing the account clears them together with the selection and the inbox.
        if (hadSession) {
            state._nodes.clear();
            state._preferredControlNodeId.reset();
            state._storedSelection.reset();
            state._selectedIndex = 0;
            state._notificationInbox = {};
            state._notificationsRefreshedAt.reset();
            _shell.control.stopLeaseRenewal();
            const auto shown = state._connectionState;
            const bool busy = shown == ConnectionState::connected || shown == ConnectionState::connecting ||
                              shown == ConnectionState::disconnecting;
            // The flag is read here before it is cleared below: a change that comes from a logout
            // starts no disconnect of its own.
            if (!state._loggingOut && busy) {
                async::spawn(_shell.control.disconnectForControlPolicy());
            }
        }
        state._loggingOut = false;
        if (state._startupComplete) {
            _afterFirstFrame([this] { async::spawn(_shell.control.syncManagedSession()); });
        }
    }
    // Support data goes with the user and the access token; a new device token alone leaves it in
    // place.
    if (accessChanged) {
        state._supportSnapshot.reset();
        state._supportRefreshTask.reset();
        state._supportRefreshedAt.reset();
        state._lastFailedDiagnosticId.reset();
        ++state._supportGeneration;
        _afterFirstFrame([this] { _shell.support.refreshSupportSilently(); });
        _shell.support.startSupportPolling();
    }
    const auto clientAfter = _shell.inputs.session ? _shell.inputs.session->client : nullptr;
    // A reporter is made from the client and the device token, so a change of either, or of the
    // runtime, calls for a new one.
    if (before.deviceToken != after.deviceToken || clientBefore != clientAfter ||
        runtimeBefore != _shell.inputs.runtime) {
        _shell.diagnosticsReporter.reset();
        _shell.diagnostics.initializeDiagnostics();
    }
    // Reacts to the change to idle, not to the idle state, so repeated handovers with an idle gate
    // don't start a check each time.
    if (!wasIdle && _shell.inputs.gateIdle) {
        _afterFirstFrame([this] { _shell.updates.checkInBackground(); });
    }
    _shell.viewUpdate();
}

// Catches up after a pause; going to the background needs nothing here. Signed out, the nodes are
// asked for again if start-up is complete and there are still none.
void ShellLifecycle::onResumedChanged(bool resumed) {
    if (!resumed) {
        return;
    }
    _shell.support.startSupportPolling();
    _shell.support.refreshSupportSilently();
    async::spawn(_shell.diagnostics.flushDiagnostics());
    async::spawn(_shell.sync.restoreConnectionState());
    if (_shell.signedIn()) {
        _shell.control.startControlPolling();
        async::spawn(_shell.control.pollControlServer());
        _shell.inbox.refreshNotificationsSilently(true);
    } else if (_shell.state._startupComplete && _shell.state._nodes.empty()) {
        async::spawn(_shell.control.syncManagedSession());
    }
}

// Stores the language before showing it: if the save fails, the error reaches the caller and the
// shell keeps its present language. Choosing the current language writes nothing.
QCoro::Task<void> ShellLifecycle::setLanguage(ui::AppLanguage language) {
    if (language == _shell.state._language) {
        co_return;
    }
    const auto token = _shell.token();
    const HeldRecords held = _shell.held();
    auto storing = held.preferences.saveLanguage(ui::appLanguageName(language));
    co_await storing;
    if (!token.isAlive()) {
        co_return;
    }
    _shell.state._language = language;
    _followLanguage();
    _shell.viewUpdate();
    if (_shell.inputs.onLanguageChanged) {
        _shell.inputs.onLanguageChanged(language);
    }
    auto telling = _shell.tray.notifyTrayLanguage();
    co_await telling;
}

// Must run while the context still exists, as it goes through its state, engine and tray.
void ShellLifecycle::dispose() {
    QObject::disconnect(_lifecycleConnection);
    auto &state = _shell.state;
    ++state._connectionGeneration;
    // Dropped before the stop begins, so that advice given during it is no longer shown.
    state._guidanceSubscription.reset();
    if (state._connectionState != ConnectionState::disconnected) {
        // Nobody waits for this stop; the task keeps the engine alive until it has ended.
        async::spawn([engine = _shell.engine()]() -> QCoro::Task<void> {
            auto stopping = engine->stop();
            co_await stopping;
        });
    }
    state._statusSubscription.reset();
    // The timers are dropped and a running update is told to cancel, so that neither carries on
    // for a shell that is closing.
    state._leaseRenewTimer.reset();
    state._leaseGraceTimer.reset();
    state._controlPollTimer.reset();
    state._supportPollTimer.reset();
    if (state._updateCancellation) {
        state._updateCancellation->cancel();
    }
    _shell.tray.unregisterTray();
}

} // namespace tarvo::app
