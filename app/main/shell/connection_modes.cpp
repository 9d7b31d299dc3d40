/*
 * Changes the traffic mode and the route mode, both while idle and under a live connection.
 * Without a connection a change is only a write of the preference, and the in-memory mode follows
 * once the write is done. Under a connection the running core is switched first, with the view on
 * `connecting`, and the preference is saved afterwards, so a failed write cannot undo a working
 * switch. After a failed switch the engine is asked whether it still runs, and the view goes back
 * to connected or to disconnected accordingly. The token is taken before the waits and checked
 * after them, before shell state is used again.
 */
#include "main/shell/connection_modes.hpp"

#include "main/shell/shell_context.hpp"

#include "base/errors/connection_exception.hpp"

namespace tarvo::app {

using connection::ConnectionPreparation;
using connection::ConnectionState;
using connection::ConnectionTrafficMode;

// Both live switches set `connecting` before their first wait, so this check also turns away a
// second switch while one is under way.
bool ConnectionModes::_refuses() const {
    const auto shown = _shell.state._connectionState;
    return shown == ConnectionState::connecting || shown == ConnectionState::disconnecting ||
           _shell.state._installingUpdate;
}

// False covers a request that changed nothing, such as the mode already in use, as well as a
// failed or cancelled switch. True means the mode was stored while idle or now runs in the core.
QCoro::Task<bool> ConnectionModes::changeTrafficMode(bool tun) {
    const auto token = _shell.token();
    const auto engine = _shell.engine();
    auto &state = _shell.state;
    auto &attempts = _shell.attempts;
    const ConnectionTrafficMode mode = tun ? ConnectionTrafficMode::tun : ConnectionTrafficMode::systemProxy;
    if (mode == state._trafficMode || _refuses()) {
        co_return false;
    }
    // With nothing running there is no core to switch. A write that throws passes through to the
    // caller and leaves the old mode in memory.
    if (state._connectionState != ConnectionState::connected) {
        auto saving = setTrafficMode(mode);
        co_await saving;
        co_return true;
    }
    // The new preparation is built from the profile and country code of the active one, so a
    // connected state without it gives nothing to switch from.
    if (!state._activePreparation) {
        _shell.diagnostics.logDiagnostic(QStringLiteral("traffic_mode_target_unavailable"), QStringLiteral("warn"),
                                         {{QStringLiteral("operation"), QStringLiteral("traffic_mode")}});
        co_return false;
    }
    // A copy, because it must outlast the waits below: it is what the engine rolls back to and
    // what the failure path restores.
    const ConnectionPreparation active = *state._activePreparation;
    const auto selected = state._selectedNode();
    // The connected node wins over the selected one: with A connected and B merely selected, the
    // attempt and the lease guards are made for A.
    const std::optional<QString> nodeId = state._connectedControlNodeId ? state._connectedControlNodeId
                                          : selected                    ? selected->controlNodeId
                                                                        : std::nullopt;
    const Attempt attempt = attempts.begin(active.profile(), nodeId, QStringLiteral("traffic_mode"), std::nullopt,
                                           std::nullopt, connection::trafficModeName(mode));
    state._connectionState = ConnectionState::connecting;
    _shell.connection.showConnectionState();

    // Moves on with each step, so the failure record names the step that threw. If preparing
    // throws, `next` is still empty and the record carries no log path.
    QString stage = QStringLiteral("prepare_traffic_mode");
    std::optional<ConnectionPreparation> next;
    std::exception_ptr failure;
    try {
        attempts.mark(attempt, stage, QStringLiteral("started"));
        auto preparing = engine->prepare(active.clientCountryCode(), active.profile(), state._routeMode, mode);
        next = _shell.control.attachNativeLeaseGuard(co_await preparing, nodeId);
        attempts.mark(attempt, stage);
        stage = QStringLiteral("switch_traffic_mode");
        attempts.mark(attempt, stage, QStringLiteral("started"));
        // The running connection rolls back under the current lease.
        auto switching = engine->switchNode(_shell.control.attachNativeLeaseGuard(active, nodeId), *next);
        co_await switching;
        attempts.mark(attempt, stage);
    } catch (...) {
        failure = std::current_exception();
    }
    // Comes before the failure is looked at, because `state` and `attempts` are references into
    // the shell and both outcomes below use them.
    if (!token.isAlive()) { // the shell has gone with its records
        co_return false;
    }
    if (failure) {
        const auto advice = adviceOf(failure);
        // A cancelled switch closes its attempt and leaves the view alone, without a notice.
        if (advice == ConnectionAction::cancelled) {
            attempts.cancel(attempt, QStringLiteral("cancelled"));
            co_return false;
        }
        const bool restored = engine->isRunning();
        attempts.fail(attempt, {next ? std::optional(next->logPath()) : std::nullopt, failure, stage, std::nullopt,
                                restored});
        if (restored) {
            // The backend's own record of what runs is preferred; the copy taken before the switch
            // is the fallback.
            state._activePreparation = engine->backend().activeConnection().value_or(active);
            _shell.control.startLeaseRenewal();
            _shell.connection.showConnected();
        } else {
            _shell.connection.showDisconnected();
        }
        QString text;
        // Example: going from the system proxy to TUN fails with the advice `limitedProxy` while
        // the proxy runs again, so the text says the proxy was restored. Any other advice, or a
        // core that no longer runs, shows the error's own text; a restored core without advice
        // gets the general message.
        if (restored && active.trafficMode() == ConnectionTrafficMode::systemProxy &&
            advice == ConnectionAction::limitedProxy) {
            text = _shell.text(QStringLiteral("network_proxy_restored"));
        } else if (!restored || advice) {
            text = _shell.connection.errorText(failure);
        } else {
            text = _shell.text(QStringLiteral("tun_switch_failed"));
        }
        _shell.connection.showNotice(text, ui::AppNoticeTone::danger);
        co_return false;
    }
    // The new mode runs: it is the one shown, and a failed write of it is only a warning.
    stage = QStringLiteral("save_traffic_mode");
    attempts.mark(attempt, stage, QStringLiteral("started"));
    // Must run before `_trafficMode` is set below: `setTrafficMode` returns early when the mode
    // already matches, and nothing would be written.
    auto saving = _shell.connection.writeBestEffort(setTrafficMode(mode), QStringLiteral("traffic_mode_save_failed"));
    const bool saved = co_await saving;
    if (!token.isAlive()) {
        co_return false;
    }
    // A failed write marks only this stage as failed; the attempt itself still succeeds.
    attempts.mark(attempt, stage, saved ? QStringLiteral("completed") : QStringLiteral("failed"));
    attempts.succeed(attempt);
    state._trafficMode = mode;
    state._activePreparation = engine->backend().activeConnection().value_or(*next);
    _shell.control.startLeaseRenewal();
    _shell.connection.showConnected();
    co_return true;
}

// Memory changes only after the write has finished, so an exception from the write leaves the old
// mode in place.
QCoro::Task<void> ConnectionModes::setTrafficMode(ConnectionTrafficMode mode) {
    if (mode == _shell.state._trafficMode || _shell.state._installingUpdate) {
        co_return;
    }
    const auto token = _shell.token();
    const HeldRecords held = _shell.held();
    auto storing = held.preferences.saveTrafficMode(connection::trafficModeName(mode));
    co_await storing;
    if (token.isAlive()) {
        _shell.state._trafficMode = mode;
        _shell.viewUpdate();
    }
}

QCoro::Task<void> ConnectionModes::setRouteMode(connection::ConnectionRouteMode mode) {
    auto &state = _shell.state;
    if (mode == state._routeMode || _refuses()) {
        co_return;
    }
    const auto token = _shell.token();
    if (state._connectionState != ConnectionState::connected) {
        auto saving = _saveRouteMode(mode);
        co_await saving;
        // The connection may have come up during the write, hence the second look at the state.
        if (token.isAlive() && state._connectionState == ConnectionState::connected) {
            _shell.connection.showNotice(_shell.text(QStringLiteral("route_switched")), ui::AppNoticeTone::success);
        }
        co_return;
    }
    const auto engine = _shell.engine();
    auto &attempts = _shell.attempts;
    const std::optional<ConnectionPreparation> active = state._activePreparation;
    const auto selected = state._selectedNode();
    const std::optional<node::NodeProfile> profile = active     ? std::optional(active->profile())
                                                     : selected ? selected->profile
                                                                : std::nullopt;
    const std::optional<QString> nodeId = state._connectedControlNodeId ? state._connectedControlNodeId
                                          : selected                    ? selected->controlNodeId
                                                                        : std::nullopt;
    // Stays default-constructed when neither an active preparation nor a selected node gives a
    // profile. Unlike the traffic mode switch, this one then logs a diagnostic and goes on.
    Attempt attempt;
    if (profile) {
        attempt = attempts.begin(*profile, nodeId, QStringLiteral("route_mode"), std::nullopt,
                                 connection::routeModeName(mode));
    } else {
        _shell.diagnostics.logDiagnostic(QStringLiteral("route_mode_target_unavailable"), QStringLiteral("warn"),
                                         {{QStringLiteral("operation"), QStringLiteral("route_mode")}});
    }
    // Has to be cleared on the failure path and on the success path below.
    state._routeSwitching = true;
    state._connectionState = ConnectionState::connecting;
    _shell.connection.showConnectionState();

    const QString stage = QStringLiteral("update_route_mode");
    attempts.mark(attempt, stage, QStringLiteral("started"));
    // The guard is made inside the try: a lease that cannot give one fails the switch.
    std::optional<ConnectionPreparation> guarded;
    std::exception_ptr failure;
    try {
        if (active) {
            // Runs before the engine is asked to change, so a guard that throws leaves the core's
            // route mode untouched.
            guarded = _shell.control.attachNativeLeaseGuard(*active, nodeId);
        }
        auto switching = engine->updateRouteMode(mode);
        co_await switching;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!token.isAlive()) { // the shell has gone with its records
        co_return;
    }
    if (failure) {
        const bool restored = engine->isRunning();
        attempts.fail(attempt, {active ? std::optional(active->logPath()) : std::nullopt, failure, stage,
                                std::nullopt, restored});
        state._routeSwitching = false;
        if (restored) {
            _shell.control.startLeaseRenewal();
            _shell.connection.showConnected();
        } else {
            _shell.connection.showDisconnected();
        }
        _shell.connection.showNotice(_shell.text(QStringLiteral("route_switch_failed")), ui::AppNoticeTone::danger);
        co_return;
    }
    // The stored preparation must carry the new route mode, since a later traffic mode switch
    // starts from it. Without an earlier preparation it stays empty.
    state._activePreparation = guarded ? std::optional(guarded->withRouteMode(mode)) : std::nullopt;
    attempts.mark(attempt, stage);
    attempts.succeed(attempt);
    state._routeSwitching = false;
    // The core runs the new mode: it is the one shown, and a failed write of it is only a warning.
    state._routeMode = mode;
    _shell.control.startLeaseRenewal();
    _shell.connection.showConnected();
    auto saving = _shell.connection.writeBestEffort(_saveRouteMode(mode), QStringLiteral("route_mode_save_failed"));
    co_await saving;
    // The user may have disconnected during the write. The notice does not depend on the write's
    // result, because the core already runs the new mode.
    if (token.isAlive() && state._connectionState == ConnectionState::connected) {
        _shell.connection.showNotice(_shell.text(QStringLiteral("route_switched")), ui::AppNoticeTone::success);
    }
}

// Has no check for an unchanged mode, because the connected path sets `_routeMode` before calling
// it and the write must still happen.
QCoro::Task<void> ConnectionModes::_saveRouteMode(connection::ConnectionRouteMode mode) {
    const auto token = _shell.token();
    const HeldRecords held = _shell.held();
    auto storing = held.preferences.saveRouteMode(connection::routeModeName(mode));
    co_await storing;
    if (!token.isAlive()) {
        co_return;
    }
    _shell.state._routeMode = mode;
    _shell.viewUpdate();
}

} // namespace tarvo::app
