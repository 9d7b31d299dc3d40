#pragma once

#include <QAbstractListModel>
#include <QString>

#include <unordered_set>
#include <utility>
#include <vector>

namespace tarvo::ui {

// A list model of rows told apart by their `id`. A new list of rows changes the shown ones row by
// row (removed, moved, inserted, changed in place) and never resets them, so a reload that changes
// nothing touches no row. `Row` has a QString `id` and an `==`.
template <typename Row>
class KeyedListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(_rows.size());
    }
    [[nodiscard]] const std::vector<Row> &rows() const noexcept { return _rows; }

    void setRows(std::vector<Row> rows) {
        // Rows that leave go first, each run of them at once; then the row due at each position
        // is moved up from further down or inserted, and changed when it differs.
        std::unordered_set<QString> kept;
        for (const Row &row : rows) {
            kept.insert(row.id);
        }
        const auto leaves = [&](int row) { return !kept.contains(_rows[static_cast<std::size_t>(row)].id); };
        for (int last = rowCount() - 1; last >= 0; --last) {
            if (!leaves(last)) {
                continue;
            }
            int first = last;
            while (first > 0 && leaves(first - 1)) {
                --first;
            }
            beginRemoveRows({}, first, last);
            _rows.erase(_rows.begin() + first, _rows.begin() + last + 1);
            endRemoveRows();
            last = first;
        }
        for (int at = 0; at < static_cast<int>(rows.size()); ++at) {
            Row &wanted = rows[static_cast<std::size_t>(at)];
            const int found = _rowOf(wanted.id, at);
            if (found < 0) {
                beginInsertRows({}, at, at);
                _rows.insert(_rows.begin() + at, std::move(wanted));
                endInsertRows();
                continue;
            }
            if (found != at) {
                beginMoveRows({}, found, found, {}, at);
                Row moved = std::move(_rows[static_cast<std::size_t>(found)]);
                _rows.erase(_rows.begin() + found);
                _rows.insert(_rows.begin() + at, std::move(moved));
                endMoveRows();
            }
            Row &shown = _rows[static_cast<std::size_t>(at)];
            if (!(shown == wanted)) {
                shown = std::move(wanted);
                emit dataChanged(index(at), index(at));
            }
        }
        // Rows whose id came twice are left over below the new list.
        if (rowCount() > static_cast<int>(rows.size())) {
            beginRemoveRows({}, static_cast<int>(rows.size()), rowCount() - 1);
            _rows.resize(rows.size());
            endRemoveRows();
        }
    }

protected:
    [[nodiscard]] const Row *rowAt(const QModelIndex &index) const {
        return index.isValid() && index.row() < rowCount() ? &_rows[static_cast<std::size_t>(index.row())] : nullptr;
    }

private:
    [[nodiscard]] int _rowOf(const QString &id, int from) const {
        for (int row = from; row < rowCount(); ++row) {
            if (_rows[static_cast<std::size_t>(row)].id == id) {
                return row;
            }
        }
        return -1;
    }

    std::vector<Row> _rows;
};

} // namespace tarvo::ui
