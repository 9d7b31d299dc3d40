/*
 * Builds the texts, colours and detail lines of one node's sheet from the inputs handed over at
 * construction, and forwards its two buttons to the callbacks in them. Nothing here reassigns
 * `_inputs`, so the answers vary only with the interface language. Stored values such as the test
 * state and the probe error are turned into display text on reading, and the node's own data stay
 * as they were.
 */
#include "main/screens/nodes/node_actions_sheet.hpp"

#include "base/async/spawn.hpp"
#include "services/connection/sing_box_config_builder.hpp"
#include "services/probe/node_probe_result.hpp"
#include "ui/exit_region.hpp"

#include <QStringList>

namespace tarvo::app {

// The comparison is exact and case-sensitive: "available" and "可用" give the same translated text,
// while "Available" comes back as it is.
QString stabilityText(const QString &stability, const ui::AppTextContext &text) {
    if (stability == QLatin1String("available") || stability == QStringLiteral("可用")) {
        return text.t(QStringLiteral("available"));
    }
    if (stability == QLatin1String("unavailable") || stability == QStringLiteral("不可用")) {
        return text.t(QStringLiteral("unavailable"));
    }
    if (stability == QLatin1String("queued")) {
        return text.t(QStringLiteral("probe_queued"));
    }
    if (stability == QLatin1String("testing")) {
        return text.t(QStringLiteral("probe_testing"));
    }
    if (stability == QLatin1String("pending") || stability == QStringLiteral("待测试") ||
        stability == QStringLiteral("待测速")) {
        return text.t(QStringLiteral("pending"));
    }
    return stability;
}

NodeActionsSheet::NodeActionsSheet(const ui::LanguageScope *language, NodeActionsSheetInputs inputs, QObject *parent)
    : ui::ScreenController(language, parent), _inputs(std::move(inputs)) {}

// The first flag that holds wins, so a node that is both selected and active reads as connected.
QString NodeActionsSheet::statusWord() const {
    if (_inputs.active) {
        return t(QStringLiteral("node_connected"));
    }
    if (_inputs.connecting) {
        return t(QStringLiteral("node_connecting"));
    }
    return t(_inputs.selected ? QStringLiteral("node_selected") : QStringLiteral("node_connectable"));
}

// Being selected has no colour of its own: such a node gets the same one as a node that is merely
// connectable.
QColor NodeActionsSheet::statusColor() const {
    if (_inputs.active) {
        return QColor(0x65E8B7);
    }
    return QColor(_inputs.connecting ? 0x83D7FF : 0x91A1C6);
}

// With a profile the three parts are joined in upper case: "vless", "tcp" and "tls" give "VLESS ·
// TCP · TLS". An empty part still keeps its separator.
QString NodeActionsSheet::_protocolLine() const {
    if (_inputs.node.profile) {
        const node::NodeConnection &connection = _inputs.node.profile->connection();
        return QStringList{connection.protocol.toUpper(), connection.transport.toUpper(), connection.security.toUpper()}
            .join(QStringLiteral(" · "));
    }
    // Without a profile there is no protocol to name: a node with a control id shows its address
    // instead, any other the hint to update the subscription.
    if (_inputs.node.controlNodeId) {
        return _inputs.node.address;
    }
    return t(QStringLiteral("update_subscription_hint"));
}

QVariantList NodeActionsSheet::details() const {
    const node::NodeInfo &node = _inputs.node;
    const QString region =
        node.exitCountryCode ? connection::ExitRegion::label(languageScope(), node.exitCountryCode) : QStringLiteral("—");
    // A latency of 85 reads "85 ms"; a missing one gets a text, so the line is never blank for
    // lack of a test.
    const QString latency = node.latency ? QStringLiteral("%1 ms").arg(*node.latency) : t(QStringLiteral("not_checked"));
    const std::pair<const char *, QString> lines[] = {
        {"exit_region", region},
        {"latency", latency},
        {"status", stabilityText(node.stability, text())},
        {"protocol", _protocolLine()},
    };
    QVariantList details;
    for (const auto &[key, value] : lines) {
        // One name serves two purposes: "exit_region" becomes the key "exit-region" for the view,
        // while the label lookup needs the underscore form.
        details.append(QVariantMap{{QStringLiteral("key"), QString::fromLatin1(key).replace(QLatin1Char('_'), QLatin1Char('-'))},
                                   {QStringLiteral("label"), t(QString::fromLatin1(key))},
                                   {QStringLiteral("value"), value}});
    }
    return details;
}

QString NodeActionsSheet::probeNote() const { return _inputs.connected ? t(QStringLiteral("probe_note")) : QString(); }

QString NodeActionsSheet::probeError() const {
    if (!_inputs.node.probeError) {
        return {};
    }
    // The recorded value stays as the probe gave it (records and logs); the user reads a text of
    // the table in their language, a general one for a value nobody foresaw.
    const QString &error = *_inputs.node.probeError;
    // These values must match in full; the first match decides which text is shown.
    const std::pair<const QString &, const char *> known[] = {
        {probe::probe_errors::failed, "probe_failed"},
        {probe::probe_errors::timeout, "probe_timeout"},
        {probe::probe_errors::noPhysicalInterface, "probe_error_no_physical_interface"},
        {probe::probe_errors::nodeConfigRefused, "probe_error_node_config_refused"},
        {probe::probe_errors::coreStartFailed, "probe_error_core_start_failed"},
    };
    for (const auto &[value, key] : known) {
        if (error == value) {
            return t(QString::fromLatin1(key));
        }
    }
    // Compared by prefix, unlike the table above, so a value that carries further detail after the
    // known beginning still matches.
    if (error.startsWith(connection::config_errors::unsupportedTransport) ||
        error.startsWith(connection::config_errors::unsupportedSecurity)) {
        return t(QStringLiteral("probe_error_unsupported_node"));
    }
    return t(QStringLiteral("probe_error_other"));
}

// Follows the order of `statusWord`. For an idle node the label tells connecting to the selected
// node from switching to another one.
QString NodeActionsSheet::connectLabel() const {
    if (_inputs.active) {
        return t(QStringLiteral("node_connected"));
    }
    if (_inputs.connecting) {
        return t(QStringLiteral("node_connecting"));
    }
    return t(_inputs.selected ? QStringLiteral("connect_node") : QStringLiteral("switch_connect"));
}

QString NodeActionsSheet::connectIcon() const { return _inputs.active ? QStringLiteral("check") : QStringLiteral("power"); }

// `probeEnabled` tells the view when there is no callback; the check here covers a call that comes
// anyway, as an empty `std::function` throws.
void NodeActionsSheet::probe() {
    if (_inputs.onProbe) {
        async::invokeReportingErrors(_inputs.onProbe);
    }
}

void NodeActionsSheet::connectNode() {
    if (_inputs.onConnect) {
        async::invokeReportingErrors(_inputs.onConnect);
    }
}

} // namespace tarvo::app
