/*
 * Carries out what the user asks of the connection: connect, disconnect, select a node or switch
 * to another while connected. A press goes through toggleConnection to _connect, which refreshes
 * the nodes, prepares the chosen one and lets startWithAlternatives try it and one other line
 * through startPreparedConnection. The flows share the shell state and may interleave at each
 * co_await, so after a wait they check the shell's token, and where a newer attempt may have begun
 * also the connection generation, before they touch that state. A cancellation travels as a
 * ConnectionAdvice and ends a flow without an error notice.
 */
#include "main/shell/connection_control.hpp"

#include "main/shell/shell_context.hpp"

#include "base/async/spawn.hpp"
#include "domain/connection/recovery_candidates.hpp"
#include "base/errors/control_api_exception.hpp"
#include "ui/app_text.hpp"
#include "ui/app_text_context.hpp"

#include <algorithm>
#include <chrono>

namespace tarvo::app {

using connection::ConnectionPreparation;
using connection::ConnectionState;

namespace {

// Serves both as the code of the thrown error and as the key of the reason text shown for it.
const QString kLeaseExpired = QStringLiteral("lease_expired");

ConnectionAdvice cancelled() { return ConnectionAdvice(ConnectionAction::cancelled); }

// These two answers blame the line or the network, so another line may work; any other advice ends
// the search in startWithAlternatives.
bool triesAnotherLine(ConnectionAction action) {
    return action == ConnectionAction::chooseLine || action == ConnectionAction::changeNetwork;
}

// Gives the server's code only for a ControlApiException; every other error gives none, which
// matches no code it is compared with.
std::optional<QString> controlApiCode(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const ControlApiException &e) {
        return e.code();
    } catch (...) {
        return std::nullopt;
    }
}

// The key of a card in the recovery order: its control node id, else its profile's id.
QString cardKey(const node::NodeInfo &card) {
    // A card with neither a control id nor a profile gets the empty key. Cards from the permitted
    // list have both, so they are keyed by control id.
    return card.controlNodeId ? *card.controlNodeId : card.profile ? card.profile->id() : QString();
}

} // namespace

std::optional<ConnectionAction> adviceOf(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const ConnectionAdvice &advice) {
        return advice.action();
    } catch (...) {
        return std::nullopt;
    }
}

// An error that is no advice gives an empty optional, which never equals an action, so it does not
// count as a cancellation.
bool isCancellation(const std::exception_ptr &error) { return adviceOf(error) == ConnectionAction::cancelled; }

// Set the state fields before calling this: the view, the nodes page and the tray are all told
// from here.
void ConnectionControl::showConnectionState() const {
    _shell.viewUpdate();
    _shell.refreshNodesPage();
    _shell.tray.notifyTrayState();
}

void ConnectionControl::showConnected() const {
    _shell.state._connectionState = ConnectionState::connected;
    showConnectionState();
    // The engine may have stopped between its start and this point. The state is then synchronised
    // in the background instead of being left at connected.
    if (!_shell.engine()->isRunning()) {
        async::spawn(_shell.sync.restoreConnectionState());
    }
}

// Forgets the preparation and the connected node together with the state, so that a later switch
// cannot take them for a running connection. The generation and the selected card stay as they
// are.
void ConnectionControl::showDisconnected() const {
    auto &state = _shell.state;
    state._connectionState = ConnectionState::disconnected;
    state._activePreparation.reset();
    state._connectedControlNodeId.reset();
    showConnectionState();
}

QString ConnectionControl::errorText(const std::exception_ptr &error) const {
    const ui::TextKey key = ui::errorTextKey(error);
    return ui::fillPlaceholders(_shell.text(key.key), key.values);
}

// Without a notice host the text is dropped, so callers need not check for one.
void ConnectionControl::showNotice(const QString &text, ui::AppNoticeTone tone) const {
    if (_shell.services.notices != nullptr) {
        _shell.services.notices->showAppNotice(text, std::nullopt, tone);
    }
}

// Entry point for a press by the user: a failure that toggleConnection lets out becomes a notice
// here.
QCoro::Task<void> ConnectionControl::pressConnection() {
    const auto token = _shell.token();
    try {
        auto toggling = toggleConnection();
        co_await toggling;
    } catch (...) {
        // Making the notice needs the shell's texts and services, so with the shell gone the error
        // is passed on instead.
        if (!token.isAlive()) {
            throw;
        }
        showNotice(errorText(std::current_exception()), ui::AppNoticeTone::danger);
    }
}

