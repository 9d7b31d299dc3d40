/*
 * Turns directory entries and node profiles into the cards the shell lists, and probe figures into
 * a score. A directory card starts without figures, while a profile card takes over the stored
 * ones and rates them with the same probeScore that fresh results go through. The functions share
 * no state.
 */
#include "main/shell/node_cards.hpp"

#include <algorithm>
#include <array>

namespace tarvo::app {

int probeScore(const probe::NodeProbeResult &result) {
    if (!result.available || result.successCount == 0) {
        return 0;
    }
    // With no latency measured, 1000 / 4 takes off 250 points, so such a node ends at the lowest
    // score, 1.
    const long long latency = result.latencyMs.value_or(1000);
    const long long missed = std::clamp(result.attemptCount - result.successCount, 0, 3);
    const long long jitter = result.jitterMs.value_or(0);
    // With 120 ms latency, 4 of 5 samples and 12 ms jitter this gives 100 - 30 - 18 - 2 = 50. The
    // lower bound of 1 keeps a slow but reachable node apart from the 0 of an unavailable one.
    return static_cast<int>(std::clamp(100 - latency / 4 - 18 * missed - jitter / 5, 1LL, 99LL));
}

// The card gets no profile, so the probes pass it over; the address field shows the protocol
// instead of a host and port.
node::NodeInfo directoryCard(const control::ControlNodeSummary &entry) {
    node::NodeInfo card;
    card.name = entry.name;
    card.address = entry.protocol.toUpper();
    card.stability = QStringLiteral("pending");
    card.score = 0;
    card.accentColor = QColor::fromRgba(0xFF83D7FF);
    card.available = false;
    card.exitCountryCode = entry.countryCode;
    card.controlNodeId = entry.id;
    return card;
}

node::NodeInfo nodeCardFromProfile(const node::NodeProfile &profile, int index, std::optional<QString> controlNodeId,
                                   std::optional<QString> name) {
    static constexpr std::array<QRgb, 4> kPalette{0xFF72D8FF, 0xFFA99CFF, 0xFF67E5BA, 0xFFFFB977};
    const int successes = profile.probeSuccessCount();
    const int attempts = profile.probeAttemptCount();
    node::NodeInfo card;
    card.name = name.value_or(profile.name());
    card.address = QStringLiteral("%1:%2").arg(profile.host()).arg(profile.port());
    card.latency = profile.probeLatencyMs();
    card.stability = attempts == 0 ? QStringLiteral("pending")
                     : successes < 1 ? QStringLiteral("unavailable")
                                     : QStringLiteral("available");
    card.available = successes > 0;
    card.score = probeScore({.available = card.available,
                             .latencyMs = profile.probeLatencyMs(),
                             .successCount = successes,
                             .attemptCount = attempts,
                             .jitterMs = profile.probeJitterMs(),
                             .error = std::nullopt});
    // Colours repeat every four positions: index 5 takes entry 1. A negative index counts as 0,
    // since the cast would otherwise turn it into a huge number.
    card.accentColor = QColor::fromRgba(kPalette[static_cast<std::size_t>(std::max(index, 0)) % kPalette.size()]);
    card.profile = profile;
    card.exitCountryCode = profile.exitCountryCode();
    card.probeSuccessCount = successes;
    card.probeAttemptCount = attempts;
    card.probeJitterMs = profile.probeJitterMs();
    card.controlNodeId = std::move(controlNodeId);
    return card;
}

} // namespace tarvo::app
