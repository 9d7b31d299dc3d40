/*
 * Probes the nodes in the shell state, keeps their sort and region filter, and supplies the simple
 * and the full node page with data and actions. A probe marks its cards, waits for the service and
 * writes the results back by looking each card up again by its ids, because the list may change
 * during the wait. The _probing flag lets one probe or test run at a time and has to be cleared on
 * success and on failure. Page callbacks check the shell's token before touching anything, since a
 * page may call them after the shell has gone.
 */
#include "main/shell/node_list_flow.hpp"

#include "main/shell/node_cards.hpp"
#include "main/shell/shell_context.hpp"

#include "base/async/spawn.hpp"
#include "domain/node/ordinary_node_names.hpp"

#include <algorithm>
#include <memory>

namespace tarvo::app {

using connection::ConnectionState;

namespace {

const QString kStabilityQueued = QStringLiteral("queued");
const QString kStabilityTesting = QStringLiteral("testing");

// What a probe call that failed as a whole counts as.
probe::NodeProbeResult failureResult() { return probe::NodeProbeResult::failed(1, probe::probe_errors::failed); }

// While the connection is changing, the simple page shows itself busy and a connect from it is
// refused.
bool transitional(ConnectionState state) {
    return state == ConnectionState::connecting || state == ConnectionState::disconnecting;
}

} // namespace

// Being signed out counts as the simple view too; the full list needs a session whose user is
// special. The probes below use the same test and refuse to run in the simple view.
bool NodeListFlow::simpleView() const {
    return !_shell.inputs.session || !_shell.inputs.session->user.isSpecial;
}

// Matches by control node id and profile id together, not by position, so a list replaced during a
// probe cannot give one node another's result. The pointer leads into state._nodes and must not be
// kept across a wait or a change of the list. A returned card is certain to have a profile.
node::NodeInfo *NodeListFlow::_cardOf(const TestedNode &tested) const {
    auto &nodes = _shell.state._nodes;
    const auto found = std::find_if(nodes.begin(), nodes.end(), [&tested](const node::NodeInfo &card) {
        return card.controlNodeId == tested.controlNodeId && card.profile && card.profile->id() == tested.profileId;
    });
    return found == nodes.end() ? nullptr : &*found;
}

// Writes the figures to the card and to the profile inside it, so a card later built from that
// profile starts with the same figures. A node that has left the list in the meantime is skipped.
void NodeListFlow::_applyProbeResult(const TestedNode &tested, const probe::NodeProbeResult &result) {
    node::NodeInfo *card = _cardOf(tested);
    if (card == nullptr) {
        return;
    }
    const node::NodeProfile profile = card->profile->copyWith({.probeLatencyMs = result.latencyMs,
                                                               .probeSuccessCount = result.successCount,
                                                               .probeAttemptCount = result.attemptCount,
                                                               .probeJitterMs = result.jitterMs,
                                                               .clearProbe = true});
    *card = card->copyWith({.latency = result.latencyMs,
                            .stability = result.available ? QStringLiteral("available") : QStringLiteral("unavailable"),
                            .score = probeScore(result),
                            .available = result.available,
                            .probeError = result.error,
                            .profile = profile,
                            .exitCountryCode = profile.exitCountryCode(),
                            .probeSuccessCount = result.successCount,
                            .probeAttemptCount = result.attemptCount,
                            .probeJitterMs = result.jitterMs,
                            .clearProbe = true});
}

// Marks every card that has a profile as queued, then lets the service probe them all and report
// each start and each result through the two callbacks. It is refused while another probe runs or
// an update is being installed.
QCoro::Task<void> NodeListFlow::runTest() {
    auto &state = _shell.state;
    if (simpleView() || state._probing || state._installingUpdate) {
        co_return;
    }
    std::vector<TestedNode> tested;
    std::vector<node::NodeProfile> profiles;
    for (auto &card : state._nodes) {
        if (!card.profile) {
            continue;
        }
        // Both vectors grow in step, so the index the service reports for a profile also finds the
        // node in `tested`, even though cards without a profile were left out.
        tested.push_back({card.controlNodeId, card.profile->id()});
        profiles.push_back(*card.profile);
        // Only identity and appearance are carried over, which drops the latency, score and counts
        // of the last test from the card. The profile keeps its stored figures until a new result
        // arrives.
        node::NodeInfo fresh;
        fresh.name = card.name;
        fresh.address = card.address;
        fresh.accentColor = card.accentColor;
        fresh.profile = card.profile;
        fresh.exitCountryCode = card.exitCountryCode;
        fresh.controlNodeId = card.controlNodeId;
        fresh.stability = kStabilityQueued;
        card = std::move(fresh);
    }
    // Leaving here needs no clean-up, because _probing is not yet set and no card was changed.
    if (tested.empty()) {
        _shell.connection.showNotice(_shell.text(QStringLiteral("update_subscription_first")), ui::AppNoticeTone::info);
        co_return;
    }
    const auto token = _shell.token();
    // Set before the first wait, so a second call arriving during the test finds it and returns.
    state._probing = true;
    _shell.refreshNodesPage();

    // Shared because the `completed` callback, which is handed to the service, and the error
    // handling below need the same record of which nodes have answered.
    const auto done = std::make_shared<std::vector<bool>>(tested.size(), false);
    const auto started = [this, token, tested](std::size_t i) {
        if (!token.isAlive() || i >= tested.size()) {
            return;
        }
        if (node::NodeInfo *card = _cardOf(tested[i])) {
            *card = card->copyWith({.stability = kStabilityTesting, .available = false, .probeError = card->probeError});
            _shell.refreshNodesPage();
        }
    };
    const auto completed = [this, token, tested, done](std::size_t i, const probe::NodeProbeResult &result) {
        if (!token.isAlive() || i >= tested.size()) {
            return;
        }
        (*done)[i] = true;
        _applyProbeResult(tested[i], result);
        _shell.refreshNodesPage();
    };
    // The service itself is not kept: it ends with the shell, and a test still running then ends
    // with it (its cores are stopped and the run fails).
    probe::NodeProbeService &service = *_shell.services.nodeProbe;
    try {
        auto probing = service.probeAll(std::move(profiles), started, completed);
        co_await probing;
    } catch (...) {
        if (token.isAlive()) {
            // Results that arrived before the failure stay. If a run of 5 nodes breaks off after
            // nodes 0 and 2 have answered, nodes 1, 3 and 4 are recorded as failed instead of
            // staying queued or testing.
            for (std::size_t i = 0; i < tested.size(); ++i) {
                if (!(*done)[i]) {
                    _applyProbeResult(tested[i], failureResult());
                }
            }
        }
    }
    // Reached after success and failure alike; if the flag stayed set, no further test could
    // start.
    if (token.isAlive()) {
        state._probing = false;
        _shell.refreshNodesPage();
    }
}

// Tests the one card at this position of the current list. A position outside the list or a card
// without a profile is ignored, as is any call while a test is running.
QCoro::Task<void> NodeListFlow::probeNode(int index) {
    auto &state = _shell.state;
    if (simpleView() || state._probing || index < 0 || index >= static_cast<int>(state._nodes.size())) {
        co_return;
    }
    // This reference is used only up to the wait, as a change of the list could leave it dangling;
    // afterwards the card is found again through `tested`.
    node::NodeInfo &card = state._nodes[static_cast<std::size_t>(index)];
    if (!card.profile) {
        co_return;
    }
    const auto token = _shell.token();
    const TestedNode tested{card.controlNodeId, card.profile->id()};
    const node::NodeProfile profile = *card.profile;
    state._probing = true;
    card = card.copyWith({.stability = kStabilityTesting,
                          .score = 0,
                          .available = false,
                          .probeSuccessCount = 0,
                          .probeAttemptCount = 0,
                          .clearProbe = true});
    _shell.refreshNodesPage();

    probe::NodeProbeService &service = *_shell.services.nodeProbe; // not kept, as in runTest
    std::optional<probe::NodeProbeResult> result;
    try {
        auto probing = service.probe(profile);
        result = co_await probing;
    } catch (...) {
        // An exception becomes an ordinary failed result, so `result` holds a value in either case
        // and the card does not stay at testing.
        result = failureResult();
    }
    if (token.isAlive()) {
        _applyProbeResult(tested, *result);
        state._probing = false;
        _shell.refreshNodesPage();
    }
}

// The new order applies at once and is stored afterwards. The nodes page is refreshed when the
// write has ended, even if it failed; choosing the current order again does nothing.
QCoro::Task<void> NodeListFlow::setNodeSort(node::NodeSort sort) {
    auto &state = _shell.state;
    if (sort == state._nodeSort) {
        co_return;
    }
    const auto token = _shell.token();
    state._nodeSort = sort;
    _shell.viewUpdate();
    const HeldRecords held = _shell.held();
    try {
        auto storing = held.preferences.saveNodeSort(node::nodeSortName(sort));
        co_await storing;
    } catch (...) {
        // The order holds for this run; the next change stores it again.
        if (token.isAlive()) {
            _shell.diagnostics.logDiagnostic(QStringLiteral("node_sort_store_failed"), QStringLiteral("warn"), {},
                                             std::current_exception());
        }
    }
    if (token.isAlive()) {
        _shell.refreshNodesPage();
    }
}

QCoro::Task<void> NodeListFlow::setNodeRegionFilter(QString filter) {
    auto &state = _shell.state;
    if (filter != state._nodeRegionFilter) {
        state._nodeRegionFilter = std::move(filter);
        _shell.refreshNodesPage();
    }
    // Nothing here is awaited; this statement is what makes the function a coroutine, which it
    // must be to return the task the page's callback expects.
    co_return;
}

// One name per card in list order, so the name at position i belongs to the card at position i.
// The names depend on the shell's current language.
QStringList NodeListFlow::ordinaryNodeNames() const {
    std::vector<node::OrdinaryNameSource> sources;
    sources.reserve(_shell.state._nodes.size());
    for (const auto &card : _shell.state._nodes) {
        sources.push_back({card.exitCountryCode, card.controlNodeId.value_or(QString())});
    }
    return node::ordinaryNodeNames(sources, ui::appLanguageName(_shell.state._language));
}

// Builds a snapshot of the simple page: the choices grouped by country, the labels and the connect
// action. Later changes of the state show only when it is called again.
SimpleNodesPageInputs NodeListFlow::simpleNodesPageInputs(std::shared_ptr<const int> pageId) {
    const auto &state = _shell.state;
    const auto &nodes = state._nodes;
    const QStringList names = ordinaryNodeNames();
    std::optional<QString> connectedId;
    if (state._connectionState == ConnectionState::connected) {
        const auto selected = state._selectedNode();
        // The id recorded for the connection comes first; the selected node stands in only when
        // none is recorded, because the selection may differ from the node in use.
        connectedId = state._connectedControlNodeId ? state._connectedControlNodeId
                      : selected                    ? selected->controlNodeId
                                                    : std::nullopt;
    }

    // Groups by the exit country exactly as stored, in order of first appearance; the connected
    // node's group first.
    std::vector<std::pair<std::optional<QString>, std::vector<SimpleNodeChoice>>> groups;
    // Finds or appends the group of a country. The returned reference is used at once, since
    // adding another group may move the vector's contents. Cards without a country form a group of
    // their own.
    const auto groupOf = [&groups](const std::optional<QString> &country) -> std::vector<SimpleNodeChoice> & {
        const auto found = std::find_if(groups.begin(), groups.end(), [&](const auto &group) { return group.first == country; });
        return found != groups.end() ? found->second : groups.emplace_back(country, std::vector<SimpleNodeChoice>{}).second;
    };
    // Asking for this group before the loop creates it, still empty, at the front. For cards in
    // JP, US, JP and DE with the connected node in DE, the groups come out as DE, JP, US.
    if (connectedId) {
        const auto connected = std::find_if(nodes.begin(), nodes.end(),
                                            [&](const node::NodeInfo &card) { return card.controlNodeId == connectedId; });
        if (connected != nodes.end()) {
            groupOf(connected->exitCountryCode);
        }
    }
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const auto &card = nodes[i];
        groupOf(card.exitCountryCode)
            .push_back({card.controlNodeId.value_or(QString()), names.value(static_cast<qsizetype>(i)), card.exitCountryCode});
    }

