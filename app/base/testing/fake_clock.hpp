#pragma once

#include "base/time/clock.hpp"

#include <cstddef>
#include <memory>
#include <optional>

namespace tarvo::testing {

// A clock that tests move by hand. Nothing happens until advance(): it moves both clocks forward,
// firing every timer that falls due in deadline order (at the timer's own deadline), so sleeping
// coroutines resume inside advance().
class FakeClock final : public Clock {
public:
    explicit FakeClock(Instant start = Instant::fromMilliseconds(1'767'225'600'000)); // 2026-01-01
    ~FakeClock() override;

    [[nodiscard]] Instant now() const override;
    [[nodiscard]] Duration monotonic() const override;
    [[nodiscard]] std::unique_ptr<Timer> singleShot(Duration delay,
                                                    std::function<void()> callback) override;
    [[nodiscard]] std::unique_ptr<Timer> periodic(Duration period,
                                                  std::function<void()> callback) override;

    void advance(Duration by);
    // Moves the wall clock alone (a system clock change); timers and monotonic time stay.
    void setWallTime(Instant instant);
    [[nodiscard]] std::size_t activeTimers() const;
    // How long until the earliest armed timer falls due; none when no timer is armed.
    [[nodiscard]] std::optional<Duration> untilNextTimer() const;

    struct State;

private:
    std::shared_ptr<State> _state;
};

} // namespace tarvo::testing
