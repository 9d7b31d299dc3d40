/*
 * Derives the text, colours and trailing mark of one node's card from its inputs. setInputs
 * replaces the inputs whole and emits the one signal the properties share; the getters compute
 * from them at each read, so nothing derived can go stale.
 */
#include "main/screens/nodes/node_row.hpp"

#include "main/screens/nodes/node_probe_style.hpp"

#include "base/async/spawn.hpp"

namespace tarvo::app {

NodeRow::NodeRow(const ui::LanguageScope *language, QObject *parent) : ui::ScreenController(language, parent) {}

void NodeRow::setInputs(NodeRowInputs inputs) {
    _inputs = std::move(inputs);
    emit changed();
}

QString NodeRow::probeText() const { return probeLabel(_inputs.node, text()); }

QColor NodeRow::probeColor() const {
    // The qualification is needed: inside the class the member of the same name hides the free
    // function.
    return app::probeColor(_inputs.node, _inputs.selected, _inputs.colorLatency);
}

// showChevron wins over connected, and connected over selected: a node both selected and connected
// gets the check circle.
QString NodeRow::trailingIcon() const {
    if (_inputs.showChevron) {
        return QStringLiteral("chevron");
    }
    if (_inputs.connected) {
        return QStringLiteral("check-circle");
    }
    return _inputs.selected ? QStringLiteral("radio") : QStringLiteral("chevron");
}

QColor NodeRow::trailingColor() const {
    const QString icon = trailingIcon();
    if (icon == QLatin1String("check-circle")) {
        return QColor(0x65E8B7);
    }
    return QColor(icon == QLatin1String("radio") ? 0x83D7FF : 0x91A1C6);
}

NodeRow::Shown NodeRow::shown() const {
    // The values are matched to the fields of Shown by position, so both orders must change
    // together.
    return {name(), countryCode(), probeText(), probeColor(), testing(), trailingIcon(), trailingColor(), tappable()};
}

void NodeRow::tap() {
    if (_inputs.onTap) {
        async::invokeReportingErrors(_inputs.onTap);
    }
}

} // namespace tarvo::app