    SimpleNodesPageInputs inputs;
    for (auto &[country, choices] : groups) {
        // The comparison is by characters and not by number, so "n10" comes before "n2". Choices
        // with equal ids, such as those with none, keep their list order.
        std::stable_sort(choices.begin(), choices.end(), [](const SimpleNodeChoice &a, const SimpleNodeChoice &b) {
            return QString::compare(a.nodeId, b.nodeId, Qt::CaseSensitive) < 0;
        });
        std::move(choices.begin(), choices.end(), std::back_inserter(inputs.choices));
    }
    inputs.title = _shell.text(QStringLiteral("choose_node"));
    inputs.emptyText = _shell.text(QStringLiteral("no_available_nodes"));
    inputs.connectLabel = _shell.text(QStringLiteral("connect"));
    inputs.connectedLabel = _shell.text(QStringLiteral("connected"));
    inputs.connectingLabel = _shell.text(QStringLiteral("connecting"));
    inputs.connectedNodeId = connectedId;
    inputs.busy = transitional(state._connectionState) || state._installingUpdate;
    const auto token = _shell.token();
    // The page id is read through the pointer at the time of the connect, because openNodes can
    // fill it in only after the page has been pushed.
    inputs.onConnect = [this, token, pageId = std::move(pageId)](QString controlNodeId) -> QCoro::Task<void> {
        if (token.isAlive()) {
            auto connecting = connectFromSimpleList(std::move(controlNodeId), *pageId);
            co_await connecting;
        }
    };
    return inputs;
}

