#pragma once

#include "ui/screen_controller.hpp"

#include "domain/node/node_info.hpp"

#include <QColor>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace tarvo::app {

// What the actions sheet of one node shows: the values of the moment it was opened.
struct NodeActionsSheetInputs {
    node::NodeInfo node;
    // Opened from the current node's card.
    bool selected = false;
    // Selected, and the connection is up.
    bool active = false;
    bool connected = false;
    bool connecting = false;
    // None disables its button.
    std::function<void()> onProbe;
    std::function<void()> onConnect;
};

// The display text of a node's test state, legacy stored values included; an unknown text comes
// back unchanged.
[[nodiscard]] QString stabilityText(const QString &stability, const ui::AppTextContext &text);

// The bottom sheet of one node: flag, name and status word, the detail lines (exit region,
// latency, test state, protocol), the probe note while connected, the last probe error, and the
// buttons that test the node and connect or switch to it. It does not follow later changes.
class NodeActionsSheet : public ui::ScreenController {
    Q_OBJECT
    QML_NAMED_ELEMENT(NodeActionsSheetController)
    QML_UNCREATABLE("Opened by the node list.")
    Q_CLASSINFO("view", "qrc:/qt/qml/Tarvo/Screens/NodeActionsSheet.qml")
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QString countryCode READ countryCode CONSTANT)
    Q_PROPERTY(QString statusWord READ statusWord NOTIFY changed)
    Q_PROPERTY(QColor statusColor READ statusColor CONSTANT)
    // One map per detail line, in order: key, label, value.
    Q_PROPERTY(QVariantList details READ details NOTIFY changed)
    // "" when not shown.
    Q_PROPERTY(QString probeNote READ probeNote NOTIFY changed)
    Q_PROPERTY(QString probeError READ probeError NOTIFY changed)
    Q_PROPERTY(QString probeLabel READ probeLabel NOTIFY changed)
    Q_PROPERTY(bool probeEnabled READ probeEnabled CONSTANT)
    Q_PROPERTY(QString connectLabel READ connectLabel NOTIFY changed)
    // "check" when the node is in use, else "power".
    Q_PROPERTY(QString connectIcon READ connectIcon CONSTANT)
    Q_PROPERTY(bool connectEnabled READ connectEnabled CONSTANT)

public:
    NodeActionsSheet(const ui::LanguageScope *language, NodeActionsSheetInputs inputs, QObject *parent = nullptr);

    [[nodiscard]] QString name() const { return _inputs.node.name; }
    [[nodiscard]] QString countryCode() const { return _inputs.node.exitCountryCode.value_or(QString()); }
    [[nodiscard]] QString statusWord() const;
    [[nodiscard]] QColor statusColor() const;
    [[nodiscard]] QVariantList details() const;
    [[nodiscard]] QString probeNote() const;
    [[nodiscard]] QString probeError() const;
    [[nodiscard]] QString probeLabel() const { return t(QStringLiteral("probe")); }
    [[nodiscard]] bool probeEnabled() const { return static_cast<bool>(_inputs.onProbe); }
    [[nodiscard]] QString connectLabel() const;
    [[nodiscard]] QString connectIcon() const;
    [[nodiscard]] bool connectEnabled() const { return static_cast<bool>(_inputs.onConnect); }

    Q_INVOKABLE void probe();
    Q_INVOKABLE void connectNode();

private:
    [[nodiscard]] QString _protocolLine() const;

    NodeActionsSheetInputs _inputs;
};

} // namespace tarvo::app
