#pragma once

#include "domain/node/node_info.hpp"
#include "ui/app_text_context.hpp"

#include <QColor>
#include <QString>

namespace tarvo::app {

// The colour of a latency in whole milliseconds: green up to 100 ms turning yellow-green at 300,
// yellow to orange up to 600, then coral to red at 1000 and above. Each band interpolates channel
// by channel in floating point; each channel is rounded to the nearest integer, halves away from
// zero.
[[nodiscard]] QColor latencyColor(int latencyMs);

// The probe line of a node card: its text and colour.
[[nodiscard]] QString probeLabel(const node::NodeInfo &node, const ui::AppTextContext &text);
[[nodiscard]] QColor probeColor(const node::NodeInfo &node, bool selected, bool colorLatency);

} // namespace tarvo::app
