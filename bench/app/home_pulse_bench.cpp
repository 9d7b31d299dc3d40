// Frame times of the home screen (in the main window's frame) while the connected button pulses,
// beside the same screen at rest, in one run; both draw continuously, so each interval between two
// shown frames is the cost of one frame. Counters: pulse_frame_ratio (p95 while pulsing ÷ p95 at
// rest, goal at most 1.2) and max_frame_ms (the longest pulsing frame, goal under 50).
// Run under `xvfb-run -a` in a release build.

#include "screen_inputs.hpp"
#include "screen_test_kit.hpp"

#include "screens/frame/compact_layout.hpp"
#include "screens/home/home_page.hpp"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickStyle>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

using namespace tarvo;

constexpr int kFrames = 120;
// The first frames of a run build the shaders and textures of what just appeared: a one-off cost
// of showing the screen, not of its frames, left out of both series.
constexpr int kWarmUpFrames = 10;

// The intervals between the next shown frames, in milliseconds, asking for a new frame each time.
std::vector<double> frameTimes(tarvo::testing::ScreenWindow &window) {
    std::vector<double> times;
    QElapsedTimer clock;
    clock.start();
    qint64 last = -1;
    int seen = 0;
    const auto connection = QObject::connect(&window.view(), &QQuickWindow::frameSwapped, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last >= 0 && ++seen > kWarmUpFrames) {
            times.push_back(static_cast<double>(now - last) / 1e6);
        }
        last = now;
        window.view().update();
    });
    window.view().update();
    window.waitFor([&] { return times.size() >= kFrames; }, std::chrono::seconds(120));
    QObject::disconnect(connection);
    return times;
}

double percentile95(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times.empty() ? 0 : times[static_cast<std::size_t>(0.95 * static_cast<double>(times.size() - 1))];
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
        ratio = percentile95(pulsing) / std::max(percentile95(resting), 1e-3);
        longest = pulsing.empty() ? 0 : *std::max_element(pulsing.begin(), pulsing.end());
    }
    state.counters["pulse_frame_ratio"] = ratio;
    state.counters["max_frame_ms"] = longest;
}
BENCHMARK(BM_HomePulseFrames)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    QGuiApplication application(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
