// The Connect press on loopback: the time from the press to `connected` through the shell's own
// logic over the real road, against a floor measured in the same run on the same road, the
// engine's own connect of the same node (prepare and start) plus the press's two control round
// trips to the same server (the lease and the network region). `press_over_engine` is the
// press's time over that floor.
#include "shell_road.hpp"

#include <QElapsedTimer>

#include <benchmark/benchmark.h>

namespace {

using namespace std::chrono_literals;
using tarvo::testing::RoadLoop;
using tarvo::testing::ShellRoad;

double secondsOf(const QElapsedTimer &elapsed) { return static_cast<double>(elapsed.nsecsElapsed()) / 1e9; }

void BM_PressOverEngine(benchmark::State &state) {
    ShellRoad road;
    if (const QString problem = road.problem(); !problem.isEmpty()) {
        state.SkipWithError(qPrintable(problem));
        return;
    }
    road.signIn();
    if (!ShellRoad::waitFor([&road] { return road.state()._authoritativeNodesLoaded; })) {
        state.SkipWithError("the account's node list never came");
        return;
    }
    const int index = road.indexOf(ShellRoad::kFirstNode);
    RoadLoop::await(road.shell->context().connection.selectNode(index));
    // The first press installs the core; it is not measured.
    road.press();
    road.press();
    const auto profile = *road.state()._nodes.at(static_cast<std::size_t>(index)).profile;
    const QString deviceToken = road.shell->context().inputs.session->deviceToken;

    // The floor's engine: the shell's own would report the floor's connection to the shell.
    const auto ownEngine = road.makeEngine();
    double press = 0;
    double floor = 0;
    for (auto _ : state) {
        QElapsedTimer elapsed;
        elapsed.start();
        road.press();
        press += secondsOf(elapsed);
        state.PauseTiming();
        if (road.shownState() != QStringLiteral("connected")) {
            state.SkipWithError("the press did not connect");
            return;
        }
        road.press();

        const auto engine = ownEngine;
        elapsed.restart();
        (void)RoadLoop::await(road.client->acquireLease(deviceToken), 30s);
        const auto region = RoadLoop::await(road.client->networkRegion(), 30s);
        const auto preparation = RoadLoop::await(engine->prepare(region, profile, tarvo::connection::ConnectionRouteMode::smart,
                                                                 tarvo::connection::ConnectionTrafficMode::systemProxy),
                                                 30s);
        RoadLoop::await(engine->startAndApplyTrafficCapture(preparation), 30s);
        floor += secondsOf(elapsed);
        RoadLoop::await(engine->stop(), 30s);
        ShellRoad::settle(); // the engine's reports of its own stop
        state.ResumeTiming();
    }
    state.counters["press_over_engine"] = floor > 0 ? press / floor : 0;
}

BENCHMARK(BM_PressOverEngine)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
