/*
 * Maps a node's probe state and latency to the text and colour of its probe line. Both probeLabel
 * and probeColor look at the stability first and fall back to the latency, which latencyColor
 * turns into a colour by blending within one of three bands.
 */
#include "main/screens/nodes/node_probe_style.hpp"

#include <algorithm>
#include <cmath>

namespace tarvo::app {
namespace {

QColor mix(QRgb from, QRgb to, double fraction) {
    // Clamping gives latencies outside a band's span its end colour: 40 ms would be -0.3 and
    // becomes 0, 1500 ms becomes 1.
    const double t = std::clamp(fraction, 0.0, 1.0);
    const auto channel = [t](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * t)); };
    return {channel(qRed(from), qRed(to)), channel(qGreen(from), qGreen(to)), channel(qBlue(from), qBlue(to))};
}

} // namespace

QColor latencyColor(int latencyMs) {
    const double l = latencyMs;
    if (latencyMs <= 300) {
        // 200 ms gives 0.5: red 101 to 143 becomes 122, green 232 to 211 becomes 222, blue 183 to
        // 106 becomes 145.
        return mix(0x65E8B7, 0x8FD36A, (l - 100.0) / 200.0);
    }
    if (latencyMs <= 600) {
        return mix(0xF1D45C, 0xFFB547, (l - 301.0) / 299.0);
    }
    return mix(0xFF8A70, 0xFF5265, (l - 601.0) / 399.0);
}

QString probeLabel(const node::NodeInfo &node, const ui::AppTextContext &text) {
    // The stability is tested before the latency, so a node tested again shows its state and not
    // the earlier number.
    if (node.stability == QLatin1String("queued")) {
        return text.t(QStringLiteral("probe_queued"));
    }
    if (node.stability == QLatin1String("testing")) {
        return text.t(QStringLiteral("probe_testing"));
    }
    if (node.stability == QLatin1String("unavailable")) {
        return text.t(QStringLiteral("probe_failed_short"));
    }
    if (node.latency) {
        return QStringLiteral("%1 ms").arg(*node.latency);
    }
    return text.t(QStringLiteral("pending"));
}

QColor probeColor(const node::NodeInfo &node, bool selected, bool colorLatency) {
    if (node.stability == QLatin1String("testing")) {
        return QColor(0x83D7FF);
    }
    if (node.stability == QLatin1String("unavailable")) {
        return QColor(0xFF7B8B);
    }
    if (node.stability == QLatin1String("queued")) {
        return QColor(0x91A1C6);
    }
    if (colorLatency && node.available && node.latency) {
        return latencyColor(*node.latency);
    }
    return QColor(selected ? 0x83D7FF : 0xF2F6FF);
}

} // namespace tarvo::app
