#pragma once
// What the benchmarks that draw screens share: the frame times of a window while a scripted step
// runs before each frame, and their 95th percentile.

#include "screen_test_kit.hpp"

#include <functional>
#include <vector>

namespace tarvo::bench {

// The intervals between the window's shown frames, in milliseconds, while `step` runs before each
// next frame (with the number of steps run before it) until it answers false; the interval of the
// frame after the last step is the last one kept. The first frames build the shaders and textures
// of what just appeared, a one-off cost of showing it: no step runs and nothing is kept during them.
[[nodiscard]] std::vector<double> framesWhile(testing::ScreenWindow &window, const std::function<bool(int)> &step);

[[nodiscard]] double percentile95(std::vector<double> times);

} // namespace tarvo::bench
