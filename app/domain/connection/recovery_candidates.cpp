/*
 * Puts the node itself first and adds at most one substitute, so the result holds zero, one or two
 * ids. Nothing outside the candidate list gets into it.
 */
#include "domain/connection/recovery_candidates.hpp"

#include <algorithm>

namespace tarvo::connection {

QStringList recoveryCandidates(const QString &nodeId, const std::optional<QString> &exitCountryCode,
                               const std::vector<RecoveryCandidate> &candidates) {
    const bool permitted = std::any_of(candidates.begin(), candidates.end(),
                                       [&nodeId](const RecoveryCandidate &c) { return c.id == nodeId; });
    if (!permitted) {
        return {};
    }
    QStringList result{nodeId};
    // A missing code becomes an empty string and fails the length test below. " de " becomes "DE".
    const QString country = exitCountryCode.value_or(QString()).trimmed().toUpper();
    if (country.size() != 2) {
        return result;
    }
    // The first match wins, so candidate order decides the substitute.
    const auto alternative = std::find_if(candidates.begin(), candidates.end(), [&](const RecoveryCandidate &c) {
        return c.id != nodeId && c.country && c.country->toUpper() == country;
    });
    if (alternative != candidates.end()) {
        result.append(alternative->id);
    }
    return result;
}

} // namespace tarvo::connection
