// The keyed list model: each new list of rows reaches a view as removals, moves, inserts and
// changes that a view replaying them ends up with the same rows, and never as a reset.

#include "ui/keyed_list_model.hpp"

#include <QAbstractItemModelTester>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace tarvo::ui {
namespace {

// The defaulted comparison covers the text as well as the id, so comparing two lists also catches
// a row that kept its id but shows stale text.
struct Row {
    QString id;
    QString text;
    bool operator==(const Row &) const = default;
};

// Exposes both fields through roles, so that a view can rebuild a whole row from data() alone: the
// id as the display role, the text as the user role.
class Rows : public KeyedListModel<Row> {
public:
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override {
        const Row *row = rowAt(index);
        // An index without a row gives an invalid QVariant, as does a role that is not handled
        // below.
        if (row == nullptr) {
            return {};
        }
        if (role == Qt::DisplayRole) {
            return row->id;
        }
        return role == Qt::UserRole ? QVariant(row->text) : QVariant();
    }
};

// What a view holds when it follows the model's signals, one delegate per row; counts the
// delegates it makes and the rows it is told changed.
class ReplayingView {
public:
    // Starts from a copy of the current rows and from then on changes it only through signals. The
    // lambdas capture this without a context object, so the model must not change once the view is
    // gone.
    explicit ReplayingView(Rows &model) : _model(model), _shown(model.rows()) {
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, [this](const QModelIndex &, int first, int last) {
            for (int row = first; row <= last; ++row) {
                // Going upwards puts each new row at its final index. The row is read while the
                // signal is being delivered, so the model's contents must match its signals at
                // every step, not only at the end.
                _shown.insert(_shown.begin() + row, _read(row));
                ++created;
            }
        });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [this](const QModelIndex &, int first, int last) {
            // Qt gives an inclusive last row, while erase takes an exclusive end, hence the + 1.
            _shown.erase(_shown.begin() + first, _shown.begin() + last + 1);
        });
        QObject::connect(&model, &QAbstractItemModel::rowsMoved,
                         [this](const QModelIndex &, int first, int last, const QModelIndex &, int before) {
                             std::vector<Row> moved(_shown.begin() + first, _shown.begin() + last + 1);
                             _shown.erase(_shown.begin() + first, _shown.begin() + last + 1);
                             // The target is counted before the move, so a move down must subtract
                             // the rows just erased. Moving row 0 of four to the end arrives as
                             // first 0, last 0, before 4 and inserts at 3; moving row 3 to the top
                             // has before 0 and needs no correction.
                             const int at = before > last ? before - (last - first + 1) : before;
                             _shown.insert(_shown.begin() + at, moved.begin(), moved.end());
                         });
        QObject::connect(&model, &QAbstractItemModel::dataChanged,
                         [this](const QModelIndex &from, const QModelIndex &to) {
                             for (int row = from.row(); row <= to.row(); ++row) {
                                 _shown[static_cast<std::size_t>(row)] = _read(row);
                                 // Counts rows, not signals: one signal for rows 2 to 4 adds
                                 // three.
                                 ++changed;
                             }
                         });
        QObject::connect(&model, &QAbstractItemModel::modelReset, [this] { ++resets; });
    }

    [[nodiscard]] const std::vector<Row> &shown() const { return _shown; }
    int created = 0;
    int changed = 0;
    int resets = 0;

private:
    // Goes through index() and data() as a real view does, instead of taking the row from rows().
    [[nodiscard]] Row _read(int row) const {
        const QModelIndex at = _model.index(row);
        return {_model.data(at, Qt::DisplayRole).toString(), _model.data(at, Qt::UserRole).toString()};
    }

    Rows &_model;
    std::vector<Row> _shown;
};

// Counts the model checker's complaints while it lives.
class CheckerComplaints {
public:
    // Installing a handler returns the one it replaces, which the destructor puts back. Copying is
    // deleted because a copy would restore it a second time.
    CheckerComplaints() { _previous = qInstallMessageHandler(&CheckerComplaints::_count); }
    ~CheckerComplaints() { qInstallMessageHandler(_previous); }
    CheckerComplaints(const CheckerComplaints &) = delete;
    CheckerComplaints &operator=(const CheckerComplaints &) = delete;
    [[nodiscard]] static int count() { return _complaints; }

private:
    static void _count(QtMsgType, const QMessageLogContext &context, const QString &) {
        // Qt's model tester logs under this category. Messages of other categories are neither
        // counted nor passed on while the handler is installed.
        if (context.category != nullptr && QLatin1String(context.category) == QLatin1String("qt.modeltest")) {
            ++_complaints;
        }
    }
    // Static because the message handler is a plain function without an object to reach. It is not
    // reset, so the count adds up over all objects of this class.
    static inline int _complaints = 0;
    QtMessageHandler _previous = nullptr;
};