void NodeListFlow::_showFailure(const std::exception_ptr &error) const {
    _shell.connection.showNotice(_shell.connection.errorText(error), ui::AppNoticeTone::info);
}

// Looks the node up by id in the current list, since the page may have been drawn from an earlier
// one. A node that has gone, a switch to the full view or a connection already changing ends the
// call without a notice.
QCoro::Task<void> NodeListFlow::connectFromSimpleList(QString controlNodeId, int pageId) {
    const auto &state = _shell.state;
    const auto found = std::find_if(state._nodes.begin(), state._nodes.end(),
                                    [&](const node::NodeInfo &card) { return card.controlNodeId == controlNodeId; });
    if (found == state._nodes.end() || !simpleView() || transitional(state._connectionState)) {
        co_return;
    }
    // connectNode takes a position, so it is worked out here, with no wait between the lookup and
    // the call that could make it stale.
    const int position = static_cast<int>(found - state._nodes.begin());
    const auto token = _shell.token();
    // Read before the connect, because the sign-in state may change while it runs; the page must
    // not be closed a second time afterwards if it was closed here.
    const bool signedIn = _shell.signedIn();
    if (!signedIn) {
        _shell.pages().close(pageId); // the connect asks for sign-in
    }
    try {
        auto connecting = _shell.connection.connectNode(position);
        const bool connected = co_await connecting;
        // The page closes itself only after a successful connect and only while it is on top, so a
        // failed attempt leaves the list open and a page opened over it is not disturbed.
        if (token.isAlive() && signedIn && connected && _shell.pages().isShown(pageId) &&
            _shell.pages().isTop(pageId)) {
            _shell.pages().close(pageId);
        }
    } catch (...) {
        if (token.isAlive()) {
            _showFailure(std::current_exception());
        }
    }
}

