#pragma once

#include "domain/control/lease_models.hpp"
#include "domain/node/node_info.hpp"
#include "domain/node/node_profile.hpp"
#include "services/probe/node_probe_result.hpp"

#include <QString>

#include <optional>

namespace tarvo::app {

// 0 when the probe found the node unavailable; else 100 less a quarter of the latency (1000 ms
// when none), 18 per missed sample (at most 3) and a fifth of the jitter, kept within 1 … 99.
[[nodiscard]] int probeScore(const probe::NodeProbeResult &result);

// The card of a directory entry whose connection is not known.
[[nodiscard]] node::NodeInfo directoryCard(const control::ControlNodeSummary &entry);

// The card of a profile at position `index` of the new list, with its stored probe figures.
[[nodiscard]] node::NodeInfo nodeCardFromProfile(const node::NodeProfile &profile, int index,
                                                 std::optional<QString> controlNodeId,
                                                 std::optional<QString> name = std::nullopt);

} // namespace tarvo::app
