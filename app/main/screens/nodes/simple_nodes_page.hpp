#pragma once

#include "ui/screen_controller.hpp"

#include <QAbstractListModel>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <vector>

namespace tarvo::app {

// One row of the simple node list.
struct SimpleNodeChoice {
    // The node's control-server id.
    QString nodeId;
    // Its display name.
    QString label;
    // The exit country code whose flag the row shows (a globe without one).
    std::optional<QString> flag;
};

// What the shell hands the simple node list, anew after every change, in the order the page reads
// it.
struct SimpleNodesPageInputs {
    QString title;
    QString emptyText;
    QString connectLabel;
    QString connectedLabel;
    QString connectingLabel;
    // In display order.
    std::vector<SimpleNodeChoice> choices;
    // The connected node's id while connected, else none.
    std::optional<QString> connectedNodeId;
    // True while a connection is being made or torn down, or an update is installed.
    bool busy = false;
    std::function<QCoro::Task<void>(QString controlNodeId)> onConnect;
};

// The rows of the simple node list as the view draws them.
class SimpleNodeRows : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { keyRole = Qt::UserRole + 1, nodeIdRole, labelRole, countryCodeRole, connectedRole, pendingRole, tappableRole,
                valueRole, actionRole };

    struct Row {
        QString nodeId;
        QString label;
        QString countryCode;
        bool connected = false;
        bool pending = false;
        bool tappable = false;
        // The accessible value: the connecting, connected or connect text.
        QString value;
        // The trailing part's text: the connected or the connect text.
        QString action;
        bool operator==(const Row &) const = default;
    };

    using QAbstractListModel::QAbstractListModel;

    // The same nodes in the same order update their rows; anything else resets the list.
    void setRows(std::vector<Row> rows);
    [[nodiscard]] const std::vector<Row> &rows() const { return _rows; }

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

private:
    std::vector<Row> _rows;
};

// The simple node list: the title, the empty text when there is no node, one row per node with
// its flag, label and a connect pill; the connected node's row shows a check instead, the row
// being connected a spinner. One connect request at a time; the shell's rebuilds keep it.
class SimpleNodesPage : public ui::PageController {
    Q_OBJECT
    QML_NAMED_ELEMENT(SimpleNodesPageController)
    QML_UNCREATABLE("Pushed by the shell.")
    Q_CLASSINFO("view", "qrc:/qt/qml/Tarvo/Screens/SimpleNodesPage.qml")
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
    Q_PROPERTY(bool empty READ empty NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QAbstractItemModel *rows READ rows CONSTANT)

public:
    SimpleNodesPage(const ui::LanguageScope *language, ui::PageNavigator &navigator, SimpleNodesPageInputs inputs,
                    QObject *parent = nullptr);

    void setInputs(SimpleNodesPageInputs inputs);

    [[nodiscard]] QString title() const { return _inputs.title; }
    [[nodiscard]] QString emptyText() const { return _inputs.emptyText; }
    [[nodiscard]] bool empty() const { return _inputs.choices.empty(); }
    [[nodiscard]] bool busy() const { return _inputs.busy; }
    [[nodiscard]] QAbstractItemModel *rows() const { return _rows; }
    [[nodiscard]] const std::optional<QString> &pendingNodeId() const { return _pendingNodeId; }

    // A press on a row: connects to its node unless busy, a request is pending, or it is the
    // connected node. A failure goes to the last-resort handler after the spinner has cleared.
    Q_INVOKABLE void connectNode(const QString &nodeId);

private:
    QCoro::Task<void> _connect(QString nodeId);
    void _refreshRows();

    SimpleNodesPageInputs _inputs;
    std::optional<QString> _pendingNodeId;
    SimpleNodeRows *_rows;
};

} // namespace tarvo::app
