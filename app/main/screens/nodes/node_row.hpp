#pragma once

#include "ui/screen_controller.hpp"

#include "domain/node/node_info.hpp"

#include <QColor>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace tarvo::app {

// What the card of one node is built with.
struct NodeRowInputs {
    node::NodeInfo node;
    bool selected = false;
    // The node is the selected one and the connection is up.
    bool connected = false;
    // None: the card does not react to presses.
    std::function<void()> onTap;
    bool showChevron = false;
    bool colorLatency = false;
};

// The card of one node: flag, name, the probe line in its colour, and a trailing mark.
class NodeRow : public ui::ScreenController {
    Q_OBJECT
    QML_NAMED_ELEMENT(NodeRowController)
    QML_UNCREATABLE("Made by the screens that show nodes.")
    Q_PROPERTY(QString name READ name NOTIFY changed)
    Q_PROPERTY(QString countryCode READ countryCode NOTIFY changed)
    Q_PROPERTY(QString probeText READ probeText NOTIFY changed)
    Q_PROPERTY(QColor probeColor READ probeColor NOTIFY changed)
    Q_PROPERTY(bool testing READ testing NOTIFY changed)
    Q_PROPERTY(QString trailingIcon READ trailingIcon NOTIFY changed)
    Q_PROPERTY(QColor trailingColor READ trailingColor NOTIFY changed)
    Q_PROPERTY(bool tappable READ tappable NOTIFY changed)

public:
    // Everything the card draws: what decides whether its delegate is repainted.
    struct Shown {
        QString name;
        QString countryCode;
        QString probeText;
        QColor probeColor;
        bool testing = false;
        QString trailingIcon;
        QColor trailingColor;
        bool tappable = false;

        bool operator==(const Shown &) const = default;
    };

    explicit NodeRow(const ui::LanguageScope *language, QObject *parent = nullptr);

    void setInputs(NodeRowInputs inputs);

    [[nodiscard]] QString name() const { return _inputs.node.name; }
    // "" when the node has no exit country.
    [[nodiscard]] QString countryCode() const { return _inputs.node.exitCountryCode.value_or(QString()); }
    [[nodiscard]] QString probeText() const;
    [[nodiscard]] QColor probeColor() const;
    [[nodiscard]] bool testing() const { return _inputs.node.stability == QLatin1String("testing"); }
    // The trailing mark: "chevron", "check-circle" or "radio".
    [[nodiscard]] QString trailingIcon() const;
    [[nodiscard]] QColor trailingColor() const;
    [[nodiscard]] bool tappable() const { return static_cast<bool>(_inputs.onTap); }
    [[nodiscard]] Shown shown() const;

    Q_INVOKABLE void tap();

private:
    NodeRowInputs _inputs;
};

} // namespace tarvo::app
