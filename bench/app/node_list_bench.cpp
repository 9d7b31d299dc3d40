// The full node list with 1,000 nodes, in one run:
// - BM_NodeOrder1000: the other-nodes order of 1,000 nodes under a region filter and a latency
//   sort, and the rebuild that reuses the cached order. Counters: order_ms, order_goal_ratio
//   (order time ÷ 1 ms, goal at most 1) and cached_rebuild_ms (goal under 0.1).
// - BM_NodeListScroll1000: the page opened to its first frame (open_ms), a scripted scroll through
//   all 1,000 cards, then 1,000 probe results arriving one per frame; beside a bare list of 1,000
//   rows in the same style (BareNodeList.qml) scrolled the same way. Frame times come from
//   frameSwapped. Counters: p95_frame_ratio (p95 of the page ÷ p95 of the bare list, goal at most
//   1.5), max_frame_ms (the page's longest frame, goal under 50) and open_ms.
// Run under `xvfb-run -a` in a release build; frames are drawn by the basic render loop.

#include "node_screen_inputs.hpp"
#include "screen_benchmark.hpp"

#include "main/screens/nodes/node_order.hpp"
#include "main/screens/nodes/nodes_page.hpp"

#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

using namespace tarvo;

constexpr int kNodes = 1000;
const char *const kCountries[] = {"DE", "JP", "US", "NL"};

std::vector<node::NodeInfo> thousandNodes() {
    std::vector<node::NodeInfo> nodes;
    for (int i = 0; i < kNodes; ++i) {
        node::NodeConnection connection;
        connection.name = QStringLiteral("node-%1").arg(i);
        connection.host = QStringLiteral("127.0.0.1");
        connection.port = 20000 + i;
        connection.protocol = QStringLiteral("vless");
        connection.uuid = QStringLiteral("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
        node::NodeInfo info;
        info.name = QStringLiteral("Node %1").arg(i);
        info.profile = node::NodeProfile(connection);
        info.controlNodeId = QStringLiteral("n%1").arg(i);
        info.exitCountryCode = QString::fromLatin1(kCountries[i % 4]);
        info.stability = QStringLiteral("available");
        info.available = i % 7 != 0;
        info.latency = (i * 7919) % 1200;
        nodes.push_back(std::move(info));
    }
    return nodes;
}

double msSince(const QElapsedTimer &timer) { return static_cast<double>(timer.nsecsElapsed()) / 1e6; }

void BM_NodeOrder1000(benchmark::State &state) {
    const std::vector<node::NodeInfo> nodes = thousandNodes();
    const QString filter = QStringLiteral("DE");
    double ordering = 0;
    double cached = 0;
    std::int64_t rounds = 0;
    for (auto _ : state) {
        std::optional<app::StableNodeOrder> cache;
        QElapsedTimer timer;
        timer.start();
        auto fresh = app::stableEntries(nodes, node::NodeSort::latencyAscending, filter, 3, cache);
        ordering += msSince(timer);
        benchmark::DoNotOptimize(fresh);
        timer.restart();
        auto kept = app::stableEntries(nodes, node::NodeSort::latencyAscending, filter, 3, cache);
        cached += msSince(timer);
        benchmark::DoNotOptimize(kept);
        ++rounds;
    }
    state.counters["order_ms"] = ordering / static_cast<double>(rounds);
    state.counters["order_goal_ratio"] = ordering / static_cast<double>(rounds) / 1.0;
    state.counters["cached_rebuild_ms"] = cached / static_cast<double>(rounds);
}
BENCHMARK(BM_NodeOrder1000)->Unit(benchmark::kMicrosecond);

// Scrolls `list` from top to bottom in `frames` equal steps.
std::function<bool(int)> scrollThrough(QQuickItem *list, int frames) {
    return [list, frames](int frame) {
        const double end = list->property("contentHeight").toDouble() - list->height();
        list->setProperty("contentY", end * std::min(frame + 1, frames) / frames);
        return frame + 1 < frames;
    };
}

void BM_NodeListScroll1000(benchmark::State &state) {
    constexpr int kScrollFrames = 500; // two cards a line: a line per frame
    double ratio = 0;
    double longest = 0;
    double opened = 0;
    // Frames are drawn on the UI thread, so each frame time holds the UI work of that frame (the
    // stalls this measures) and the scripted steps run where the view lives. Read when the first
    // window is made.
    qputenv("QSG_RENDER_LOOP", "basic");
    for (auto _ : state) {
        tarvo::testing::ScreenServices services;
        tarvo::testing::ScreenWindow window(services);
        tarvo::testing::NodesShell shell;
        shell.nodes = thousandNodes();
        for (node::NodeInfo &node : shell.nodes) {
            node.stability = QStringLiteral("queued");
        }
        shell.selectedIndex = 0;
        shell.probing = true;

        QElapsedTimer timer;
        bool first = false;
        const auto firstFrame = QObject::connect(&window.view(), &QQuickWindow::frameSwapped, [&] { first = true; });
        timer.start();
        auto *page = new app::NodesPage({.language = &services.language,
                                         .navigator = &services.navigator,
                                         .modals = &services.modals,
                                         .notices = &services.notices},
                                        shell.inputs());
        services.navigator.push(page, ui::viewOf(page));
        window.waitFor([&] { return first; }, std::chrono::seconds(60));
        opened = msSince(timer);
        QObject::disconnect(firstFrame);

        QQuickItem *grid = window.find(QStringLiteral("nodes-grid"));
        std::vector<double> pageFrames = bench::framesWhile(window, scrollThrough(grid, kScrollFrames));
        const std::vector<double> results = bench::framesWhile(window, [&](int frame) {
            node::NodeInfo &node = shell.nodes[static_cast<std::size_t>(frame)];
            node.stability = QStringLiteral("available");
            node.available = true;
            shell.changed();
            return frame + 1 < kNodes;
        });
        pageFrames.insert(pageFrames.end(), results.begin(), results.end());

        services.navigator.closeAllAboveFirst();
        window.show(QUrl(QStringLiteral("qrc:/tarvo/bench/BareNodeList.qml")), {}, true);
        const std::vector<double> bare =
            bench::framesWhile(window, scrollThrough(window.find(QStringLiteral("bare-node-list")), kScrollFrames));

        ratio = bench::percentile95(pageFrames) / std::max(bench::percentile95(bare), 1e-3);
        longest = pageFrames.empty() ? 0 : *std::max_element(pageFrames.begin(), pageFrames.end());
    }
    state.counters["p95_frame_ratio"] = ratio;
    state.counters["max_frame_ms"] = longest;
    state.counters["open_ms"] = opened;
}
BENCHMARK(BM_NodeListScroll1000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
