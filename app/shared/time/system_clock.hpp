#pragma once

#include "time/clock.hpp"

namespace tarvo {

// The real clock: the system's UTC time, a steady clock and Qt timers on the current thread's
// event loop. Timers longer than a Qt timer can hold are chained in steps of at most a day.
class SystemClock final : public Clock {
public:
    [[nodiscard]] Instant now() const override;
    [[nodiscard]] Duration monotonic() const override;
    [[nodiscard]] std::unique_ptr<Timer> singleShot(Duration delay,
                                                    std::function<void()> callback) override;
    [[nodiscard]] std::unique_ptr<Timer> periodic(Duration period,
                                                  std::function<void()> callback) override;
};

} // namespace tarvo
