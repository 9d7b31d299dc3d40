#pragma once

#include "base/async/cancellation_token.hpp"
#include "base/time/instant.hpp"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace tarvo {

// A running one-shot or periodic timer. Destroying it cancels it.
class Timer {
public:
    virtual ~Timer() = default;
    virtual void cancel() = 0;
    [[nodiscard]] virtual bool isActive() const = 0;
};

// The source of time for all application logic: wall clock, monotonic clock and timers, injected
// so that tests can drive time by hand. Timers of any length are supported (no 24.8-day limit).
// A timer callback that throws hands its exception to async::reportUncaughtError; the timer goes on.
class Clock {
public:
    virtual ~Clock() = default;

    // Wall-clock time, UTC, microsecond resolution.
    [[nodiscard]] virtual Instant now() const = 0;
    // Time since an arbitrary fixed point that never jumps; for measuring elapsed time.
    [[nodiscard]] virtual Duration monotonic() const = 0;

    // Calls `callback` once after `delay` (a negative delay counts as zero).
    [[nodiscard]] virtual std::unique_ptr<Timer> singleShot(Duration delay,
                                                            std::function<void()> callback) = 0;
    // Calls `callback` every `period` (at least one microsecond) until cancelled.
    [[nodiscard]] virtual std::unique_ptr<Timer> periodic(Duration period,
                                                          std::function<void()> callback) = 0;
};

// Completes after `delay`.
[[nodiscard]] QCoro::Task<void> sleep(Clock &clock, Duration delay);

// Completes after `delay`, or fails with the token's error as soon as it is cancelled.
[[nodiscard]] QCoro::Task<void> sleep(Clock &clock, Duration delay, async::CancellationToken token);

} // namespace tarvo
