#pragma once

#include "main/screens/nodes/refresh_counter.hpp"

#include "domain/connection/connection_modes.hpp"
#include "domain/node/node_info.hpp"
#include "domain/node/node_probe_mode.hpp"
#include "domain/node/node_sort.hpp"

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <vector>

namespace tarvo::app {

// What the shell hands the full node list once, when it opens the page, in the order the page
// reads it. The getters answer the shell's current values whenever they are called; a node is
// addressed by its position in the list the `nodes` getter returns.
struct NodesPageInputs {
    // Every change rebuilds the page from the getters. Outlives the page.
    const RefreshCounter *refresh = nullptr;
    std::function<std::vector<node::NodeInfo>()> nodes;
    // May lie outside the list: then no node is the current one.
    std::function<int()> selectedIndex;
    std::function<connection::ConnectionState()> connectionState;
    // True while a test of one node or of all nodes runs.
    std::function<bool()> probing;
    std::function<QCoro::Task<void>(int index, node::NodeProbeMode mode)> onProbeNode;
    // Connects to the node or switches to it; true when it is in use afterwards.
    std::function<QCoro::Task<bool>(int index)> onConnectNode;
    // Tests every node that has a profile.
    std::function<QCoro::Task<void>()> onRunTest;
    std::function<node::NodeSort()> sort;
    std::function<QCoro::Task<void>(node::NodeSort sort)> onSortChanged;
    // "_all" or an exit country code.
    std::function<QString()> regionFilter;
    std::function<QCoro::Task<void>(QString filter)> onRegionFilterChanged;
};

} // namespace tarvo::app
