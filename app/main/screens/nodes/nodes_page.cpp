/*
 * Runs the node list page: it reads the shell's state through getters, derives what the view
 * shows, and sends actions back through callbacks. _rebuild is the one place that refreshes the
 * derived fields, and the text, colour and chip getters only read them. Sort and region changes
 * wait for the shell's callback and then rebuild. Actions on a node go through a sheet that
 * remembers the node's identity, which is looked up again in the shell's list when a button is
 * used.
 */
#include "main/screens/nodes/nodes_page.hpp"

#include "main/screens/nodes/node_actions_sheet.hpp"

#include "base/async/spawn.hpp"
#include "ui/exit_region.hpp"

#include <algorithm>
#include <set>

namespace tarvo::app {

using connection::ConnectionState;
using node::NodeSort;

NodesPage::NodesPage(Services services, NodesPageInputs inputs, QObject *parent)
    : ui::PageController(services.language, *services.navigator, parent), _services(services),
      _inputs(std::move(inputs)), _currentRow(new NodeRow(services.language, this)),
      _grid(new NodeGridModel(
          services.language,
          [this](const NodeEntry &entry) {
              // The index is copied because the press comes long after this call, when the entry
              // is gone.
              const int index = entry.index;
              return NodeRowInputs{.node = *entry.node,
                                   .selected = false,
                                   .connected = false,
                                   .onTap = [this, index] { showNodeActions(index, false); },
                                   .showChevron = false,
                                   .colorLatency = true};
          },
          this)) {
    if (_inputs.refresh != nullptr) {
        connect(_inputs.refresh, &RefreshCounter::changed, this, &NodesPage::_rebuild);
    }
    if (services.language != nullptr) {
        connect(services.language, &ui::LanguageScope::languageChanged, this, &NodesPage::regionsChanged);
    }
    // A page that closes takes its actions sheet with it.
    connect(services.navigator, &ui::PageNavigator::depthChanged, this, [this] {
        // The handler is not told which page left, so it asks whether this one is still on the
        // stack.
        if (!navigator().contains(this)) {
            _closeSheet();
        }
    });
    _rebuild();
}

void NodesPage::_rebuild() {
    // One local copy of the list serves the whole build. The grid entries point into it only until
    // setEntries returns; the model's rows hold nodes by value.
    const std::vector<node::NodeInfo> nodes = _inputs.nodes ? _inputs.nodes() : std::vector<node::NodeInfo>{};
    const int selected = _inputs.selectedIndex ? _inputs.selectedIndex() : -1;
    _state = _inputs.connectionState ? _inputs.connectionState() : ConnectionState::disconnected;
    _probing = _inputs.probing && _inputs.probing();
    _sort = _inputs.sort ? _inputs.sort() : NodeSort::original;
    const QString filter = _inputs.regionFilter ? _inputs.regionFilter() : kAllRegions;

    _nodeCount = static_cast<int>(nodes.size());
    _current.reset();
    // A selected position outside the list leaves the page without a current node. The current row
    // then keeps its last inputs, so hasCurrent decides whether they count.
    if (selected >= 0 && selected < _nodeCount) {
        _current.emplace(selected, nodes[static_cast<std::size_t>(selected)]);
        _currentRow->setInputs({.node = _current->second,
                                .selected = true,
                                .connected = _state == ConnectionState::connected,
                                .onTap = [this, selected] { showNodeActions(selected, true); },
                                .showChevron = false,
                                .colorLatency = true});
    }
    _testable = 0;
    _finished = 0;
    _reachable = 0;
    std::set<QString> codes;
    _longestNodeName.clear();
    // Iterating by reference matters: the current node is recognised by its address in this same
    // vector, so a copy would never match.
    for (const node::NodeInfo &node : nodes) {
        // The current node has a card of the full width of its own.
        const bool current = _current && &node == &nodes[static_cast<std::size_t>(_current->first)];
        if (!current && node.name.size() > _longestNodeName.size()) {
            _longestNodeName = node.name;
        }
        // Only nodes with a profile count towards the totals. Three of them, one available, one
        // unavailable and one testing, make 3 testable and 2 finished, as each bool adds 0 or 1.
        if (node.profile) {
            ++_testable;
            _finished += node.stability == QLatin1String("available") || node.stability == QLatin1String("unavailable");
            _reachable += node.available;
        }
        if (node.exitCountryCode) {
            codes.insert(*node.exitCountryCode); // QString orders by UTF-16 code units
        }
    }
    QStringList regionValues{kAllRegions};
    for (const QString &code : codes) {
        regionValues.append(code);
    }
    // Compared before the old values are overwritten. The first build differs in any case, since
    // the list of regions starts empty and the new one holds at least the entry for all.
    const bool regionsMoved = regionValues != _regionValues || filter != _filter;
    _regionValues = std::move(regionValues);
    _filter = filter;
    // The grid is filled before the signals go out, because otherNodesShown reads its row count
    // when the view reacts to them.
    _grid->setEntries(stableEntries(nodes, _sort, _filter, selected, _order));
    emit changed();
    if (regionsMoved) {
        emit regionsChanged();
    }
}

QString NodesPage::checkAllText() const { return t(_probing ? QStringLiteral("testing") : QStringLiteral("check_all")); }

QString NodesPage::statusText() const {
    const QString total = QString::number(_testable);
    if (_probing) {
        return text().tf(QStringLiteral("probe_progress"),
                         {{QStringLiteral("completed"), QString::number(_finished)}, {QStringLiteral("total"), total}});
    }
    // Without any finished probe there is nothing to sum up: an empty list says so, a filled one
    // is shown as pending.
    if (_finished == 0) {
        return t(_nodeCount == 0 ? QStringLiteral("no_available_nodes") : QStringLiteral("pending"));
    }
    return text().tf(QStringLiteral("check_summary"),
                     {{QStringLiteral("available"), QString::number(_reachable)}, {QStringLiteral("total"), total}});
}

QColor NodesPage::statusColor() const {
    if (_probing) {
        return QColor(0x83D7FF);
    }
    if (_finished == 0) {
        return QColor(0x91A1C6);
    }
    return QColor(_reachable == 0 ? 0xFF7B8B : 0x65E8B7);
}

// With 3 of 4 testable nodes finished this is 0.75; the zero case avoids dividing by zero when no
// node has a profile.
double NodesPage::progress() const { return _testable == 0 ? 0.0 : static_cast<double>(_finished) / _testable; }

QString NodesPage::currentKey() const { return _current ? QStringLiteral("node-%1").arg(_current->first) : QString(); }

QString NodesPage::sortIcon() const {
    switch (_sort) {
    case NodeSort::latencyAscending:
        return QStringLiteral("arrow-up");
    case NodeSort::latencyDescending:
        return QStringLiteral("arrow-down");
    case NodeSort::original:
        break;
    }
    return QStringLiteral("sort");
}

QString NodesPage::sortTooltip() const {
    return t(_sort == NodeSort::latencyDescending ? QStringLiteral("sort_latency_descending")
                                                  : QStringLiteral("sort_latency_ascending"));
}

QVariantList NodesPage::regions() const {
    QVariantList chips;
    for (const QString &value : _regionValues) {
        chips.append(QVariantMap{
            {QStringLiteral("value"), value},
            {QStringLiteral("key"), QStringLiteral("node-country-") + value},
            {QStringLiteral("label"), value == kAllRegions ? t(QStringLiteral("all_nodes"))
                                                           : connection::ExitRegion::label(languageScope(), value)},
            {QStringLiteral("selected"), value == _filter},
        });
    }
    return chips;
}

void NodesPage::runTest() {
    // Checked here as well as in the property, since an invokable can be called whatever state the
    // button shows.
    if (checkAllEnabled() && _inputs.onRunTest) {
        async::spawn([run = _inputs.onRunTest] { return run(); });
    }
}

void NodesPage::showProbeInfo() {
    if (_services.notices != nullptr) {
        _services.notices->showAppNotice(probeInfoText());
    }
}

void NodesPage::toggleSort() {
    if (sortEnabled()) {
        // From the original order the first press gives ascending; later presses alternate between
        // descending and ascending and do not lead back to the original.
        async::spawn(_changeSort(_sort == NodeSort::latencyAscending ? NodeSort::latencyDescending
                                                                     : NodeSort::latencyAscending));
    }
}

void NodesPage::chooseRegion(const QString &value) {
    // Only values that have a chip are accepted, which includes the one for all regions; a code
    // whose last node has gone is ignored.
    if (_regionValues.contains(value)) {
        async::spawn(_changeRegionFilter(value));
    }
}

QCoro::Task<void> NodesPage::_changeSort(NodeSort sort) {
    if (!_inputs.onSortChanged) {
        co_return;
    }
    // The page may be destroyed while the callback is awaited, so after the wait no member may be
    // touched before this pointer is checked.
    QPointer<NodesPage> self(this);
    // The callback is kept in this frame: the page may go while it runs.
    const auto onSortChanged = _inputs.onSortChanged;
    auto changing = onSortChanged(sort);
    co_await changing;
    if (self && navigator().contains(self)) {
        // Dropping the order makes the rebuild sort by the latencies known now. If the getter
        // still returned the same sort, the cached order would fit and be kept.
        _order.reset();
        _rebuild();
    }
}

// Taken by value so that the coroutine frame owns the string and does not depend on the caller's.
QCoro::Task<void> NodesPage::_changeRegionFilter(QString value) {
    if (!_inputs.onRegionFilterChanged) {
        co_return;
    }
    QPointer<NodesPage> self(this);
    const auto onRegionFilterChanged = _inputs.onRegionFilterChanged;
    auto changing = onRegionFilterChanged(std::move(value));
    co_await changing;
    if (self && navigator().contains(self)) {
        // Choosing the region already chosen also sorts afresh this way, since sort, filter and
        // selection alone would leave the cache valid.
        _order.reset();
        _rebuild();
    }
}

std::optional<NodesPage::NodeIdentity> NodesPage::_identityOf(const node::NodeInfo &node) {
    if (node.controlNodeId) {
        // The flag keeps the two kinds of identity apart, so a control node id never equals a
        // profile id with the same text.
        return NodeIdentity{true, *node.controlNodeId};
    }
    if (node.profile) {
        return NodeIdentity{false, node.profile->id()};
    }
    return std::nullopt;
}

std::optional<int> NodesPage::_currentIndexOf(const NodeIdentity &identity) const {
    const std::vector<node::NodeInfo> nodes = _inputs.nodes ? _inputs.nodes() : std::vector<node::NodeInfo>{};
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        // Mirrors _identityOf: a node with a control node id is not matched by its profile, even
        // if that profile is the one remembered. With duplicates the first position wins.
        const node::NodeInfo &node = nodes[i];
        // A control node id settles it without hashing a profile.
        const bool same = identity.controlId ? node.controlNodeId == identity.value
                                             : !node.controlNodeId && node.profile && node.profile->id() == identity.value;
        if (same) {
            return static_cast<int>(i);
        }
    }
    return std::nullopt;
}

