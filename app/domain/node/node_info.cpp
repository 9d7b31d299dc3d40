/*
 * Makes a changed copy of a node, in which most fields keep their old value unless the update
 * gives one.
 */
#include "domain/node/node_info.hpp"

#include <utility>

namespace tarvo::node {

NodeInfo NodeInfo::copyWith(NodeInfoUpdate update) const {
    NodeInfo copy = *this;
    // With clearProbe set and no new latency, this assigns the absent value and so removes the old
    // measurement.
    if (update.latency || update.clearProbe) copy.latency = update.latency;
    if (update.stability) copy.stability = std::move(*update.stability);
    if (update.score) copy.score = *update.score;
    if (update.available) copy.available = *update.available;
    // Assigned without a test, so an earlier error does not carry over unless the update repeats
    // it.
    copy.probeError = std::move(update.probeError);
    if (update.profile) copy.profile = std::move(update.profile);
    if (update.exitCountryCode) copy.exitCountryCode = std::move(update.exitCountryCode);
    if (update.probeSuccessCount) copy.probeSuccessCount = *update.probeSuccessCount;
    if (update.probeAttemptCount) copy.probeAttemptCount = *update.probeAttemptCount;
    if (update.probeJitterMs || update.clearProbe) copy.probeJitterMs = update.probeJitterMs;
    return copy;
}

} // namespace tarvo::node
