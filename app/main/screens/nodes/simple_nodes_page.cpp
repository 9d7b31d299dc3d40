#include "main/screens/nodes/simple_nodes_page.hpp"

#include "base/async/spawn.hpp"

#include <QPointer>

#include <algorithm>

namespace tarvo::app {

void SimpleNodeRows::setRows(std::vector<Row> rows) {
    const bool sameNodes = rows.size() == _rows.size() &&
                           std::equal(rows.begin(), rows.end(), _rows.begin(),
                                      [](const Row &a, const Row &b) { return a.nodeId == b.nodeId; });
    if (!sameNodes) {
        beginResetModel();
        _rows = std::move(rows);
        endResetModel();
        return;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!(rows[i] == _rows[i])) {
            _rows[i] = std::move(rows[i]);
            emit dataChanged(index(static_cast<int>(i)), index(static_cast<int>(i)));
        }
    }
}

int SimpleNodeRows::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

QVariant SimpleNodeRows::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const Row &row = _rows[static_cast<std::size_t>(index.row())];
    switch (role) {
    case keyRole:
        return QStringLiteral("simple-node-") + row.nodeId;
    case nodeIdRole:
        return row.nodeId;
    case labelRole:
        return row.label;
    case countryCodeRole:
        return row.countryCode;
    case connectedRole:
        return row.connected;
    case pendingRole:
        return row.pending;
    case tappableRole:
        return row.tappable;
    case valueRole:
        return row.value;
    case actionRole:
        return row.action;
    default:
        return {};
    }
}

QHash<int, QByteArray> SimpleNodeRows::roleNames() const {
    return {{keyRole, "key"},           {nodeIdRole, "nodeId"},     {labelRole, "label"},       {countryCodeRole, "countryCode"},
            {connectedRole, "connected"}, {pendingRole, "pending"}, {tappableRole, "tappable"},
            {valueRole, "value"},       {actionRole, "actionText"}};
}

SimpleNodesPage::SimpleNodesPage(const ui::LanguageScope *language, ui::PageNavigator &navigator,
                                 SimpleNodesPageInputs inputs, QObject *parent)
    : ui::PageController(language, navigator, parent), _inputs(std::move(inputs)), _rows(new SimpleNodeRows(this)) {
    _refreshRows();
}

void SimpleNodesPage::setInputs(SimpleNodesPageInputs inputs) {
    _inputs = std::move(inputs);
    _refreshRows();
    emit changed();
}

void SimpleNodesPage::_refreshRows() {
    std::vector<SimpleNodeRows::Row> rows;
    rows.reserve(_inputs.choices.size());
    for (const SimpleNodeChoice &choice : _inputs.choices) {
        SimpleNodeRows::Row row;
        row.nodeId = choice.nodeId;
        row.label = choice.label;
        row.countryCode = choice.flag.value_or(QString());
        row.connected = _inputs.connectedNodeId == choice.nodeId;
        row.pending = _pendingNodeId == choice.nodeId;
        row.tappable = !row.connected && !_inputs.busy && !_pendingNodeId;
        if (row.pending) {
            row.value = _inputs.connectingLabel;
        } else {
            row.value = row.connected ? _inputs.connectedLabel : _inputs.connectLabel;
        }
        row.action = row.connected ? _inputs.connectedLabel : _inputs.connectLabel;
        rows.push_back(std::move(row));
    }
    _rows->setRows(std::move(rows));
}

void SimpleNodesPage::connectNode(const QString &nodeId) { async::spawn(_connect(nodeId)); }

QCoro::Task<void> SimpleNodesPage::_connect(QString nodeId) {
    if (_inputs.busy || _pendingNodeId || _inputs.connectedNodeId == nodeId || !_inputs.onConnect) {
        co_return;
    }
    QPointer<SimpleNodesPage> self(this);
    _pendingNodeId = nodeId;
    _refreshRows();
    // The callback is kept in this frame: the shell's rebuilds replace the inputs meanwhile.
    const auto onConnect = _inputs.onConnect;
    auto connecting = onConnect(nodeId);
    try {
        co_await connecting;
    } catch (...) {
        if (self) {
            self->_pendingNodeId.reset();
            self->_refreshRows();
        }
        throw;
    }
    if (self) {
        _pendingNodeId.reset();
        _refreshRows();
    }
}

} // namespace tarvo::app
