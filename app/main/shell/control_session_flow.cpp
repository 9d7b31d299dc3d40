/*
 * Keeps the node list, the lease and the connection of the shell in step with the control server.
 * A sync shows the cached directory first, then loads the public one or, with a session, polls the
 * server every 60 s. Polls and leases both feed applyControlNodes, which rebuilds the node cards
 * and can stop a connection whose node is no longer listed. A lease runs two timers, one for its
 * renewal and one for its grace end. A refusal ends in a stop or, for a lost device, in a
 * sign-out. Code that resumes from a server call checks that its shell or session still stands
 * before it touches the state.
 */
#include "main/shell/control_session_flow.hpp"

#include "main/shell/node_cards.hpp"
#include "main/shell/shell_context.hpp"

#include "base/async/spawn.hpp"
#include "base/errors/control_api_exception.hpp"
#include "services/subscription/subscription_service.hpp"
#include "ui/app_text.hpp"

#include <QHash>

#include <algorithm>
#include <chrono>

namespace tarvo::app {

using connection::ConnectionState;
using control::ControlSession;

namespace {

const QString kAccessDenied = QStringLiteral("access_denied");
const QString kDeviceRevoked = QStringLiteral("device_revoked");
const QString kLeaseExpired = QStringLiteral("lease_expired");
const QString kNoAvailableNodes = QStringLiteral("no_available_nodes");
constexpr std::uint64_t kMaxJitterSeconds = 240;

// These two reasons end the session itself; other reasons end the connection at most.
bool signsOut(const QString &reason) { return reason == kDeviceRevoked || reason == u"device_removed"; }

// A connection that is still being set up or taken down counts too, so a denial arriving then also
// leads to a stop.
bool busy(ConnectionState state) {
    return state == ConnectionState::connected || state == ConnectionState::connecting ||
           state == ConnectionState::disconnecting;
}

// Judged by the HTTP status alone. A 401 or 403 is later handled as `device_revoked`, while an
// error such as 500 counts as passing.
bool refusesDevice(const ControlApiException &error) {
    const auto status = error.httpStatus();
    return status == 401 || status == 403;
}

std::shared_ptr<control::ControlApiClient> clientOf(const ShellContext &shell) {
    return shell.inputs.session ? shell.inputs.session->client : shell.inputs.controlClient;
}

} // namespace

std::vector<NodeListEntry> NodeListEntry::of(const std::vector<control::ControlNodeSummary> &nodes) {
    std::vector<NodeListEntry> entries;
    entries.reserve(nodes.size());
    for (const auto &node : nodes) {
        entries.push_back({node, std::nullopt});
    }
    return entries;
}

std::vector<NodeListEntry> NodeListEntry::of(const std::vector<control::ControlLeaseNode> &nodes) {
    std::vector<NodeListEntry> entries;
    entries.reserve(nodes.size());
    for (const auto &node : nodes) {
        // The config travels with the node, so applyControlNodes can parse a profile from it; a
        // plain summary has none and keeps the profile its card already had.
        entries.push_back({node, node.config});
    }
    return entries;
}

// A new access token for the same user already counts as another session, and during a sign-out no
// session is current. Answers that arrive late are dropped on this test.
bool ControlSessionFlow::isCurrentNotificationSession(const ControlSession &session) const {
    const auto &shown = _shell.inputs.session;
    return !_shell.state._loggingOut && shown && shown->user.id == session.user.id &&
           shown->accessToken == session.accessToken;
}

// The generation adds what the tokens cannot show: that syncManagedSession ran again for the very
// same session.
bool ControlSessionFlow::_currentPoll(int generation, const ControlSession &session) const {
    return _shell.state._sessionGeneration == generation && isCurrentNotificationSession(session);
}

QCoro::Task<void> ControlSessionFlow::syncManagedSession() {
    const auto token = _shell.token();
    // Raising the number makes earlier syncs and polls stale, so their late results cannot
    // overwrite those of this one.
    const int generation = ++_shell.state._sessionGeneration;
    const std::optional<ControlSession> session = _shell.inputs.session;
    const auto client = clientOf(_shell);
    const QString server = client->baseUri().toString();
    const std::optional<QString> userId = session ? std::optional(session->user.id) : std::nullopt;
    std::optional<control::ControlConnectionRequest> requested;
    // The request is fetched once and used twice: its node id leads the preference below, and its
    // presence starts a connection at the end.
    if (session && session->takeRequestedConnection) {
        requested = session->takeRequestedConnection();
    }
    const HeldRecords held = _shell.held();
    const auto stale = [&] { return !token.isAlive() || _shell.state._sessionGeneration != generation; };

    std::optional<std::vector<control::ControlNodeSummary>> cached;
    std::optional<QString> selection;
    try {
        auto directory = held.records.readDirectory(server, userId);
        auto stored = held.records.readDirectorySelection(server, userId);
        cached = co_await directory;
        // If this read fails, the directory read just before is dropped as well, and the
        // preference stays as it was.
        selection = co_await stored;
    } catch (...) {
        cached.reset(); // a failed read goes on with the network load
    }
    if (cached) {
        if (stale()) {
            co_return;
        }
        auto &state = _shell.state;
        const auto selected = state._selectedNode();
        // The requested node comes first, then the stored selection, then the node selected now.
        // With no request, `b` stored and `a` selected, the preference becomes `b`.
        state._preferredControlNodeId = requested && requested->nodeId ? requested->nodeId
                                        : selection                   ? selection
                                        : selected                    ? selected->controlNodeId
                                                                      : std::nullopt;
        state._storedSelection = selection;
        // Cached nodes are a stopgap: they must not replace a list that the server has already
        // confirmed, and a failure to show them is ignored because the network load follows.
        if (!cached->empty() && !state._authoritativeNodesLoaded) {
            try {
                auto applying = applyControlNodes(NodeListEntry::of(*cached));
                co_await applying;
            } catch (...) {
            }
        }
    }
    if (stale()) {
        co_return;
    }
    if (!session) {
        try {
            auto fetch = client->publicNodeDirectory();
            const auto nodes = co_await fetch;
            if (stale()) {
                co_return;
            }
            _shell.state._noNodesAvailable = nodes.empty();
            _shell.viewUpdate();
            auto applying = applyControlNodes(NodeListEntry::of(nodes));
            co_await applying;
            if (!stale()) {
                auto saving = held.records.saveDirectory(server, std::nullopt, nodes);
                co_await saving;
            }
        } catch (...) {
            // The cached list stays.
        }
        co_return;
    }
    startControlPolling();
    async::spawn(pollControlServer());
    async::spawn(_shell.inbox.restoreNotificationCache());
    _shell.inbox.refreshNotificationsSilently(true);
    // The toggle is meant to connect here, so it is called from `disconnected` and not while a
    // connection exists or is changing.
    if (requested && _shell.state._connectionState == ConnectionState::disconnected) {
        auto connecting = _shell.connection.toggleConnection();
        co_await connecting;
    }
}

void ControlSessionFlow::startControlPolling() {
    const auto token = _shell.token();
    // The handle is overwritten, so the state holds one timer however often this runs.
    // logoutManagedAccount drops it and sets it again if the sign-out fails.
    _shell.state._controlPollTimer = _shell.services.clock->periodic(std::chrono::seconds(60), [this, token] {
        if (token.isAlive()) {
            async::spawn(pollControlServer());
        }
    });
}

QCoro::Task<void> ControlSessionFlow::pollControlServer() {
    auto &state = _shell.state;
    // One poll at a time: a tick that comes during a slow poll is skipped, not queued.
    if (!_shell.inputs.session || state._controlPollInFlight) {
        co_return;
    }
    const auto token = _shell.token();
    const int generation = state._sessionGeneration;
    // A copy, because the shell's session can be replaced or cleared while the request is out, and
    // the comparison afterwards needs the old values.
    const ControlSession session = *_shell.inputs.session;
    // The mark is this poll's own: a session change that reset it meanwhile lets a new poll set
    // another one, which this poll must leave alone when it ends.
    const auto mark = std::make_shared<const int>(generation);
    state._controlPollInFlight = mark;
    _shell.inbox.refreshNotificationsSilently(false);
    const HeldRecords held = _shell.held();
    const QString server = session.client->baseUri().toString();
    const auto current = [&] { return token.isAlive() && _currentPoll(generation, session); };

    bool revoked = false;
    try {
        auto listing = session.client->listVPNNodes(session.deviceToken);
        const control::ControlNodeList list = co_await listing;
        if (current()) {
            if (!list.allowed) {
                bool reached = true;
                if (list.reason == kNoAvailableNodes) {
                    // The cards and the saved directory are emptied first; the reason then goes
                    // the way of any other denial, so a running connection is stopped as well.
                    state._noNodesAvailable = true;
                    _shell.viewUpdate();
                    auto emptying = applyControlNodes({});
                    co_await emptying;
                    auto saving = held.records.saveDirectory(server, session.user.id, {});
                    co_await saving;
                    // Two awaits have passed since the last check, and a denial must not hit a
                    // session that began in between.
                    reached = current();
                }
                if (reached) {
                    auto denial = handleControlDenial(list.reason);
                    co_await denial;
                }
            } else {
                // An allowed answer withdraws an earlier denial, so its reason does not stay on
                // show.
                state._controlDenialReason.reset();
                state._noNodesAvailable = false;
                auto applying = applyControlNodes(NodeListEntry::of(list.nodes), true);
                co_await applying;
                // Applying the list can stop the connection and so take time; the directory is
                // saved under this user only if the session is still the current one.
                if (current()) {
                    auto saving = held.records.saveDirectory(server, session.user.id, list.nodes);
                    co_await saving;
                }
            }
        }
    } catch (const ControlApiException &error) {
        // A catch block cannot contain co_await, so the refusal is noted here and acted on below.
        revoked = refusesDevice(error);
    } catch (...) {
        // Poll failures are silent.
    }
    if (revoked && current()) {
        try {
            auto denial = handleControlDenial(kDeviceRevoked);
            co_await denial;
        } catch (...) {
        }
    }
    // The marks are compared as pointers, which keeps two polls of the same generation apart.
    if (token.isAlive() && state._controlPollInFlight == mark) {
        state._controlPollInFlight.reset();
    }
}

// Acquires a new lease and applies its nodes. Refusals and failures leave as exceptions, and the
// lease held before stays in the state until the new one has passed all checks. Without a session
// it returns quietly, so a normal return alone does not prove that a lease exists. With
// `generation`, the call also ends once the connection attempt it serves has been overtaken.
QCoro::Task<void> ControlSessionFlow::refreshControlNodes(std::optional<int> generation) {
    if (!_shell.inputs.session) {
        co_return;
    }
    const auto token = _shell.token();
    const ControlSession session = *_shell.inputs.session;
    const QString deviceToken = session.deviceToken;
    auto acquiring = session.client->acquireLease(deviceToken);
    const control::ControlLease lease = co_await acquiring;
    const auto changed = [] { return ControlApiException(QStringLiteral("unauthorized"), QStringLiteral("会话已更改。")); };
    if (!token.isAlive()) {
        throw changed();
    }
    auto &state = _shell.state;
    // expectDisconnect raises this number, so a stop during the request surfaces as a cancelled
    // attempt and not as a server error.
    if (generation && state._connectionGeneration != *generation) {
        throw ConnectionAdvice(ConnectionAction::cancelled);
    }
    // The device token is compared separately because isCurrentNotificationSession looks at the
    // user and the access token alone.
    if (!isCurrentNotificationSession(session) || _shell.inputs.session->deviceToken != deviceToken) {
        throw changed();
    }
    if (!lease.allowed) {
        const QString reason = lease.reason.value_or(kAccessDenied);
        state._controlDenialReason = reason;
        throw ControlApiException(reason, controlReasonText(reason));
    }
    // Renewal needs the lease id and its timers need both times, so a lease lacking one of them is
    // refused here together with one that has no nodes.
    if (!lease.leaseId || !lease.expiresAt || !lease.graceEndsAt || lease.nodes.empty()) {
        throw ControlApiException(kNoAvailableNodes, QStringLiteral("管理端暂时没有可用节点。"));
    }
    // The grace end is the limit, not the expiry. A lease that expired a minute ago with ten
    // minutes of grace left is accepted; one exactly at its grace end is not.
    if (!(_shell.now() < *lease.graceEndsAt)) {
        throw ControlApiException(kLeaseExpired, controlReasonText(kLeaseExpired));
    }
    // Each lease gets its own object, because the grace timer and a pending renewal recognise
    // their lease by this pointer.
    state._lease = std::make_shared<const control::ControlLease>(lease);
    state._permittedNodeIds.clear();
    for (const auto &node : lease.nodes) {
        state._permittedNodeIds.insert(node.id);
    }
    state._controlDenialReason.reset();
    auto applying = applyControlNodes(NodeListEntry::of(lease.nodes), true);
    co_await applying;
}

// Replaces all cards with the given list and carries over, by control node id, what the entries
// lack: a known profile and its probe results. An `authoritative` list also decides whether a
// running connection may go on.
QCoro::Task<void> ControlSessionFlow::applyControlNodes(std::vector<NodeListEntry> entries, bool authoritative) {
    auto &state = _shell.state;
    const auto selected = state._selectedNode();
    const std::optional<QString> target = state._preferredControlNodeId ? state._preferredControlNodeId
                                          : selected                    ? selected->controlNodeId
                                                                        : std::nullopt;
    // The pointers lead into `state._nodes` and die when the new cards are moved in below, so they
    // are used before that and across no await.
    QHash<QString, const node::NodeInfo *> existing;
    existing.reserve(static_cast<qsizetype>(state._nodes.size()));
    for (const auto &card : state._nodes) {
        if (card.controlNodeId) {
            existing.insert(*card.controlNodeId, &card);
        }
    }

    // Every card is built before anything changes, so a link that does not parse leaves all as it was.
    const subscription::SubscriptionService parser;
    const Instant now = _shell.now();
    std::vector<node::NodeInfo> cards;
    cards.reserve(entries.size());
    for (const auto &entry : entries) {
        const node::NodeInfo *before = existing.value(entry.summary.id, nullptr);
        std::optional<node::NodeProfile> profile = before ? before->profile : std::nullopt;
        if (entry.config) {
            node::NodeProfile parsed = parser.parse(*entry.config).front();
            if (before && before->profile) {
                const auto &old = *before->profile;
                // A freshly parsed config knows nothing of earlier probes; without this step each
                // new lease would wipe the measured latencies.
                parsed = parsed.copyWith({.probeLatencyMs = old.probeLatencyMs(),
                                          .probeSuccessCount = old.probeSuccessCount(),
                                          .probeAttemptCount = old.probeAttemptCount(),
                                          .probeJitterMs = old.probeJitterMs()});
            }
            profile = std::move(parsed);
        }
        if (profile && entry.summary.countryCode) {
            // A country from the server counts as verified and overrides the one in the profile;
            // if the server sends none, the profile keeps its own.
            profile = profile->copyWith({.exitCountryCode = entry.summary.countryCode,
                                         .exitCountryVerified = true,
                                         .exitRegionUpdatedAt = now});
        }
        const int index = static_cast<int>(cards.size());
        // A node with neither a config nor an earlier profile gets a plain directory card until a
        // list with its config arrives.
        cards.push_back(profile ? nodeCardFromProfile(*profile, index, entry.summary.id, entry.summary.name)
                                : directoryCard(entry.summary));
    }
    // Gives -1 both for an absent id and for one that is not listed, so the two cases fall back
    // alike.
    const auto position = [&cards](const std::optional<QString> &id) {
        const auto found = std::find_if(cards.begin(), cards.end(),
                                        [&id](const node::NodeInfo &card) { return id && card.controlNodeId == id; });
        return found == cards.end() ? -1 : static_cast<int>(found - cards.begin());
    };
    // Until the connected node has been recorded, the stored selection stands in for it.
    const std::optional<QString> connectedId =
        state._connectedControlNodeId ? state._connectedControlNodeId : state._storedSelection;
    const bool listsConnected = position(connectedId) >= 0;

    // Both lookups must come before the move below, since they read `cards`. A target that is not
    // listed selects the first card: for `c` in a list of `a` and `b`, -1 becomes 0. An empty list
    // gives 0 too, so the index alone does not prove that a card exists.
    state._selectedIndex = std::max(position(target), 0);
    state._nodes = std::move(cards);
    if (authoritative) {
        state._authoritativeNodesLoaded = true;
    }
    if (state._connectionState == ConnectionState::connected && connectedId && listsConnected) {
        state._connectedControlNodeId = connectedId;
    }
    _shell.viewUpdate();
    _shell.refreshNodesPage();
    // A recovery counts as running, since otherwise it could bring the connection back on a node
    // that has been withdrawn.
    const bool running = state._connectionState == ConnectionState::connected || state._recoveringConnection;
    if (authoritative && running && connectedId && !listsConnected) {
        auto stopping = disconnectForControlPolicy();
        co_await stopping;
    }
}

connection::ConnectionPreparation
ControlSessionFlow::attachNativeLeaseGuard(connection::ConnectionPreparation preparation,
                                           std::optional<QString> controlNodeId) const {
    const auto &lease = _shell.state._lease;
    if (!_shell.inputs.session || !lease) {
        return preparation;
    }
    const auto &session = *_shell.inputs.session;
    const auto selected = _shell.state._selectedNode();
    // The caller's node id wins over the selected card, so the guard can be made for a node other
    // than the one on show.
    const QString nodeId = controlNodeId.value_or(
        selected && selected->controlNodeId ? *selected->controlNodeId : QString());
    return preparation.withNativeLeaseGuard(control::NativeLeaseGuard::fromLease(
        session.client->baseUri().toString(), session.deviceToken, *lease, nodeId));
}

void ControlSessionFlow::startLeaseRenewal() {
    auto &state = _shell.state;
    const std::shared_ptr<const control::ControlLease> lease = state._lease;
    if (!_shell.inputs.session || !lease || !lease->expiresAt || !lease->graceEndsAt) {
        return;
    }
    state._leaseRenewTimer.reset();
    state._leaseGraceTimer.reset();
    const auto token = _shell.token();
    const Instant now = _shell.now();
    // The wait runs to the grace end, not to the expiry, which leaves renewals the time between
    // the two to succeed.
    state._leaseGraceTimer = _shell.services.clock->singleShot(*lease->graceEndsAt - now, [this, token, lease] {
        // Only the very lease this timer was made for: a renewed lease, equal or not, has its own.
        if (token.isAlive() && _shell.state._lease == lease) {
            async::spawn(stopForControlReason(kLeaseExpired));
        }
    });
    const auto jitter = static_cast<std::int64_t>(_shell.services.random->below(kMaxJitterSeconds + 1));
    const std::int64_t remaining = std::chrono::duration_cast<std::chrono::seconds>(*lease->expiresAt - now).count();
    // Half the remaining time, at least 1 s and at most 480 s plus the jitter, which spreads out
    // the renewals of long leases. With 3600 s left and a jitter of 100, 1800 is cut to 580; with
    // 600 s left it is 300. Under one second, or past the expiry, the next try comes after 15 s.
    const std::int64_t delay = remaining >= 1 ? std::clamp<std::int64_t>(remaining / 2, 1, 480 + jitter) : 15;
    state._leaseRenewTimer = _shell.services.clock->singleShot(std::chrono::seconds(delay), [this, token] {
        if (!token.isAlive()) {
            return;
        }
        // The lambda is handed over rather than a started task, because a coroutine reads its
        // captures from the lambda object, which must live as long as it does.
        async::spawn([this, token]() -> QCoro::Task<void> {
            auto renewing = renewControlLease();
            co_await renewing;
            if (!token.isAlive()) {
                co_return;
            }
            const auto &current = _shell.state;
            if (current._connectionState == ConnectionState::connected && current._lease &&
                current._lease->leaseId) {
                // This also follows a renewal that failed in passing: the lease is unchanged, both
                // timers are set anew, and the next try comes sooner as the time left shrinks.
                // After a stop the lease is gone and the chain ends.
                startLeaseRenewal();
            }
        });
    });
}

void ControlSessionFlow::stopLeaseRenewal() {
    auto &state = _shell.state;
    state._leaseRenewTimer.reset();
    state._leaseGraceTimer.reset();
    // Dropping the lease also disarms a renewal still in flight, which finds another pointer in
    // the state and discards its answer.
    state._lease.reset();
    state._permittedNodeIds.clear();
}

QCoro::Task<void> ControlSessionFlow::renewControlLease() {
    const auto &state = _shell.state;
    if (!_shell.inputs.session || !state._lease || !state._lease->leaseId ||
        state._connectionState != ConnectionState::connected) {
        co_return;
    }
    const auto token = _shell.token();
    const ControlSession session = *_shell.inputs.session;
    const std::shared_ptr<const control::ControlLease> lease = state._lease;
    std::optional<control::ControlLease> answer;
    std::optional<ControlApiException> failure;
    try {
        auto renewing = session.client->renewLease(session.deviceToken, *lease->leaseId);
        answer = co_await renewing;
    } catch (const ControlApiException &error) {
        failure = error;
    }
    // Any other failure ends the renewal chain with its error; the grace timer stays.
    if (!token.isAlive() || !isCurrentNotificationSession(session) || _shell.state._lease != lease) {
        co_return;
    }
    if (failure) {
        if (refusesDevice(*failure)) {
            auto denial = handleControlDenial(kDeviceRevoked);
            co_await denial;
        } else if (lease->graceEndsAt && _shell.now() > *lease->graceEndsAt) {
            // Before the grace end, an error that does not refuse the device changes nothing, and
            // the connection runs on under the old lease.
            auto stopping = stopForControlReason(kLeaseExpired);
            co_await stopping;
        }
        co_return;
    }
    if (!answer->allowed) {
        auto stopping = stopForControlReason(answer->reason);
        co_await stopping;
        co_return;
    }
    // The answer must keep the lease id, and its grace may not end before its expiry, though both
    // may fall together. Otherwise the old lease stays, and its grace end remains the limit.
    if (answer->leaseId == lease->leaseId && answer->expiresAt && answer->graceEndsAt &&
        !(*answer->graceEndsAt < *answer->expiresAt)) {
        _shell.state._lease = std::make_shared<const control::ControlLease>(std::move(*answer));
    }
}

// The reason is recorded even when nothing is connected; a stop follows if a connection exists or
// is changing.
QCoro::Task<void> ControlSessionFlow::handleControlDenial(std::optional<QString> reason) {
    auto &state = _shell.state;
    const QString named = reason.value_or(kAccessDenied);
    state._controlDenialReason = named;
    if (signsOut(named)) {
        // logoutManagedAccount has no such check of its own, so this one keeps a denial during a
        // sign-out from starting a second.
        if (!state._loggingOut) {
            auto signingOut = logoutManagedAccount();
            co_await signingOut;
        }
    } else if (busy(state._connectionState)) {
        auto stopping = disconnectForControlPolicy();
        co_await stopping;
    }
}

// Unlike handleControlDenial, this stops the engine whatever the shown state is. Reasons that sign
// out are passed on, since the sign-out includes the stop.
QCoro::Task<void> ControlSessionFlow::stopForControlReason(std::optional<QString> reason) {
    const QString named = reason.value_or(kAccessDenied);
    if (signsOut(named)) {
        auto denial = handleControlDenial(named);
        co_await denial;
        co_return;
    }
    _shell.state._controlDenialReason = named;
    auto stopping = disconnectForControlPolicy();
    co_await stopping;
}

QCoro::Task<void> ControlSessionFlow::disconnectForControlPolicy() {
    // The timers go first so that neither fires during the stop, and the window opens before the
    // engine drops, or the drop would count as unexpected. A failed stop is logged and not passed
    // on.
    stopLeaseRenewal();
    _shell.stops.expectDisconnect();
    auto settling = _shell.stops.stopAndSettle(false);
    co_await settling;
}

QCoro::Task<void> ControlSessionFlow::logoutManagedAccount() {
    if (!_shell.inputs.session) {
        co_return;
    }
    const auto token = _shell.token();
    const ControlSession session = *_shell.inputs.session;
    auto &state = _shell.state;
    // Set before the first await: from here on the session no longer counts as current, so polls
    // and renewals under way drop their results.
    state._loggingOut = true;
    state._controlPollTimer.reset();
    stopLeaseRenewal();
    _shell.stops.expectDisconnect();
    const auto engine = _shell.engine();
    auto settling = _shell.stops.stopAndSettle(false);
    co_await settling;
    // Failing to clear the guard does not hold up the sign-out.
    try {
        auto clearing = engine->clearNativeLeaseGuard();
        co_await clearing;
    } catch (...) {
    }
    if (!token.isAlive()) {
        co_return;
    }
    _shell.pages().closeAll();
    const async::Future<void> inboxWrite = state._inboxWrite;
    // A pending inbox write is given time to finish before the session ends.
    auto writing = inboxWrite.settled();
    co_await writing;
    try {
        auto ending = session.logout();
        co_await ending;
    } catch (...) {
        if (token.isAlive()) {
            // Still signed in: the shell reacts again, and the poll that the sign-out stopped runs again.
            _shell.state._loggingOut = false;
            startControlPolling();
        }
        // The caller learns that the sign-out failed. The stop and the dropped lease are not
        // undone.
        throw;
    }
    if (token.isAlive()) {
        // Closes pages that were opened while the server was answering. On success `_loggingOut`
        // is left set here, so the old session does not become current again.
        _shell.pages().closeAll();
    }
}

QString ControlSessionFlow::controlReasonText(const QString &reason) const {
    static const QHash<QString, QString> keys{
        {QStringLiteral("account_pending"), QStringLiteral("control_reason_account_pending")},
        {QStringLiteral("account_unpaid"), QStringLiteral("control_reason_account_unpaid")},
        {QStringLiteral("account_disabled"), QStringLiteral("control_reason_account_disabled")},
        {QStringLiteral("account_rejected"), QStringLiteral("control_reason_account_rejected")},
        {QStringLiteral("account_expired"), QStringLiteral("control_reason_account_expired")},
        {QStringLiteral("trial_data_exhausted"), QStringLiteral("trial_exhausted")},
        {kDeviceRevoked, QStringLiteral("control_reason_device_revoked")},
        {kLeaseExpired, QStringLiteral("control_reason_lease_expired")},
        {kNoAvailableNodes, QStringLiteral("control_reason_no_available_nodes")},
    };
    // A reason outside the table, such as a new server code, gets the general text for denied
    // access.
    return _shell.text(keys.value(reason, QStringLiteral("control_reason_access_denied")));
}

} // namespace tarvo::app
