/*
 * Chooses which nodes go into the grid and in what order, keeping the earlier order while it still
 * fits. stableEntries marks the eligible nodes, checks the cache its caller owns against them, and
 * then either replays the cached positions or sorts afresh with sortEntries and stores the result.
 * The entries point into the caller's node vector, so they hold only as long as that vector lives
 * unchanged.
 */
#include "main/screens/nodes/node_order.hpp"

#include <algorithm>

namespace tarvo::app {

namespace {

std::optional<int> latencyKey(const node::NodeInfo &node) {
    return node.available ? node.latency : std::nullopt;
}

} // namespace

bool passesRegionFilter(const node::NodeInfo &node, const QString &filter) {
    return filter == kAllRegions || (node.exitCountryCode && *node.exitCountryCode == filter);
}

void sortEntries(std::vector<NodeEntry> &entries, node::NodeSort sort) {
    if (sort == node::NodeSort::original) {
        std::sort(entries.begin(), entries.end(), [](const NodeEntry &a, const NodeEntry &b) { return a.index < b.index; });
        return;
    }
    const bool ascending = sort == node::NodeSort::latencyAscending;
    std::sort(entries.begin(), entries.end(), [ascending](const NodeEntry &a, const NodeEntry &b) {
        const std::optional<int> left = latencyKey(*a.node);
        const std::optional<int> right = latencyKey(*b.node);
        // Exactly one side has a latency, and it goes first in either direction. Latencies 80,
        // none and 40 at positions 0, 1 and 2 give 2, 0, 1 ascending and 0, 2, 1 descending.
        if (left.has_value() != right.has_value()) {
            return left.has_value();
        }
        if (left && *left != *right) {
            return ascending ? *left < *right : *left > *right;
        }
        // std::sort is not stable; the index makes the order of equal nodes definite.
        return a.index < b.index;
    });
}

std::vector<NodeEntry> stableEntries(const std::vector<node::NodeInfo> &nodes, node::NodeSort sort,
                                     const QString &filter, int selectedIndex, std::optional<StableNodeOrder> &cache) {
    const int count = static_cast<int>(nodes.size());
    std::vector<char> eligible(nodes.size(), 0);
    int eligibleCount = 0;
    for (int index = 0; index < count; ++index) {
        if (index != selectedIndex && passesRegionFilter(nodes[static_cast<std::size_t>(index)], filter)) {
            eligible[static_cast<std::size_t>(index)] = 1;
            ++eligibleCount;
        }
    }
    // Cached positions are distinct, so an equal count with each one eligible means the same set.
    // With {2, 0} cached, eligible {0, 1} has the right count but fails at 2. The range test must
    // precede the lookup, as the list may have shrunk.
    const bool fits = cache && cache->sort == sort && cache->filter == filter &&
                      cache->selectedIndex == selectedIndex &&
                      static_cast<int>(cache->indexes.size()) == eligibleCount &&
                      std::all_of(cache->indexes.begin(), cache->indexes.end(), [&](int index) {
                          return index >= 0 && index < count && eligible[static_cast<std::size_t>(index)] != 0;
                      });
    if (!fits) {
        std::vector<NodeEntry> fresh;
        fresh.reserve(static_cast<std::size_t>(eligibleCount));
        for (int index = 0; index < count; ++index) {
            if (eligible[static_cast<std::size_t>(index)] != 0) {
                fresh.push_back({index, &nodes[static_cast<std::size_t>(index)]});
            }
        }
        sortEntries(fresh, sort);
        StableNodeOrder order{{}, sort, filter, selectedIndex};
        order.indexes.reserve(fresh.size());
        for (const NodeEntry &entry : fresh) {
            order.indexes.push_back(entry.index);
        }
        cache = std::move(order);
        return fresh;
    }
    std::vector<NodeEntry> entries;
    entries.reserve(cache->indexes.size());
    for (const int index : cache->indexes) {
        // The position is old but the node is today's, so new data shows without moving the card.
        entries.push_back({index, &nodes[static_cast<std::size_t>(index)]});
    }
    return entries;
}

} // namespace tarvo::app
