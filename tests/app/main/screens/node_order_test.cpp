// The order of the other-nodes grid: the latency sorts, and when the cached order is kept.

#include "main/screens/nodes/node_order.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tarvo::app {
namespace {

using node::NodeSort;

node::NodeInfo probed(bool available, std::optional<int> latency, const char *country = "JP") {
    node::NodeInfo node;
    node.available = available;
    node.latency = latency;
    node.stability = available ? QStringLiteral("available") : QStringLiteral("unavailable");
    node.exitCountryCode = QString::fromLatin1(country);
    return node;
}

std::vector<int> indexesOf(const std::vector<NodeEntry> &entries) {
    std::vector<int> indexes;
    for (const NodeEntry &entry : entries) {
        indexes.push_back(entry.index);
    }
    return indexes;
}

std::vector<node::NodeInfo> workedNodes() {
    return {probed(true, 120), probed(false, 80), probed(true, 60), probed(true, 120), probed(false, std::nullopt)};
}

TEST(NodeOrderTest, LatencyCountsOnlyForAvailableNodesAndTiesGoByIndex) {
    const std::pair<NodeSort, std::vector<int>> cases[] = {
        {NodeSort::latencyAscending, {2, 0, 3, 1, 4}},
        {NodeSort::latencyDescending, {0, 3, 2, 1, 4}},
        {NodeSort::original, {0, 1, 2, 3, 4}},
    };
    const std::vector<node::NodeInfo> nodes = workedNodes();
    for (const auto &[sort, expected] : cases) {
        std::optional<StableNodeOrder> cache;
        EXPECT_EQ(indexesOf(stableEntries(nodes, sort, kAllRegions, 7, cache)), expected) << nodeSortName(sort).toStdString();
        // The result does not depend on the order the entries come in.
        std::vector<NodeEntry> reversed;
        for (int index = 4; index >= 0; --index) {
            reversed.push_back({index, &nodes[static_cast<std::size_t>(index)]});
        }
        sortEntries(reversed, sort);
        EXPECT_EQ(indexesOf(reversed), expected) << nodeSortName(sort).toStdString();
    }
}

TEST(NodeOrderTest, TheFilterAndTheSelectedNodeNarrowTheGrid) {
    std::vector<node::NodeInfo> nodes = workedNodes();
    nodes[1].exitCountryCode = QStringLiteral("DE");
    nodes[3].exitCountryCode = QStringLiteral("de"); // codes compare exactly
    nodes[4].exitCountryCode.reset();                // a node without a code passes only "_all"
    const std::tuple<QString, int, std::vector<int>> cases[] = {
        {kAllRegions, 2, {0, 1, 3, 4}},
        {QStringLiteral("DE"), -1, {1}},
        {QStringLiteral("JP"), 0, {2}},
        {QStringLiteral("FR"), 0, {}},
    };
    for (const auto &[filter, selected, expected] : cases) {
        std::optional<StableNodeOrder> cache;
        EXPECT_EQ(indexesOf(stableEntries(nodes, NodeSort::original, filter, selected, cache)), expected)
            << filter.toStdString();
    }
}

// Each case changes something after the first order was computed (by ascending latency, with node 4
// untested); `kept` says whether the grid keeps the cached order.
TEST(NodeOrderTest, OnlySortFilterSelectionMembershipOrANewPageOrderAfresh) {
    struct Inputs {
        std::vector<node::NodeInfo> nodes = workedNodes();
        NodeSort sort = NodeSort::latencyAscending;
        QString filter = kAllRegions;
        int selected = -1;
    };
    struct Case {
        const char *change;
        std::function<void(Inputs &, std::optional<StableNodeOrder> &)> apply;
        bool kept;
    };
    const Case cases[] = {
        {"a probe result", [](Inputs &in, auto &) { in.nodes[4] = probed(true, 10); }, true},
        {"a failed probe", [](Inputs &in, auto &) { in.nodes[2] = probed(false, std::nullopt); }, true},
        {"a stability text", [](Inputs &in, auto &) { in.nodes[0].stability = QStringLiteral("testing"); }, true},
        {"the sort", [](Inputs &in, auto &) { in.sort = NodeSort::latencyDescending; }, false},
        {"the filter", [](Inputs &in, auto &) { in.filter = QStringLiteral("JP"); }, false},
        {"the selection", [](Inputs &in, auto &) { in.selected = 2; }, false},
        // The eligible nodes stay the same; the selection still orders afresh.
        {"a selection outside the list", [](Inputs &in, auto &) { in.selected = 9; }, false},
        {"a node joining", [](Inputs &in, auto &) { in.nodes.push_back(probed(true, 5)); }, false},
        {"a node leaving", [](Inputs &in, auto &) { in.nodes.pop_back(); }, false},
        {"a page opened anew", [](Inputs &, auto &cache) { cache.reset(); }, false},
    };
    for (const Case &c : cases) {
        Inputs in;
        std::optional<StableNodeOrder> cache;
        const std::vector<int> first = indexesOf(stableEntries(in.nodes, in.sort, in.filter, in.selected, cache));
        ASSERT_EQ(first, (std::vector<int>{2, 0, 3, 1, 4}));
        // Latencies arrive: the fresh order would differ from the first in every kept case.
        in.nodes[1] = probed(true, 1);
        c.apply(in, cache);
        const std::vector<NodeEntry> shown = stableEntries(in.nodes, in.sort, in.filter, in.selected, cache);
        std::optional<StableNodeOrder> none;
        const std::vector<int> fresh = indexesOf(stableEntries(in.nodes, in.sort, in.filter, in.selected, none));
        if (c.kept) {
            EXPECT_EQ(indexesOf(shown), first) << c.change;
            EXPECT_NE(fresh, first) << c.change;
            // The kept order shows the nodes as they are now.
            for (const NodeEntry &entry : shown) {
                EXPECT_EQ(entry.node, &in.nodes[static_cast<std::size_t>(entry.index)]) << c.change;
            }
        } else {
            EXPECT_EQ(indexesOf(shown), fresh) << c.change;
        }
    }
}

} // namespace
} // namespace tarvo::app