void NodesPage::showNodeActions(int index, bool selected) {
    // The selected node is not in the grid, so it comes from the current node, and only if the
    // index still agrees with the last build.
    const node::NodeInfo *shown =
        selected ? (_current && _current->first == index ? &_current->second : nullptr) : _grid->nodeAt(index);
    // An open sheet blocks a second one, so a quick double press opens just one.
    if (shown == nullptr || _services.modals == nullptr || _actionsSheet) {
        return;
    }
    const bool active = selected && _state == ConnectionState::connected;
    // Connecting needs a profile or a control node id and no transition under way. While
    // connected, another node may still be chosen; only the active one is excluded.
    const bool mayConnect = (shown->profile || shown->controlNodeId) && !active &&
                            _state != ConnectionState::connecting && _state != ConnectionState::disconnecting;
    const bool mayProbe = shown->profile.has_value() && !_probing;
    // The callbacks keep the identity instead of the index, because a position may belong to
    // another node once the shell's list is replaced.
    const std::optional<NodeIdentity> identity = _identityOf(*shown);
    NodeActionsSheetInputs sheet{.node = *shown,
                                 .selected = selected,
                                 .active = active,
                                 .connected = _state == ConnectionState::connected,
                                 .connecting = _state == ConnectionState::connecting,
                                 .onProbe = {},
                                 .onConnect = {}};
    if (identity && mayProbe) {
        sheet.onProbe = [this, id = *identity] { _probeFromSheet(id); };
    }
    if (identity && mayConnect) {
        sheet.onConnect = [this, id = *identity] { _connectFromSheet(id); };
    }
    _actionsSheet = new NodeActionsSheet(languageScope(), std::move(sheet));
    auto closed = _services.modals->present(this, ui::ModalKind::sheet, _actionsSheet, ui::viewOf(_actionsSheet));
    // Clearing the pointer lets the next sheet open. The page may be gone before the sheet
    // settles, hence the guarded pointer.
    closed.onSettled([self = QPointer<NodesPage>(this)] {
        if (self) {
            self->_actionsSheet.clear();
        }
    });
}

