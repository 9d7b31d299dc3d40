#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tarvo::connection {

// A permitted node as the recovery order sees it.
struct RecoveryCandidate {
    std::optional<QString> country;
    QString id;
};

// The node ids to try when `nodeId` must be (re)started: empty when `nodeId` is not among the
// candidates; else `nodeId`, followed by the first other candidate in `exitCountryCode`'s country
// when that code (trimmed, upper-cased) has two characters.
[[nodiscard]] QStringList recoveryCandidates(const QString &nodeId,
                                             const std::optional<QString> &exitCountryCode,
                                             const std::vector<RecoveryCandidate> &candidates);

} // namespace tarvo::connection