// Decides by the shown state what a press means. It does nothing during an update installation or
// while a connection is being made or ended, so a double press does not start a second attempt.
QCoro::Task<void> ConnectionControl::toggleConnection() {
    const auto token = _shell.token();
    auto &state = _shell.state;
    if (state._installingUpdate) {
        co_return;
    }
    if (!state._startupComplete && state._startup) {
        // Copied out of the state, which may change or be destroyed while this waits.
        const async::Future<void> startup = *state._startup;
        co_await startup;
        // A press during start-up never stops the connection that the start-up adopted.
        if (!token.isAlive() || state._connectionState == ConnectionState::connected) {
            co_return;
        }
    }
    // Read only after the wait for the start-up, which may have changed the state.
    const ConnectionState shown = state._connectionState;
    // A signed-out user can still stop a running connection. In any other state the press leads to
    // the sign-in, which is told the selected node if it has a control id.
    if (!_shell.signedIn() && shown != ConnectionState::connected) {
        if (_shell.inputs.showAuth) {
            const auto selected = state._selectedNode();
            _shell.inputs.showAuth(true, selected ? selected->controlNodeId : std::nullopt);
        }
        co_return;
    }
    if (shown == ConnectionState::connecting || shown == ConnectionState::disconnecting) {
        co_return;
    }
    if (shown == ConnectionState::connected) {
        auto disconnecting = _disconnect();
        co_await disconnecting;
        co_return;
    }
    auto connecting = _connect();
    co_await connecting;
}

// For writes whose failure must not undo what has already succeeded: the exception is logged and
// turned into false. Once the shell has gone it is not even logged.
QCoro::Task<bool> ConnectionControl::writeBestEffort(QCoro::Task<void> write, QString event) {
    const auto token = _shell.token();
    try {
        co_await write;
        co_return true;
    } catch (...) {
        if (token.isAlive()) {
            _shell.diagnostics.logDiagnostic(event, QStringLiteral("warn"), {}, std::current_exception());
        }
    }
    co_return false;
}

// The stage belongs to the caller and is set before each step, so when a step throws, the caller's
// handler knows which one failed.
QCoro::Task<ConnectionPreparation>
ConnectionControl::prepareInstalled(const Attempt &attempt, QString &stage, std::optional<QString> clientCountryCode,
                                    node::NodeProfile profile, connection::ConnectionRouteMode routeMode,
                                    connection::ConnectionTrafficMode trafficMode) {
    const auto engine = _shell.engine();
    const auto core = _shell.services.coreManager;
    const auto &attempts = _shell.attempts;
    stage = QStringLiteral("prepare");
    attempts.mark(attempt, stage, QStringLiteral("started"));
    auto preparing = engine->prepare(clientCountryCode, profile, routeMode, trafficMode);
    ConnectionPreparation preparation = co_await preparing;
    attempts.mark(attempt, stage);
    // Without a core manager, or with the core in place, the first preparation stands. Otherwise
    // the core is installed and the same arguments are prepared again, so the result returned is
    // one made with the core present.
    if (core && !core->isInstalled()) {
        stage = QStringLiteral("core_install");
        attempts.mark(attempt, stage, QStringLiteral("started"));
        auto installing = core->install();
        co_await installing;
        attempts.mark(attempt, stage);
        stage = QStringLiteral("prepare_after_core_install");
        attempts.mark(attempt, stage, QStringLiteral("started"));
        auto again = engine->prepare(clientCountryCode, profile, routeMode, trafficMode);
        preparation = co_await again;
        attempts.mark(attempt, stage);
    }
    co_return preparation;
}

