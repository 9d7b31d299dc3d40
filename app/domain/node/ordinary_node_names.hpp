#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tarvo::node {

// One node as the display names see it: its exit country and the control server's node id.
struct OrdinaryNameSource {
    std::optional<QString> countryCode;
    QString id;
};

// Localised display names, one per node in the same order: the country name, numbered within its
// country by ascending node id when the country has several nodes, or "Other node" for unknown
// countries. `language` is a member name or code ("chinese"/"zh", "russian"/"ru"; else English).
[[nodiscard]] QStringList ordinaryNodeNames(const std::vector<OrdinaryNameSource> &nodes,
                                            const QString &language);

} // namespace tarvo::node
