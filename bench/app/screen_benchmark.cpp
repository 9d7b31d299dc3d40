/*
 * Times a window's frames by chaining them: each swap notes the time since the last one, runs the
 * next step and requests another frame, until the step answers false. The percentile function then
 * reduces such a list to one figure.
 */
#include "screen_benchmark.hpp"

#include <QElapsedTimer>

#include <algorithm>

namespace tarvo::bench {

namespace {
constexpr int kWarmUpFrames = 10;
}

std::vector<double> framesWhile(testing::ScreenWindow &window, const std::function<bool(int)> &step) {
    std::vector<double> times;
    QElapsedTimer clock;
    clock.start();
    qint64 last = -1;
    int frame = 0;
    bool stepping = true;
    bool running = true;
    // With the view as the receiver, the steps run on the thread the view lives on, whichever
    // thread swaps the frames.
    const auto connection = QObject::connect(&window.view(), &QQuickWindow::frameSwapped, &window.view(), [&] {
        if (!running) {
            return;
        }
        const qint64 now = clock.nsecsElapsed();
        // Swap 10 runs step 0 and swap 11 keeps the interval that followed it, so n steps give n
        // times.
        if (last >= 0 && frame > kWarmUpFrames) {
            times.push_back(static_cast<double>(now - last) / 1e6);
        }
        last = now;
        if (!stepping) {
            running = false;
            return;
        }
        if (frame >= kWarmUpFrames) {
            stepping = step(frame - kWarmUpFrames);
        }
        ++frame;
        window.view().update();
    });
    window.view().update();
    window.waitFor([&] { return !running; }, std::chrono::seconds(300));
    // The handler refers to locals of this function, so it must be gone before they are.
    QObject::disconnect(connection);
    return times;
}

double percentile95(std::vector<double> times) {
    // The rank is cut down to a whole index: 500 times give 474.
    std::sort(times.begin(), times.end());
    return times.empty() ? 0 : times[static_cast<std::size_t>(0.95 * static_cast<double>(times.size() - 1))];
}

} // namespace tarvo::bench
