/*
 * Brings the shell's connection state in line with what the platform reports and what the engine
 * says is running. A platform report enters at handlePlatformConnectionState, a status check at
 * restoreConnectionState; a running connection is adopted, and a lost one is either shown as
 * disconnected or handed to recoverConnection. Both entries stand back while a transition, a load
 * or a route switch is under way. The shell may end or change during an await, so the liveness
 * token, and in a recovery also the connection generation, is tested before the state is written
 * again. Separately, updateExitRegion adds the exit country to the node of the active connection.
 */
#include "main/shell/state_sync.hpp"

#include "main/shell/shell_context.hpp"

#include "base/async/spawn.hpp"
#include "base/errors/connection_exception.hpp"

#include <algorithm>

namespace tarvo::app {

using connection::ConnectionState;

namespace {

bool busy(ConnectionState state) {
    return state == ConnectionState::connecting || state == ConnectionState::disconnecting;
}

const QString kDropMessage = QStringLiteral("VPN 连接意外中断。");

} // namespace

// Tells what was running, for the report of a drop. The active connection goes before the
// selection: if A is connected and the user has since selected B, the result is A's profile and
// A's node id. The two values fall back separately, and callers take them before they show the
// disconnected state.
ConnectionStateSync::Shown ConnectionStateSync::_shown() const {
    const auto &state = _shell.state;
    const auto selected = state._selectedNode();
    Shown shown;
    shown.profile = state._activePreparation ? std::optional(state._activePreparation->profile())
                    : selected               ? selected->profile
                                             : std::nullopt;
    shown.nodeId = state._connectedControlNodeId ? state._connectedControlNodeId
                   : selected                    ? selected->controlNodeId
                                                 : std::nullopt;
    return shown;
}

void ConnectionStateSync::handlePlatformConnectionState(ConnectionState reported) {
    auto &state = _shell.state;
    // A report that arrives now is dropped, not queued.
    if (state._loading || state._routeSwitching || busy(state._connectionState)) {
        return;
    }
    if (reported == ConnectionState::connected) {
        // A new connection ends the wait for an announced disconnect; otherwise a later real drop
        // could pass as the expected one. The state is not set from the report but through a
        // status check, which also finds out what is running.
        state._expectedDisconnectUntil.reset();
        async::spawn(restoreConnectionState());
        return;
    }
    if (reported != ConnectionState::disconnected || state._connectionState == ConnectionState::disconnected) {
        return;
    }
    const bool wasConnected = state._connectionState == ConnectionState::connected;
    const bool expected = wasConnected && _shell.stops.takeExpectedDisconnect();
    const Shown shown = _shown();
    // Recovery needs a connection that was up, a loss nobody announced and a preparation to start
    // again from. Connected with an announced stop: only shown as disconnected. Connected,
    // unannounced, without a preparation: shown as disconnected, and reported if a profile is
    // known. Connected, unannounced, with a preparation: reported and recovered below.
    if (!wasConnected || expected || !state._activePreparation) {
        _shell.control.stopLeaseRenewal();
        const auto logPath =
            state._activePreparation ? std::optional(state._activePreparation->logPath()) : std::nullopt;
        _shell.connection.showDisconnected();
        if (wasConnected && !expected && shown.profile) {
            reportUnexpectedDisconnect(shown.nodeId, logPath, QStringLiteral("runtime_disconnect"), *shown.profile);
        }
        return;
    }
    // A copy, so that the report and the recovery keep the lost connection's data when the shell's
    // state moves on.
    const connection::ConnectionPreparation active = *state._activePreparation;
    reportUnexpectedDisconnect(shown.nodeId, active.logPath(), QStringLiteral("runtime_disconnect"), active.profile());
    async::spawn(recoverConnection(active, shown.nodeId));
}

QCoro::Task<void> ConnectionStateSync::restoreConnectionState() {
    auto &state = _shell.state;
    // Only one check runs at a time; a second caller returns at once and does not wait for the
    // first.
    if (state._installingUpdate || state._loading || state._routeSwitching || state._stateSyncInFlight ||
        busy(state._connectionState)) {
        co_return;
    }
    const auto token = _shell.token();
    state._stateSyncInFlight = true;
    std::exception_ptr failure;
    try {
        auto synchronizing = _synchronize();
        co_await synchronizing;
    } catch (...) {
        // The failure is held back until the flag below is cleared. Left set, the flag would make
        // every later check return early.
        failure = std::current_exception();
    }
    if (token.isAlive()) {
        state._stateSyncInFlight = false;
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> ConnectionStateSync::_synchronize() {
    const auto token = _shell.token();
    const auto engine = _shell.engine();
    auto &state = _shell.state;
    bool running = false;
    try {
        auto checking = engine->synchronizeStatus();
        running = co_await checking;
    } catch (...) {
        if (token.isAlive()) {
            _shell.diagnostics.logDiagnostic(QStringLiteral("connection_state_sync_failed"), QStringLiteral("warn"), {},
                                             std::current_exception());
        }
        // A failed query says nothing about the connection, so the state on show stays as it is.
        co_return;
    }
    // A transition may have begun while the engine was being asked; its outcome counts, not this
    // older answer.
    if (!token.isAlive() || busy(state._connectionState)) {
        co_return;
    }
    _shell.diagnostics.logDiagnostic(QStringLiteral("connection_state_observed"), QStringLiteral("info"),
                                     {{QStringLiteral("running"), running}});
    if (running) {
        // A denial by the control side outweighs a running connection: it is stopped instead of
        // adopted.
        if (_shell.signedIn() && state._controlDenialReason) {
            auto stopping = _shell.control.disconnectForControlPolicy();
            co_await stopping;
            if (token.isAlive()) {
                state._storedSelection.reset();
            }
            co_return;
        }
        // A stored node can be judged missing only against the authoritative list; before that is
        // loaded, its absence proves nothing. Once it is, a connection whose stored node is not in
        // the list is stopped.
        if (_shell.signedIn() && state._authoritativeNodesLoaded && state._storedSelection) {
            const auto found = std::find_if(state._nodes.begin(), state._nodes.end(), [&](const node::NodeInfo &card) {
                return card.controlNodeId == state._storedSelection;
            });
            if (found == state._nodes.end()) {
                auto stopping = _shell.control.disconnectForControlPolicy();
                co_await stopping;
                if (token.isAlive()) {
                    state._storedSelection.reset();
                }
                co_return;
            }
            // The distance from the start is the index: a match on the third card gives 2.
            state._selectedIndex = static_cast<int>(found - state._nodes.begin());
        }
        std::optional<connection::ConnectionPreparation> preparation = engine->backend().activeConnection();
        const auto selected = state._selectedNode();
        // The backend's own record is preferred. Only without one is a preparation rebuilt from
        // the selected node and the current modes.
        if (!preparation && selected && selected->profile) {
            try {
                auto restoring = _shell.networkRegion->restore();
                const std::optional<QString> region = co_await restoring;
                if (!token.isAlive()) {
                    co_return;
                }
                auto preparing =
                    engine->prepare(region, *selected->profile, state._routeMode, state._trafficMode);
                preparation = co_await preparing;
            } catch (...) {
                // The connection runs all the same, so it is adopted without a preparation. The
                // price is that a later drop cannot be recovered, only shown and reported.
                preparation.reset();
            }
        }
        // Also covers the path through the catch above, where the shell may have ended before the
        // failure arrived.
        if (!token.isAlive()) {
            co_return;
        }
        const auto adopted = state._selectedNode();
        state._connectionState = ConnectionState::connected;
        state._activePreparation = preparation;
        state._connectedControlNodeId = adopted ? adopted->controlNodeId : std::nullopt;
        _shell.connection.showConnectionState();
        // Until the authoritative list is there, the stored node is kept so that a later check can
        // still look for it.
        if (state._authoritativeNodesLoaded) {
            state._storedSelection.reset();
        }
        co_return;
    }
    const bool wasConnected = state._connectionState == ConnectionState::connected;
    const bool expected = wasConnected && _shell.stops.takeExpectedDisconnect();
    const Shown shown = _shown();
    // The same choice as for a platform report; only the stage in the report differs, which tells
    // the two sources apart.
    if (!wasConnected || expected || !state._activePreparation) {
        const auto logPath =
            state._activePreparation ? std::optional(state._activePreparation->logPath()) : std::nullopt;
        if (state._connectionState != ConnectionState::disconnected) {
            _shell.connection.showDisconnected();
        }
        if (wasConnected && !expected && shown.profile) {
            reportUnexpectedDisconnect(shown.nodeId, logPath, QStringLiteral("status_sync_disconnect"), *shown.profile);
        }
        state._storedSelection.reset();
        co_return;
    }
    // Not awaited, so the check can end while the recovery goes on. The recovery's task starts at
    // once and sets the state to connecting before its first await, which keeps further checks
    // away after the in-flight flag is cleared.
    async::spawn(recoverConnection(*state._activePreparation, shown.nodeId));
}

void ConnectionStateSync::reportUnexpectedDisconnect(const std::optional<QString> &controlNodeId,
                                                     const std::optional<QString> &connectionLogPath,
                                                     const QString &stage, const node::NodeProfile &profile) {
    // Never thrown: the exception only carries the message into the log and the attempt.
    const auto error = std::make_exception_ptr(ConnectionException(kDropMessage));
    _shell.diagnostics.logDiagnostic(QStringLiteral("unexpected_disconnect"), QStringLiteral("error"),
                                     {{QStringLiteral("failureStage"), stage}}, error);
    auto &attempts = _shell.attempts;
    // The attempt is begun and failed in one go, as it exists to record the drop. `stage` names
    // the place where the loss was noticed.
    const Attempt attempt = attempts.begin(profile, controlNodeId, QStringLiteral("runtime_disconnect"));
    attempts.mark(attempt, stage, QStringLiteral("started"));
    attempts.fail(attempt, {connectionLogPath, error, stage, QStringLiteral("unexpected_disconnect"), false});
}

QCoro::Task<void> ConnectionStateSync::recoverConnection(connection::ConnectionPreparation preparation,
                                                         std::optional<QString> controlNodeId) {
    const auto token = _shell.token();
    auto &state = _shell.state;
    const auto &guard = preparation.nativeLeaseGuard();
    // The caller's id comes first, then a non-empty id from the lease guard, else none. Without an
    // id the lease test below fails, and a signed-in shell refreshes its nodes first.
    const std::optional<QString> nodeId = controlNodeId                    ? controlNodeId
                                          : guard && !guard->nodeId.isEmpty() ? std::optional(guard->nodeId)
                                                                             : std::nullopt;
    // Marks older runs as outdated. If the counter stood at 4, this run holds 5; once something
    // raises it to 6, current() is false and this run stops changing the state.
    const int generation = ++state._connectionGeneration;
    state._recoveringConnection = true;
    state._connectionState = ConnectionState::connecting;
    _shell.connection.showConnectionState();
    _shell.connection.showConnectionGuidance(std::nullopt);
    const auto current = [&] {
        return token.isAlive() && state._connectionGeneration == generation && !state._loggingOut;
    };
    try {
        // The lease can be used only strictly before its grace ends and only for a permitted node.
        // With the grace ending at 12:05, a drop at 12:04 restarts directly, while one at 12:05
        // first refreshes the control nodes.
        const bool leased = state._lease && state._lease->graceEndsAt && _shell.now() < *state._lease->graceEndsAt &&
                            nodeId && state._permittedNodeIds.contains(*nodeId);
        if (_shell.signedIn() && !leased) {
            auto leasing = _shell.control.refreshControlNodes(generation);
            co_await leasing;
        }
        // A logout or a newer run may have come during the refresh; starting anyway would bring
        // back a connection that is no longer wanted.
        if (current()) {
            auto starting = _shell.connection.startWithAlternatives(preparation, nodeId, generation, true);
            co_await starting;
            if (current()) {
                state._recoveringConnection = false;
                _shell.connection.showConnectionGuidance(state._guidanceAdvice);
            }
        }
    } catch (...) {
        // An outdated run fails silently, because the state and the notices now belong to whatever
        // replaced it.
        if (!current()) {
            co_return;
        }
        const std::exception_ptr failure = std::current_exception();
        _shell.diagnostics.logDiagnostic(QStringLiteral("connection_recovery_failed"), QStringLiteral("info"), {},
                                         failure);
        state._recoveringConnection = false;
        _shell.connection.showConnectionGuidance(std::nullopt);
        _shell.control.stopLeaseRenewal();
        _shell.connection.showDisconnected();
        _shell.connection.showNotice(_shell.connection.errorText(failure), ui::AppNoticeTone::danger);
    }
}

// Asks for the exit region over the connection's mixed port and stores the answer on its node. It
// is an extra: a missing lookup, a failure or an empty country code leaves the nodes unchanged,
// without a log entry.
QCoro::Task<void> ConnectionStateSync::updateExitRegion(connection::ConnectionPreparation preparation) {
    const auto lookup = _shell.services.exitRegionLookup;
    if (!lookup) {
        co_return;
    }
    const auto token = _shell.token();
    std::optional<node::ExitRegionProbeResult> found;
    try {
        auto asking = lookup(preparation.mixedPort());
        found = co_await asking;
    } catch (...) {
        co_return;
    }
    auto &state = _shell.state;
    const QString profileId = preparation.profile().id();
    // The answer describes the connection it was asked for. If the user went from A to B
    // meanwhile, A's country must not be shown for B, so the active profile has to be the same one
    // still.
    if (!found || found->countryCode.isEmpty() || !token.isAlive() ||
        state._connectionState != ConnectionState::connected || !state._activePreparation ||
        state._activePreparation->profile().id() != profileId) {
        co_return;
    }
    const auto card = std::find_if(state._nodes.begin(), state._nodes.end(), [&](const node::NodeInfo &node) {
        return node.profile && node.profile->id() == profileId;
    });
    // The list may have been replaced during the lookup and no longer hold this profile.
    if (card == state._nodes.end()) {
        co_return;
    }
    // The country goes into both the profile and the card, so that the two agree; the address, the
    // verified mark and the time are kept in the profile only.
    const node::NodeProfile profile = card->profile->copyWith({.exitCountryCode = found->countryCode,
                                                               .exitIp = found->ip,
                                                               .exitCountryVerified = true,
                                                               .exitRegionUpdatedAt = _shell.now()});
    *card = card->copyWith({.profile = profile, .exitCountryCode = found->countryCode});
    _shell.viewUpdate();
    _shell.refreshNodesPage();
}

} // namespace tarvo::app
