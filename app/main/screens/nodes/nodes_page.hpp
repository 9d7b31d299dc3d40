#pragma once

#include "main/screens/nodes/node_actions_sheet.hpp"
#include "main/screens/nodes/node_grid_model.hpp"
#include "main/screens/nodes/node_order.hpp"
#include "main/screens/nodes/node_row.hpp"
#include "main/screens/nodes/nodes_page_inputs.hpp"
#include "ui/screen_controller.hpp"

#include "ui/app_notice.hpp"
#include "ui/modal_presenter.hpp"

#include <QColor>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tarvo::app {

// The full node list: the header with check-all, the status line with its progress, the current
// node, the latency sort, the region chips and the grid of the other nodes in a stable order. It
// keeps only view state: every change of the shell's refresh counter reads the shell's values
// through the getters once and rebuilds; every action goes back through the callbacks.
class NodesPage : public ui::PageController {
    Q_OBJECT
    QML_NAMED_ELEMENT(NodesPageController)
    QML_UNCREATABLE("Pushed by the shell.")
    Q_CLASSINFO("view", "qrc:/qt/qml/Tarvo/Screens/NodesPage.qml")
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString checkAllText READ checkAllText NOTIFY changed)
    Q_PROPERTY(bool checkAllEnabled READ checkAllEnabled NOTIFY changed)
    Q_PROPERTY(bool probing READ probing NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(QColor statusColor READ statusColor NOTIFY changed)
    Q_PROPERTY(QString probeInfoText READ probeInfoText NOTIFY changed)
    // Finished ÷ testable nodes, shown while probing.
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(bool hasCurrent READ hasCurrent NOTIFY changed)
    Q_PROPERTY(QString currentKey READ currentKey NOTIFY changed)
    Q_PROPERTY(tarvo::app::NodeRow *currentRow READ currentRow CONSTANT)
    Q_PROPERTY(QString currentHeading READ currentHeading NOTIFY changed)
    Q_PROPERTY(QString otherHeading READ otherHeading NOTIFY changed)
    Q_PROPERTY(QString latencyLabel READ latencyLabel NOTIFY changed)
    // "arrow-up", "arrow-down" or "sort".
    Q_PROPERTY(QString sortIcon READ sortIcon NOTIFY changed)
    Q_PROPERTY(QString sortTooltip READ sortTooltip NOTIFY changed)
    Q_PROPERTY(bool sortEnabled READ sortEnabled NOTIFY changed)
    // One map per chip, in order: value, key, label, selected.
    Q_PROPERTY(QVariantList regions READ regions NOTIFY regionsChanged)
    // The chips only when there is a choice: more than one region, or a region chosen.
    Q_PROPERTY(bool regionChipsShown READ regionChipsShown NOTIFY changed)
    // The heading of the grid with the sort, only over cards.
    Q_PROPERTY(bool otherNodesShown READ otherNodesShown NOTIFY changed)
    // The longest of the nodes' names: the view lays the cards out one a line when it does not fit
    // a half-width card.
    Q_PROPERTY(QString longestNodeName READ longestNodeName NOTIFY changed)
    Q_PROPERTY(QAbstractItemModel *grid READ grid CONSTANT)

public:
    struct Services {
        const ui::LanguageScope *language = nullptr;
        ui::PageNavigator *navigator = nullptr;
        ui::ModalPresenter *modals = nullptr;
        ui::AppNoticeHost *notices = nullptr;
    };

    // Builds the page from the getters at once.
    NodesPage(Services services, NodesPageInputs inputs, QObject *parent = nullptr);

    [[nodiscard]] QString title() const { return t(QStringLiteral("nodes")); }
    [[nodiscard]] QString checkAllText() const;
    [[nodiscard]] bool checkAllEnabled() const { return !_probing && _testable > 0; }
    [[nodiscard]] bool probing() const { return _probing; }
    [[nodiscard]] QString statusText() const;
    [[nodiscard]] QColor statusColor() const;
    [[nodiscard]] QString probeInfoText() const { return t(QStringLiteral("probe_connected_note")); }
    [[nodiscard]] double progress() const;
    [[nodiscard]] bool hasCurrent() const { return _current.has_value(); }
    [[nodiscard]] QString currentKey() const;
    [[nodiscard]] NodeRow *currentRow() const { return _currentRow; }
    [[nodiscard]] QString currentHeading() const { return t(QStringLiteral("current_node")); }
    [[nodiscard]] QString otherHeading() const { return t(QStringLiteral("other_nodes")); }
    [[nodiscard]] QString latencyLabel() const { return t(QStringLiteral("latency")); }
    [[nodiscard]] QString sortIcon() const;
    [[nodiscard]] QString sortTooltip() const;
    [[nodiscard]] bool sortEnabled() const { return !_probing; }
    [[nodiscard]] QVariantList regions() const;
    [[nodiscard]] bool regionChipsShown() const { return _regionValues.size() > 2 || _filter != kAllRegions; }
    [[nodiscard]] bool otherNodesShown() const { return _grid->rowCount() > 0; }
    [[nodiscard]] QString longestNodeName() const { return _longestNodeName; }
    [[nodiscard]] QAbstractItemModel *grid() const { return _grid; }
    [[nodiscard]] NodeGridModel *gridModel() const { return _grid; }
    // The actions sheet while one is open.
    [[nodiscard]] NodeActionsSheet *actionsSheet() const { return _actionsSheet; }

    Q_INVOKABLE void runTest();
    Q_INVOKABLE void showProbeInfo();
    Q_INVOKABLE void toggleSort();
    Q_INVOKABLE void chooseRegion(const QString &value);

    // Opens the actions sheet of the node at `index`, from its card.
    void showNodeActions(int index, bool selected);

signals:
    // The chips changed; apart from `changed` so that a probe result does not rebuild them.
    void regionsChanged();

private:
    // The node's identity across replacements of the shell's list: its control node id, else its
    // profile's identity.
    struct NodeIdentity {
        bool controlId = false;
        QString value;
        bool operator==(const NodeIdentity &) const = default;
    };
    [[nodiscard]] static std::optional<NodeIdentity> _identityOf(const node::NodeInfo &node);
    // The node's position in the shell's list as it is now; none when it has gone.
    [[nodiscard]] std::optional<int> _currentIndexOf(const NodeIdentity &identity) const;

    void _rebuild();
    QCoro::Task<void> _changeSort(node::NodeSort sort);
    QCoro::Task<void> _changeRegionFilter(QString value);
    void _connectFromSheet(const NodeIdentity &identity);
    void _probeFromSheet(const NodeIdentity &identity);
    void _closeSheet();

    Services _services;
    NodesPageInputs _inputs;
    NodeRow *_currentRow;
    NodeGridModel *_grid;
    std::optional<StableNodeOrder> _order;
    QPointer<NodeActionsSheet> _actionsSheet;

    // What the last build read and derived.
    connection::ConnectionState _state = connection::ConnectionState::disconnected;
    bool _probing = false;
    node::NodeSort _sort = node::NodeSort::original;
    QString _filter = kAllRegions;
    std::optional<std::pair<int, node::NodeInfo>> _current;
    int _nodeCount = 0;
    int _testable = 0;
    int _finished = 0;
    int _reachable = 0;
    QStringList _regionValues;
    QString _longestNodeName;
};

} // namespace tarvo::app
