#pragma once

// Qt first: moc reads the domain headers only after Qt's own have set its macros.
#include <QAbstractListModel>

#include "main/screens/nodes/node_order.hpp"
#include "main/screens/nodes/node_row.hpp"

#include <functional>
#include <vector>

namespace tarvo::app {

// The cards of the other-nodes grid in their stable order, one row per node, each with the
// controller of its card. New nodes in the same order repaint only the cards whose node changed
// (dataChanged of those rows); only a different order resets the model.
class NodeGridModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { rowRole = Qt::UserRole + 1, keyRole, indexRole };

    // The inputs of the card of one entry.
    using CardInputs = std::function<NodeRowInputs(const NodeEntry &entry)>;

    NodeGridModel(const ui::LanguageScope *language, CardInputs cardInputs, QObject *parent = nullptr);

    void setEntries(const std::vector<NodeEntry> &entries);
    // The node now listed at the shell's position `index`; null when it is not in the grid.
    [[nodiscard]] const node::NodeInfo *nodeAt(int index) const;

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

private:
    struct Row {
        int index;
        node::NodeInfo node;
        NodeRow *card;
    };

    const ui::LanguageScope *_language;
    CardInputs _cardInputs;
    std::vector<Row> _rows;
    // The row of each listed position, -1 for positions not in the grid.
    std::vector<int> _rowOfIndex;
};

} // namespace tarvo::app