// Runs one attempt from the node refresh to the started connection. Failures are collected first
// and handled below, and whatever happens the state must not be left at connecting while this
// attempt is the current one.
QCoro::Task<void> ConnectionControl::_connect() {
    const auto token = _shell.token();
    const auto engine = _shell.engine();
    auto &state = _shell.state;
    auto &attempts = _shell.attempts;
    // Each attempt takes a new number. If this one is 5 and another begins during a wait, the
    // state holds 6 and current() is false from then on.
    const int generation = ++state._connectionGeneration;
    // The token is tested first, because state refers into the shell and must not be read once the
    // shell has gone.
    const auto current = [&] { return token.isAlive() && state._connectionGeneration == generation; };
    state._connectionState = ConnectionState::connecting;
    showConnectionState();

    QString stage = QStringLiteral("refresh_control_nodes");
    Attempt attempt;
    std::optional<ConnectionPreparation> preparation;
    std::exception_ptr failure;
    try {
        const auto chosen = state._selectedNode();
        // Remember the profile and the node the attempt was opened for, to compare them with the
        // target after the refresh.
        std::optional<QString> openedFor;
        std::optional<QString> openedNode;
        // Opened before the refresh so that the refresh is recorded as a stage too. A card without
        // a profile or control id gets its attempt later, if at all.
        if (chosen && chosen->profile && chosen->controlNodeId) {
            attempt = attempts.begin(*chosen->profile, chosen->controlNodeId, QStringLiteral("connect"));
            openedFor = chosen->profile->id();
            openedNode = chosen->controlNodeId;
            attempts.mark(attempt, stage, QStringLiteral("started"));
        }
        auto leasing = _shell.control.refreshControlNodes(generation);
        co_await leasing;
        if (!token.isAlive()) {
            throw cancelled();
        }
        attempts.mark(attempt, stage);

        // Selected anew, since the refresh may have replaced the cards or their profiles; the card
        // chosen before it may no longer be the right one.
        const auto target = state._selectedNode();
        if (!target || !target->profile) {
            stage = QStringLiteral("resolve_node");
            _shell.diagnostics.logDiagnostic(QStringLiteral("connection_target_unavailable"), QStringLiteral("error"),
                                             {{QStringLiteral("operation"), QStringLiteral("connect")}});
            throw StateException(QStringLiteral("subscription_required"));
        }
        const node::NodeProfile profile = *target->profile;
        const std::optional<QString> nodeId = target->controlNodeId;
        // If the attempt was opened for node A and the refresh leaves B selected, A's record is
        // cancelled and a new one is begun for B. The same happens when A only received a
        // different profile. Cancelling a null attempt does nothing.
        if (!attempt || openedFor != profile.id() || openedNode != nodeId) {
            attempts.cancel(attempt, QStringLiteral("target_changed_after_refresh"));
            attempt = attempts.begin(profile, nodeId, QStringLiteral("connect"));
        }

        // The client of the session is preferred; without a session the one from the inputs is
        // used. The lambda below holds its own copy, so a change of inputs during the wait does
        // not affect it.
        const auto client = _shell.inputs.session ? _shell.inputs.session->client : _shell.inputs.controlClient;
        auto region = _shell.networkRegion->beforeConnect([client] { return client->networkRegion(); },
                                                         [engine] { return engine->synchronizeStatus(); });
        const std::optional<QString> clientRegion = co_await region;
        if (!token.isAlive()) {
            throw cancelled();
        }
        auto preparing =
            prepareInstalled(attempt, stage, clientRegion, profile, state._routeMode, state._trafficMode);
        preparation = co_await preparing;

        stage = QStringLiteral("start_connection");
        attempts.mark(attempt, stage, QStringLiteral("started"));
        // An attempt overtaken during the preparation ends here, before anything is started.
        if (!current()) {
            throw cancelled();
        }
        auto starting = startWithAlternatives(*preparation, nodeId, generation);
        co_await starting;
        attempts.mark(attempt, stage);
        attempts.succeed(attempt);
    } catch (...) {
        // C++ allows no co_await inside a handler, so the exception is kept and dealt with below,
        // where the payment page can be awaited.
        failure = std::current_exception();
    }

    bool payment = false;
    if (failure) {
        // An overtaken or cancelled attempt ends without a notice. Only the current one resets the
        // state, because a newer attempt may already be showing its own.
        if (!current() || isCancellation(failure)) {
            if (token.isAlive()) { // a shell that has gone took its records with it
                attempts.cancel(attempt, QStringLiteral("cancelled"));
            }
            if (current() && state._connectionState == ConnectionState::connecting) {
                showDisconnected();
            }
            co_return;
        }
        // Should reporting itself throw, the handler below still takes the state out of connecting
        // before the error goes on.
        try {
            // Without an attempt, as for a node that has no control id, the failure is reported as
            // an incident so that it still leaves a trace.
            if (!attempt) {
                _shell.diagnostics.reportAppIncident(QStringLiteral("connection_failed_before_diagnostics_attempt"),
                                                     failure,
                                                     {{QStringLiteral("operation"), QStringLiteral("connect")},
                                                      {QStringLiteral("failureStage"), stage}});
            }
            // The log path exists only once a preparation was made; a failure during the refresh
            // is recorded without one.
            attempts.fail(attempt, {preparation ? std::optional(preparation->logPath()) : std::nullopt, failure, stage});
            const auto code = controlApiCode(failure);
            // An unpaid or expired account leads to the payment page instead of a notice. A code
            // equal to the recorded denial reason gets that reason's text, and everything else the
            // general error text.
            if (code == u"account_unpaid" || code == u"account_expired") {
                payment = true;
            } else if (code && code == state._controlDenialReason) {
                showNotice(_shell.control.controlReasonText(*code), ui::AppNoticeTone::danger);
            } else {
                showNotice(errorText(failure), ui::AppNoticeTone::danger);
            }
        } catch (...) {
            if (current() && state._connectionState == ConnectionState::connecting) {
                showDisconnected();
            }
            throw;
        }
    }
    // After a success startPreparedConnection has already shown connected, so this only applies to
    // a failed attempt.
    if (current() && state._connectionState == ConnectionState::connecting) {
        showDisconnected();
    }
    // Comes after the reset to disconnected, so the shell does not stay at connecting while the
    // page is open.
    if (payment && token.isAlive() && _shell.inputs.session) {
        auto paying = showPaymentPage(*_shell.inputs.session);
        co_await paying;
    }
}

