#pragma once

#include "base/time/clock.hpp"

namespace tarvo {

// The real clock: the system's UTC time, a steady clock and Qt timers on the current thread's
// event loop. Timers longer than a Qt timer can hold are chained in steps of at most `maxStep`
// (a day; tests shorten it to see the chaining).
class SystemClock final : public Clock {
public:
    static constexpr std::chrono::milliseconds kDefaultMaxStep{24LL * 60 * 60 * 1000};

    explicit SystemClock(std::chrono::milliseconds maxStep = kDefaultMaxStep);

    [[nodiscard]] Instant now() const override;
    [[nodiscard]] Duration monotonic() const override;
    [[nodiscard]] std::unique_ptr<Timer> singleShot(Duration delay,
                                                    std::function<void()> callback) override;
    [[nodiscard]] std::unique_ptr<Timer> periodic(Duration period,
                                                  std::function<void()> callback) override;

private:
    std::chrono::milliseconds _maxStep;
};

} // namespace tarvo