// A failure is shown as a notice and answered as false, so the page that called does not have to
// handle an exception.
QCoro::Task<bool> NodeListFlow::connectFromFullList(int index) {
    const auto token = _shell.token();
    try {
        auto connecting = _shell.connection.connectNode(index);
        co_return co_await connecting;
    } catch (...) {
        if (token.isAlive()) {
            _showFailure(std::current_exception());
        }
    }
    co_return false;
}

// Unlike the simple page's inputs, the getters here read the live state at each call, so the same
// inputs stay current when the page is refreshed.
NodesPageInputs NodeListFlow::nodesPageInputs() {
    const auto token = _shell.token();
    const auto &state = _shell.state;
    // Getters answer defaults and actions do nothing once the shell has gone.
    const auto read = [token, &state](auto get, auto fallback) {
        // `state` refers to the shell's own member and not to a local, so the getter may outlive
        // this call, but it is read only after the token says the shell is alive. The fallback is
        // held by value and needs no shell.
        return [token, &state, get, fallback] { return token.isAlive() ? get(state) : fallback; };
    };
    NodesPageInputs inputs;
    inputs.refresh = &_shell.nodesPageRefresh;
    inputs.nodes = read([](const AppShellState &s) { return s._nodes; }, std::vector<node::NodeInfo>{});
    inputs.selectedIndex = read([](const AppShellState &s) { return s._selectedIndex; }, 0);
    inputs.connectionState =
        read([](const AppShellState &s) { return s._connectionState; }, ConnectionState::disconnected);
    inputs.probing = read([](const AppShellState &s) { return s._probing; }, false);
    inputs.sort = read([](const AppShellState &s) { return s._nodeSort; }, node::NodeSort::original);
    inputs.regionFilter = read([](const AppShellState &s) { return s._nodeRegionFilter; }, QStringLiteral("_all"));
    // Every probe mode runs the same single test.
    inputs.onProbeNode = [this, token](int position, node::NodeProbeMode) -> QCoro::Task<void> {
        if (token.isAlive()) {
            auto probing = probeNode(position);
            co_await probing;
        }
    };
    inputs.onConnectNode = [this, token](int position) -> QCoro::Task<bool> {
        if (!token.isAlive()) {
            co_return false;
        }
        auto connecting = connectFromFullList(position);
        co_return co_await connecting;
    };
    inputs.onRunTest = [this, token]() -> QCoro::Task<void> {
        if (token.isAlive()) {
            auto testing = runTest();
            co_await testing;
        }
    };
    inputs.onSortChanged = [this, token](node::NodeSort sort) -> QCoro::Task<void> {
        if (token.isAlive()) {
            auto sorting = setNodeSort(sort);
            co_await sorting;
        }
    };
    inputs.onRegionFilterChanged = [this, token](QString filter) -> QCoro::Task<void> {
        if (token.isAlive()) {
            auto filtering = setNodeRegionFilter(std::move(filter));
            co_await filtering;
        }
    };
    return inputs;
}

// An empty list after startup triggers a load in the background, from the account when signed in
// and from the signed-out directory otherwise; the page opens without waiting for it.
void NodeListFlow::openNodes() {
    const auto &state = _shell.state;
    if (state._nodes.empty() && state._startupComplete) {
        if (_shell.signedIn()) {
            async::spawn(_shell.control.pollControlServer());
        } else {
            async::spawn(_shell.control.syncManagedSession());
        }
    }
    const auto token = _shell.token();
    // The inputs are built before the page has an id, so they share this number, which is 0 until
    // the push below returns the real one.
    const auto pageId = std::make_shared<int>(0);
    NodeListPageInputs inputs;
    // Asked anew at each call, so the page can follow a sign-in or sign-out. With the shell gone
    // it answers true, and the simple inputs below are then empty.
    inputs.simpleView = [this, token] { return !token.isAlive() || simpleView(); };
    inputs.full = nodesPageInputs();
    inputs.simple = [this, token, pageId] {
        return token.isAlive() ? simpleNodesPageInputs(pageId) : SimpleNodesPageInputs{};
    };
    *pageId = _shell.pages().pushNodeList(std::move(inputs)).id;
}

} // namespace tarvo::app