// Takes the session by value, because the page may stay open long after the inputs have been
// replaced. True means that the page was closed, not that anything was paid.
QCoro::Task<bool> ConnectionControl::showPaymentPage(control::ControlSession session) {
    const async::Future<void> closed =
        _shell.pages().pushPayment({.session = session, .t = _shell.textLookup(), .onAccountUpdated = {}}).closed;
    try {
        co_await closed;
    } catch (...) {
        co_return false; // the shell has gone with its page
    }
    // The refresh function is optional, and calling an empty std::function would throw.
    if (session.refreshAccount) {
        try {
            auto refreshing = session.refreshAccount();
            co_await refreshing;
        } catch (...) {
            // The gate shows the account as it stands.
        }
    }
    co_return true;
}

// Shows disconnecting at once and then waits for the stop. The callers decide whether a disconnect
// makes sense; nothing is checked here.
QCoro::Task<void> ConnectionControl::_disconnect() {
    const auto token = _shell.token();
    _shell.state._connectionState = ConnectionState::disconnecting;
    showConnectionState();
    // Must precede the stop, so that the end of the connection is already expected when it comes.
    _shell.stops.expectDisconnect();
    std::exception_ptr failure;
    try {
        auto settling = _shell.stops.stopAndSettle(true);
        co_await settling;
    } catch (...) {
        // Held back so that the lease renewal is stopped after a failed stop as well; the error is
        // thrown again afterwards.
        failure = std::current_exception();
    }
    if (token.isAlive()) {
        _shell.control.stopLeaseRenewal();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Skips the state checks of toggleConnection, so unlike a press it also acts while a connection is
// still being made.
QCoro::Task<void> ConnectionControl::cancelWindowsConnection() {
    _shell.stops.expectDisconnect();
    auto stopping = _disconnect();
    co_await stopping;
}

// Tries the given node and at most one other line. It returns once a connection runs, and
// otherwise throws the last advice received. Errors that are no advice leave at once, without
// trying the other line.
QCoro::Task<void> ConnectionControl::startWithAlternatives(ConnectionPreparation preparation,
                                                           std::optional<QString> controlNodeId, int generation,
                                                           bool recovering) {
    const auto token = _shell.token();
    const auto engine = _shell.engine();
    auto &state = _shell.state;
    // Formed by the same rule as cardKey, so that the current node can be found among the
    // candidates.
    const QString currentKey = controlNodeId ? *controlNodeId : preparation.profile().id();
    // Evaluated again before each try, since nodes and permissions may change during a wait. It
    // returns copies, so the chosen card stays valid while the list is replaced.
    const auto permitted = [&state] {
        std::vector<node::NodeInfo> cards;
        for (const auto &card : state._nodes) {
            if (card.profile && card.controlNodeId && state._permittedNodeIds.contains(*card.controlNodeId)) {
                cards.push_back(card);
            }
        }
        return cards;
    };
    std::vector<connection::RecoveryCandidate> pairs;
    for (const auto &card : permitted()) {
        // The country on the card wins over the one in its profile.
        pairs.push_back({card.exitCountryCode ? card.exitCountryCode : card.profile->exitCountryCode(), cardKey(card)});
    }
    const QStringList candidates =
        connection::recoveryCandidates(currentKey, preparation.profile().exitCountryCode(), pairs);
    if (candidates.isEmpty()) {
        throw ConnectionAdvice(ConnectionAction::chooseLine);
    }
    // With candidates A, B and C the tries are A, B, or A, A, B when recovering: a dropped line
    // gets a second chance before the other one. C is not tried.
    QStringList tries{candidates.front()};
    if (recovering) {
        tries.append(candidates.front());
    }
    if (candidates.size() > 1) {
        tries.append(candidates.at(1));
    }

    const auto current = [&] { return token.isAlive() && state._connectionGeneration == generation; };
    std::exception_ptr last;
    for (int i = 0; i < tries.size(); ++i) {
        if (i >= 1) {
            // Waits 1 s before the second try and 2 s before the third; the first starts at once.
            auto waiting = sleep(*_shell.services.clock, std::chrono::seconds(std::min(i, 3)));
            co_await waiting;
        }
        if (!current()) {
            throw cancelled();
        }
        const auto cards = permitted();
        const auto card = std::find_if(cards.begin(), cards.end(),
                                       [&](const node::NodeInfo &c) { return cardKey(c) == tries.at(i); });
        // A card that was removed or lost its permission in the meantime is passed over, but the
        // pause before it has already been spent.
        if (card == cards.end()) {
            continue;
        }
        try {
            std::optional<ConnectionPreparation> attempt;
            // The preparation passed in fits only the first try, and only if the card still has
            // the same profile. After a change of profile, and for each later try, a new one is
            // made with the same country and modes.
            if (i == 0 && card->profile->id() == preparation.profile().id()) {
                attempt = preparation;
            } else {
                auto preparing = engine->prepare(preparation.clientCountryCode(), *card->profile,
                                                 preparation.routeMode(), preparation.trafficMode());
                attempt = co_await preparing;
            }
            if (!current()) {
                throw cancelled();
            }
            auto starting = startPreparedConnection(*attempt, generation, card->controlNodeId);
            co_await starting;
            co_return;
        } catch (const ConnectionAdvice &advice) {
            // A cancellation is an advice too and is thrown on from here, so cancelling stops the
            // remaining tries.
            if (!triesAnotherLine(advice.action())) {
                throw;
            }
            last = std::current_exception();
        }
    }
    // The last real reason tells the user more than the general advice below, which remains for
    // the case that every card had vanished.
    if (last) {
        std::rethrow_exception(last);
    }
    throw ConnectionAdvice(ConnectionAction::chooseLine);
}

// Starts the connection only under a valid lease and checks the lease again once it runs. The
// fields that describe a running connection are set after that second check, so a refused start
// leaves them untouched.
QCoro::Task<void> ConnectionControl::startPreparedConnection(ConnectionPreparation preparation,
                                                             std::optional<int> generation,
                                                             std::optional<QString> targetControlId) {
    const auto token = _shell.token();
    const auto engine = _shell.engine();
    auto &state = _shell.state;
    // A copy from before the start: authorised() compares it with the session current at each
    // check, so a change of account in between is noticed.
    const std::optional<control::ControlSession> session = _shell.inputs.session;
    const auto selected = state._selectedNode();
    // An explicit target wins; otherwise the selected card's control id is used. Without either,
    // authorised() is false and nothing starts.
    const std::optional<QString> target = targetControlId ? targetControlId
                                          : selected       ? selected->controlNodeId
                                                           : std::nullopt;
    // True only with a live shell, an unchanged generation if one was given, the same session, no
    // denial, a lease within its grace time and a target that is permitted and still listed. The
    // end of the grace time is exclusive: at that very instant the answer is false. The token is
    // tested first because the rest reads the shell.
    const auto authorised = [&] {
        if (!token.isAlive() || (generation && state._connectionGeneration != *generation) || !session ||
            !_shell.control.isCurrentNotificationSession(*session) || state._controlDenialReason || !state._lease ||
            !state._lease->graceEndsAt || !(_shell.now() < *state._lease->graceEndsAt) || !target ||
            !state._permittedNodeIds.contains(*target)) {
            return false;
        }
        return std::any_of(state._nodes.begin(), state._nodes.end(),
                           [&](const node::NodeInfo &card) { return card.controlNodeId == target; });
    };
    const auto leaseExpired = [this] {
        return ControlApiException(kLeaseExpired, _shell.control.controlReasonText(kLeaseExpired));
    };
    if (!authorised()) {
        throw leaseExpired();
    }
    // The lease guard is attached before the start, so the connection does not run without it.
    const ConnectionPreparation guarded = _shell.control.attachNativeLeaseGuard(preparation, target);
    auto starting = engine->startAndApplyTrafficCapture(guarded);
    co_await starting;
    // The backend's own record of the connection is preferred to the preparation that was passed
    // in.
    const ConnectionPreparation kept = engine->backend().activeConnection().value_or(guarded);
    // The lease, the session or the attempt may have ended during the start; the connection just
    // made is then stopped again before the error is thrown.
    if (!authorised()) {
        auto stopping = engine->stop();
        co_await stopping;
        // A shell that went away meanwhile ends the operation as cancelled, never as a success.
        if (!token.isAlive()) {
            throw cancelled();
        }
        throw leaseExpired();
    }

    state._activePreparation = kept;
    state._connectedControlNodeId = target;
    state._expectedDisconnectUntil.reset();
    // Looked up after the start, because the list may have been reordered meanwhile and the old
    // index could point at another card.
    const auto found = std::find_if(state._nodes.begin(), state._nodes.end(), [&](const node::NodeInfo &card) {
        return target ? card.controlNodeId == target : card.profile && card.profile->id() == kept.profile().id();
    });
    if (found != state._nodes.end()) {
        state._selectedIndex = static_cast<int>(found - state._nodes.begin());
    }
    _shell.control.startLeaseRenewal();
    if (target) {
        state._preferredControlNodeId = target;
        // Not awaited: the connection already runs, and a slow write must not delay showing it.
        async::spawn(_storeSelection(*target));
    }
    showConnected();
}

// Saves the node under the server address and the user's id, so each account on each server has
// its own choice. Without a session nothing is saved.
QCoro::Task<void> ConnectionControl::_storeSelection(QString controlNodeId) {
    const std::optional<control::ControlSession> session = _shell.inputs.session;
    if (!session) {
        co_return;
    }
    const HeldRecords held = _shell.held();
    try {
        auto storing = held.records.saveDirectorySelection(session->client->baseUri().toString(), session->user.id,
                                                           controlNodeId);
        co_await storing;
    } catch (...) {
        // The next selection or connection stores it again.
    }
}

// Selects a card and stores the choice, but does not connect. The view changes before the write
// starts, so a slow or failing write does not hold up the selection; a failure goes to the caller.
QCoro::Task<void> ConnectionControl::selectNode(int index) {
    auto &state = _shell.state;
    if (state._installingUpdate || index < 0 || index >= static_cast<int>(state._nodes.size())) {
        co_return;
    }
    const auto token = _shell.token();
    state._selectedIndex = index;
    _shell.viewUpdate();
    const node::NodeInfo card = state._nodes.at(static_cast<std::size_t>(index));
    // A card without a control id is selected for this run only: nothing is stored for it.
    if (card.controlNodeId) {
        state._preferredControlNodeId = card.controlNodeId;
        // A choice made while signed out is stored too, through the client from the inputs and
        // without a user id.
        const auto client = _shell.inputs.session ? _shell.inputs.session->client : _shell.inputs.controlClient;
        const std::optional<QString> userId =
            _shell.inputs.session ? std::optional(_shell.inputs.session->user.id) : std::nullopt;
        const HeldRecords held = _shell.held();
        auto storing = held.records.saveDirectorySelection(client->baseUri().toString(), userId, *card.controlNodeId);
        co_await storing;
        if (!token.isAlive()) {
            co_return;
        }
    }
    _shell.refreshNodesPage();
}

// Connects through the card at index, or switches to it if a connection runs. The result is true
// only if the connection stands at the end; choosing the node already in use gives false.
QCoro::Task<bool> ConnectionControl::connectNode(int index) {
    const auto token = _shell.token();
    auto &state = _shell.state;
    const ConnectionState shown = state._connectionState;
    if (state._installingUpdate || shown == ConnectionState::connecting || shown == ConnectionState::disconnecting ||
        index < 0 || index >= static_cast<int>(state._nodes.size()) ||
        (index == state._selectedIndex && shown == ConnectionState::connected)) {
        co_return false;
    }
    if (shown != ConnectionState::connected) {
        auto selecting = selectNode(index);
        co_await selecting;
        if (!token.isAlive()) {
            co_return false;
        }
        auto toggling = toggleConnection();
        co_await toggling;
        // toggleConnection may also end at the sign-in or with a failure it has shown itself, so
        // the result is read from the state.
        co_return token.isAlive() && state._connectionState == ConnectionState::connected;
    }
    auto switching = _switchNode(index);
    co_return co_await switching;
}

// Moves a running connection to another card. On a failure the old selection returns, and the
// state shown depends on whether the engine still runs a connection.
QCoro::Task<bool> ConnectionControl::_switchNode(int index) {
    const auto token = _shell.token();
    const auto engine = _shell.engine();
    auto &state = _shell.state;
    auto &attempts = _shell.attempts;
    // Kept because the refresh below may reorder the list; the card is then found again by this
    // id, not by its index.
    const std::optional<QString> targetId = state._nodes.at(static_cast<std::size_t>(index)).controlNodeId;
    // Switching needs the target's profile and the preparation of the running connection. If
    // either is absent, the nodes are refreshed and, if need be, the connection state is
    // synchronised.
    if (!state._nodes.at(static_cast<std::size_t>(index)).profile || !state._activePreparation) {
        try {
            auto leasing = _shell.control.refreshControlNodes();
            co_await leasing;
            // If the connection ended during the refresh, there is nothing left to switch from.
            if (!token.isAlive() || state._connectionState != ConnectionState::connected) {
                co_return false;
            }
            if (!state._activePreparation) {
                auto syncing = _shell.sync.restoreConnectionState();
                co_await syncing;
            }
        } catch (...) {
            if (token.isAlive()) {
                showNotice(errorText(std::current_exception()), ui::AppNoticeTone::danger);
            }
            co_return false;
        }
        if (!token.isAlive()) {
            co_return false;
        }
        const auto found = std::find_if(state._nodes.begin(), state._nodes.end(),
                                        [&](const node::NodeInfo &card) { return targetId && card.controlNodeId == targetId; });
        // The node is no longer offered, or had no control id to find it by.
        if (found == state._nodes.end()) {
            co_return false;
        }
        index = static_cast<int>(found - state._nodes.begin());
    }
    // Restored if the switch fails, so that the selection again names the card chosen before.
    const int previous = state._selectedIndex;
    const node::NodeInfo card = state._nodes.at(static_cast<std::size_t>(index));
    // Still incomplete after the refresh: thrown before the state or the view has been changed, so
    // nothing needs to be undone.
    if (!state._activePreparation || !card.profile) {
        throw StateException(QStringLiteral("node_incomplete"));
    }
    // The running connection rolls back under the current lease, not the one it started with,
    // which has ended once the connection outlived it.
    const auto previousCard = state._selectedNode();
    // The id recorded at the connection's start wins; the selected card is only a substitute,
    // since the user may have selected another one since then.
    const std::optional<QString> runningId = state._connectedControlNodeId ? state._connectedControlNodeId
                                             : previousCard               ? previousCard->controlNodeId
                                                                          : std::nullopt;
    const ConnectionPreparation running = _shell.control.attachNativeLeaseGuard(*state._activePreparation, runningId);
    const Attempt attempt =
        attempts.begin(*card.profile, card.controlNodeId, QStringLiteral("switch"), state._connectedControlNodeId);
    state._selectedIndex = index;
    state._connectionState = ConnectionState::connecting;
    showConnectionState();

    QString stage = QStringLiteral("prepare");
    // Stays empty until the preparation has succeeded, so an earlier failure is recorded without a
    // log path.
    std::optional<ConnectionPreparation> next;
    try {
        auto preparing = prepareInstalled(attempt, stage, running.clientCountryCode(), *card.profile,
                                          state._routeMode, state._trafficMode);
        // The new connection gets a guard for the target node, the running one has its own from
        // above.
        next = _shell.control.attachNativeLeaseGuard(co_await preparing, targetId);
        stage = QStringLiteral("switch_node");
        attempts.mark(attempt, stage, QStringLiteral("started"));
        auto switching = engine->switchNode(running, *next);
        co_await switching;
        attempts.mark(attempt, stage);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (!token.isAlive()) { // the shell has gone with its records
            co_return false;
        }
        // Asked before the outcome is recorded: it goes into the record as restored and decides
        // what is shown below.
        const bool stillRunning = engine->isRunning();
        if (isCancellation(failure)) {
            attempts.cancel(attempt, QStringLiteral("cancelled"));
            co_return false;
        }
        attempts.fail(attempt, {next ? std::optional(next->logPath()) : std::nullopt, failure, stage, std::nullopt,
                                stillRunning});
        state._selectedIndex = previous;
        const bool advice = adviceOf(failure).has_value();
        if (stillRunning) {
            // The connection that still runs becomes the active preparation again, with the
            // guarded one as a substitute if the backend names none, and its lease renewal is
            // started again.
            state._activePreparation = engine->backend().activeConnection().value_or(running);
            _shell.control.startLeaseRenewal();
            showConnected();
        } else {
            showDisconnected();
        }
        // If a connection still runs, a plain error only says that the switch failed. An advice
        // keeps its own text, as it tells the user what to do, and so does any error that ended
        // the connection.
        showNotice(stillRunning && !advice ? _shell.text(QStringLiteral("node_switch_failed")) : errorText(failure),
                   ui::AppNoticeTone::danger);
        co_return false;
    }
    if (!token.isAlive()) {
        co_return false;
    }
    // The switch has succeeded: a failed write of the selection is only logged.
    auto selecting = writeBestEffort(selectNode(index), QStringLiteral("node_selection_save_failed"));
    // selectNode also sets the index and the preferred node, so both are in place before the
    // connection is shown.
    co_await selecting;
    if (!token.isAlive()) {
        co_return false;
    }
    attempts.succeed(attempt);
    state._activePreparation = engine->backend().activeConnection().value_or(*next);
    // Set together with the preparation: the next switch reads both to describe the connection it
    // leaves.
    state._connectedControlNodeId = targetId;
    _shell.control.startLeaseRenewal();
    showConnected();
    if (state._activePreparation->profile().shouldRefreshExitRegion(_shell.now())) {
        // Runs in the background, as the switch is complete without the region.
        async::spawn(_shell.sync.updateExitRegion(*state._activePreparation));
    }
    co_return true;
}

// Replaces the current guidance notice with one for the given advice. No advice closes it, unless
// a recovery is running.
void ConnectionControl::showConnectionGuidance(const std::optional<ConnectionAdvice> &advice) {
    auto &state = _shell.state;
    state._guidanceAdvice = advice;
    // The state is emptied before the close, so nothing reached from close() finds the old notice
    // still recorded.
    if (auto shown = std::exchange(state._guidanceNotice, std::nullopt)) {
        shown->close();
    }
    state._guidanceLanguage.reset();
    std::optional<ConnectionAdvice> effective = advice;
    // During a recovery without particular advice the user still sees that the connection is being
    // restored, and can cancel it.
    if (!effective && state._recoveringConnection) {
        effective = ConnectionAdvice(ConnectionAction::reconnecting);
    }
    if (!effective || _shell.services.notices == nullptr) {
        return;
    }
    const auto token = _shell.token();
    // Numbers the notices: if notice 1 reports its close after notice 2 was shown, 1 differs from
    // 2 and the record of notice 2 stays.
    const int serial = ++_guidanceSerial;
    // The notice can outlive the shell, so its button checks the token before it uses this object.
    const ui::AppNoticeAction cancel{_shell.text(QStringLiteral("cancel")), [this, token] {
                                         if (token.isAlive()) {
                                             async::spawn(cancelWindowsConnection());
                                         }
                                     }};
    const auto notice = _shell.services.notices->showAppNotice(errorText(std::make_exception_ptr(*effective)), cancel,
                                                               ui::AppNoticeTone::info);
    state._guidanceNotice = notice;
    state._guidanceLanguage = state._language;
    notice.onClosed([this, token, serial] {
        if (token.isAlive() && serial == _guidanceSerial) {
            _shell.state._guidanceNotice.reset();
        }
    });
}

} // namespace tarvo::app
