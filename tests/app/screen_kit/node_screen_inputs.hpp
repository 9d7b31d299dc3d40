#pragma once
// The shell's side of the node pages for tests: values the getters answer, the refresh counter,
// and a record of every callback the pages call. The sort and filter callbacks behave as the
// shell's: a new value is stored and the counter moves; an equal one changes nothing.

#include "main/screens/nodes/nodes_page_inputs.hpp"
#include "main/screens/nodes/simple_nodes_page.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace tarvo::testing {

struct NodesShell {
    std::vector<node::NodeInfo> nodes;
    int selectedIndex = -1;
    connection::ConnectionState state = connection::ConnectionState::disconnected;
    bool probing = false;
    node::NodeSort sort = node::NodeSort::original;
    QString filter = QStringLiteral("_all");
    app::RefreshCounter refresh;

    std::vector<std::pair<int, node::NodeProbeMode>> probes;
    std::vector<int> connects;
    int testRuns = 0;
    std::vector<node::NodeSort> sortCalls;
    std::vector<QString> filterCalls;
    // Runs inside the connect callback, before it answers.
    std::function<void(int index)> onConnectCalled;

    // The shell changed something the page shows.
    void changed() { refresh.increment(); }

    [[nodiscard]] app::NodesPageInputs inputs() {
        return {
            .refresh = &refresh,
            .nodes = [this] { return nodes; },
            .selectedIndex = [this] { return selectedIndex; },
            .connectionState = [this] { return state; },
            .probing = [this] { return probing; },
            .onProbeNode = [this](int index, node::NodeProbeMode mode) -> QCoro::Task<void> {
                probes.emplace_back(index, mode);
                co_return;
            },
            .onConnectNode = [this](int index) -> QCoro::Task<bool> {
                connects.push_back(index);
                if (onConnectCalled) {
                    onConnectCalled(index);
                }
                co_return true;
            },
            .onRunTest = [this]() -> QCoro::Task<void> {
                ++testRuns;
                co_return;
            },
            .sort = [this] { return sort; },
            .onSortChanged = [this](node::NodeSort value) -> QCoro::Task<void> {
                sortCalls.push_back(value);
                if (value != sort) {
                    sort = value;
                    changed();
                }
                co_return;
            },
            .regionFilter = [this] { return filter; },
            .onRegionFilterChanged = [this](QString value) -> QCoro::Task<void> {
                filterCalls.push_back(value);
                if (value != filter) {
                    filter = value;
                    changed();
                }
                co_return;
            },
        };
    }
};

} // namespace tarvo::testing
