#pragma once

#include <QString>

namespace tarvo::node {

// Order of the full node list; stored by member name.
enum class NodeSort {
    original, // as received (default)
    latencyAscending,
    latencyDescending,
};

[[nodiscard]] QString nodeSortName(NodeSort sort);
// The member of a stored name; an unknown name gives `original`.
[[nodiscard]] NodeSort nodeSortFromName(const QString &name);

} // namespace tarvo::node
