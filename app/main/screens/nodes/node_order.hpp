#pragma once

#include "domain/node/node_info.hpp"
#include "domain/node/node_sort.hpp"

#include <QString>

#include <optional>
#include <vector>

namespace tarvo::app {

// The region filter that lets every node pass.
inline const QString kAllRegions = QStringLiteral("_all");

// A node of the list by its position in the shell's list, with the node now at that position.
struct NodeEntry {
    int index = 0;
    const node::NodeInfo *node = nullptr;
};

// The order of the other-nodes grid as last computed, with what it was computed for. Latency
// results and other changes of a node's data keep it, so cards keep their places while a test
// runs; a change of sort, filter, selection or of the eligible nodes replaces it.
struct StableNodeOrder {
    std::vector<int> indexes;
    node::NodeSort sort = node::NodeSort::original;
    QString filter;
    int selectedIndex = -1;
};

// Orders `entries` in place: `original` by index; the latency sorts by latency where a node is
// available (a latency of a node that is not available is ignored), nodes without a latency last
// in both directions, ties and keyless nodes by index.
void sortEntries(std::vector<NodeEntry> &entries, node::NodeSort sort);

// The entries of the other-nodes grid: every node but the selected one that passes the filter, in
// the cached order when it still fits, otherwise ordered afresh (and the cache replaced).
[[nodiscard]] std::vector<NodeEntry> stableEntries(const std::vector<node::NodeInfo> &nodes, node::NodeSort sort,
                                                   const QString &filter, int selectedIndex,
                                                   std::optional<StableNodeOrder> &cache);

// Whether a node passes a region filter: "_all" passes every node, a code the nodes with exactly
// that exit country code.
[[nodiscard]] bool passesRegionFilter(const node::NodeInfo &node, const QString &filter);

} // namespace tarvo::app