// Gives every row the same text, so two lists built with the default text differ only in their ids
// and order.
std::vector<Row> rowsOf(const std::vector<const char *> &ids, const char *text = "") {
    std::vector<Row> rows;
    for (const char *id : ids) {
        rows.push_back({QString::fromLatin1(id), QString::fromLatin1(text)});
    }
    return rows;
}

// The ids run from "0" to count - 1 in order, which makes positions easy to work out after a
// reorder.
std::vector<Row> numbered(int count) {
    std::vector<Row> rows;
    for (int i = 0; i < count; ++i) {
        rows.push_back({QString::number(i), QString()});
    }
    return rows;
}

TEST(KeyedListModelTest, AViewFollowingTheSignalsEndsWithTheNewRows) {
    std::vector<Row> reordered = numbered(300);
    // The constant seed repeats the same shuffle on each run with a given standard library.
    std::shuffle(reordered.begin(), reordered.end(), std::mt19937(7));
    std::vector<Row> reversedWithNew = numbered(300);
    std::reverse(reversedWithNew.begin(), reversedWithNew.end());
    // After the reversal index i holds id 299 - i, so this removes ids 199 down to 150. The two
    // new rows then go between 280 and 279, leaving 252 rows.
    reversedWithNew.erase(reversedWithNew.begin() + 100, reversedWithNew.begin() + 150);
    const std::vector<Row> fresh = rowsOf({"x", "y"});
    reversedWithNew.insert(reversedWithNew.begin() + 20, fresh.begin(), fresh.end());
    struct Case {
        const char *name;
        std::vector<Row> before;
        std::vector<Row> after;
        // Rows that only move must not count here: turning a, b, c, d, e into e, n, c, a creates a
        // delegate for n alone.
        int created; // delegates the view makes for the change
        int changed = 0; // rows it is told changed in place
    };
    const Case cases[] = {
        {"nothing changes", rowsOf({"a", "b", "c"}), rowsOf({"a", "b", "c"}), 0},
        {"one row changes", rowsOf({"a", "b", "c"}),
         {{"a", ""}, {"b", "edited"}, {"c", ""}}, 0, 1},
        {"a row moves down", rowsOf({"a", "b", "c", "d"}), rowsOf({"b", "c", "d", "a"}), 0},
        {"a row moves up", rowsOf({"a", "b", "c", "d"}), rowsOf({"d", "a", "b", "c"}), 0},
        {"rows leave, come and swap", rowsOf({"a", "b", "c", "d", "e"}), rowsOf({"e", "n", "c", "a"}), 1},
        {"everything goes", rowsOf({"a", "b"}), {}, 0},
        {"from nothing", {}, rowsOf({"a", "b"}), 2},
        {"an id comes twice", rowsOf({"a", "b"}), rowsOf({"a", "b", "a"}), 1},
        {"an id that came twice comes once", rowsOf({"a", "b", "a", "c"}), rowsOf({"c", "a"}), 0},
        {"a shuffle of 300", numbered(300), reordered, 0},
        {"300 reversed, 50 gone and 2 new", numbered(300), reversedWithNew, 2},
    };
    const CheckerComplaints complaints;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Rows model;
        // The warning mode makes the tester log a broken signal sequence, which the handler above
        // counts, instead of ending the program.
        QAbstractItemModelTester checked(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
        model.setRows(c.before);
        // The view is attached after the first rows are set, so its counters cover only the step
        // from before to after.
        ReplayingView view(model);
        model.setRows(c.after);
        EXPECT_EQ(model.rows(), c.after);
        EXPECT_EQ(view.shown(), c.after);
        EXPECT_EQ(view.resets, 0);
        EXPECT_EQ(view.created, c.created);
        EXPECT_EQ(view.changed, c.changed);
    }
    // The total covers all cases, because the handler stays installed across the whole loop.
    EXPECT_EQ(CheckerComplaints::count(), 0) << "the model checker saw inconsistent signals";
}

} // namespace
} // namespace tarvo::ui
