/*
 * Keeps one card object per node entry and offers the cards to a view as a flat list model. When
 * new entries carry the same indices in the same order, the cards are updated in place; otherwise
 * the model is reset and all cards are made anew. `_rowOfIndex` is rebuilt with the rows and lets
 * `nodeAt` find a node by its entry index.
 */
#include "main/screens/nodes/node_grid_model.hpp"

#include <algorithm>

namespace tarvo::app {

NodeGridModel::NodeGridModel(const ui::LanguageScope *language, CardInputs cardInputs, QObject *parent)
    : QAbstractListModel(parent), _language(language), _cardInputs(std::move(cardInputs)) {}

void NodeGridModel::setEntries(const std::vector<NodeEntry> &entries) {
    const bool sameOrder = entries.size() == _rows.size() &&
                           std::equal(entries.begin(), entries.end(), _rows.begin(),
                                      [](const NodeEntry &entry, const Row &row) { return entry.index == row.index; });
    if (sameOrder) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            Row &row = _rows[i];
            row.node = *entries[i].node;
            const NodeRow::Shown before = row.card->shown();
            row.card->setInputs(_cardInputs(entries[i]));
            // Only a card whose shown values differ is announced, which spares the other delegates
            // an update. The node above is stored in either case, since `nodeAt` hands it out.
            if (row.card->shown() != before) {
                const QModelIndex changed = index(static_cast<int>(i));
                emit dataChanged(changed, changed, {rowRole});
            }
        }
        return;
    }
    beginResetModel();
    for (Row &row : _rows) {
        row.card->deleteLater(); // its delegate goes with the reset
    }
    _rows.clear();
    _rows.reserve(entries.size());
    int highest = -1;
    for (const NodeEntry &entry : entries) {
        auto *card = new NodeRow(_language, this);
        card->setInputs(_cardInputs(entry));
        _rows.push_back({entry.index, *entry.node, card});
        highest = std::max(highest, entry.index);
    }
    // Indices 4 and 1, in that order, give the table -1, 1, -1, -1, 0. Without entries `highest`
    // stays -1 and the table is empty. Indices must not be negative.
    _rowOfIndex.assign(static_cast<std::size_t>(highest + 1), -1);
    for (std::size_t i = 0; i < _rows.size(); ++i) {
        _rowOfIndex[static_cast<std::size_t>(_rows[i].index)] = static_cast<int>(i);
    }
    endResetModel();
}

// Takes an entry's index, not a row number. The pointer leads into `_rows`, so do not keep it past
// a `setEntries` call that resets the model.
const node::NodeInfo *NodeGridModel::nodeAt(int index) const {
    if (index < 0 || index >= static_cast<int>(_rowOfIndex.size()) || _rowOfIndex[static_cast<std::size_t>(index)] < 0) {
        return nullptr;
    }
    return &_rows[static_cast<std::size_t>(_rowOfIndex[static_cast<std::size_t>(index)])].node;
}

int NodeGridModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : static_cast<int>(_rows.size()); }

QVariant NodeGridModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const Row &row = _rows[static_cast<std::size_t>(index.row())];
    switch (role) {
    case rowRole:
        return QVariant::fromValue(row.card);
    case keyRole:
        return QStringLiteral("node-%1").arg(row.index);
    case indexRole:
        return row.index;
    default:
        return {};
    }
}

QHash<int, QByteArray> NodeGridModel::roleNames() const {
    return {{rowRole, "row"}, {keyRole, "key"}, {indexRole, "nodeIndex"}};
}

} // namespace tarvo::app