void NodesPage::_closeSheet() {
    if (_actionsSheet) {
        _services.modals->close(_actionsSheet);
    }
}

void NodesPage::_connectFromSheet(const NodeIdentity &identity) {
    // The shell's list may have been replaced since the sheet opened: act on the node shown, at its
    // position now.
    const std::optional<int> index = _currentIndexOf(identity);
    // The identity refers to the capture inside the sheet's callback, so it is used before the
    // sheet is closed.
    _closeSheet();
    if (!index || !_inputs.onConnectNode) {
        return;
    }
    // Copied before the page closes, and the task below captures only this copy and the index, so
    // it does not need the page.
    auto onConnect = _inputs.onConnectNode;
    close(std::nullopt); // back on the home screen while the connection or the switch runs
    async::spawn([onConnect = std::move(onConnect), index = *index]() -> QCoro::Task<void> {
        auto connecting = onConnect(index);
        co_await connecting;
    });
}

void NodesPage::_probeFromSheet(const NodeIdentity &identity) {
    const std::optional<int> index = _currentIndexOf(identity);
    _closeSheet();
    // Unlike connecting, probing leaves the page open. A node that has left the list gives no
    // index, and then just the sheet closes.
    if (index && _inputs.onProbeNode) {
        async::spawn([probe = _inputs.onProbeNode, index = *index] { return probe(index, node::NodeProbeMode::deep); });
    }
}

} // namespace tarvo::app
