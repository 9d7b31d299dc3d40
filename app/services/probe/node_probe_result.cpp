/*
 * Builds probe results in which a latency goes with success and an error text with failure, never
 * both.
 */
#include "services/probe/node_probe_result.hpp"

#include <algorithm>
#include <utility>

namespace tarvo::probe {

NodeProbeResult NodeProbeResult::realDelay(int firstSampleMs, int secondSampleMs) {
    // The order does not matter: 95 and 80 give latency 80 and jitter 15.
    const auto [smaller, larger] = std::minmax(firstSampleMs, secondSampleMs);
    return {true, smaller, realDelayAttempts, realDelayAttempts, larger - smaller, std::nullopt};
}

NodeProbeResult NodeProbeResult::tcpConnect(int connectMs) {
    return {true, connectMs, 1, 1, std::nullopt, std::nullopt};
}

NodeProbeResult NodeProbeResult::failed(int attempts, QString error) {
    return {false, std::nullopt, 0, attempts, std::nullopt, std::move(error)};
}

} // namespace tarvo::probe
