// Frame times of the home screen (in the main window's frame) while the connected button pulses,
// beside the same screen at rest, in one run; both draw continuously, so each interval between two
// shown frames is the cost of one frame. Counters: pulse_frame_ratio (p95 while pulsing ÷ p95 at
// rest, goal at most 1.2) and max_frame_ms (the longest pulsing frame, goal under 50).
// Run under `xvfb-run -a` in a release build.

#include "screen_benchmark.hpp"
#include "screen_inputs.hpp"

#include "main/screens/frame/compact_layout.hpp"
#include "main/screens/home/home_page.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

using namespace tarvo;

constexpr int kFrames = 120;

// The intervals between the next shown frames, asking for a new frame each time.
std::vector<double> frameTimes(tarvo::testing::ScreenWindow &window) {
    return bench::framesWhile(window, [](int frame) { return frame + 1 < kFrames; });
}

void BM_HomePulseFrames(benchmark::State &state) {
    tarvo::testing::ScreenServices services;
    tarvo::testing::FramedHome screens(services);
    tarvo::testing::HomeCalls calls;
    calls.signedIn = true;
    calls.base.simpleView = false;
    tarvo::testing::ScreenWindow window(services);
    double ratio = 0;
    double longest = 0;
    for (auto _ : state) {
        calls.base.connectionState = connection::ConnectionState::disconnected;
        screens.setInputs(calls, {});
        window.show(&screens.frame);
        const auto resting = frameTimes(window);
        // Shown while connected: the pulse runs, without the burst.
        calls.base.connectionState = connection::ConnectionState::connected;
        screens.setInputs(calls, {});
        window.show(&screens.frame);
        const auto pulsing = frameTimes(window);
        ratio = bench::percentile95(pulsing) / std::max(bench::percentile95(resting), 1e-3);
        longest = pulsing.empty() ? 0 : *std::max_element(pulsing.begin(), pulsing.end());
    }
    state.counters["pulse_frame_ratio"] = ratio;
    state.counters["max_frame_ms"] = longest;
}
BENCHMARK(BM_HomePulseFrames)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
