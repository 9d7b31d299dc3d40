/*
 * Holds a hand-driven clock and the clock that runs on real time to the same timer rules:
 * callbacks run no earlier than their deadline, timers with far deadlines stay armed, and an
 * exception from a callback is reported instead of reaching the code that drives the clock. With
 * FakeClock, time moves when a test calls advance(), which runs the due callbacks before it
 * returns, so exact times can be compared. With SystemClock, spinUntil() waits for a condition,
 * and the tests check lower bounds because a busy machine may run a callback late.
 */
#include "base/errors/app_exception.hpp"
#include "qt_app_fixture.hpp"
#include "reported_errors.hpp"
#include "base/testing/fake_clock.hpp"
#include "base/time/clock.hpp"
#include "base/time/system_clock.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

namespace tarvo {
namespace {

using namespace std::chrono_literals;
using tarvo::testing::FakeClock;
using tarvo::testing::ReportedErrors;

// The delay until the last second of the year 9999, a "forever" date a server may send.
Duration untilYear9999(const Clock &clock) {
    // The result depends on the clock's wall time at the moment of the call, so it is taken right
    // where the timer is armed.
    return Instant::fromMicroseconds(253'402'300'799LL * 1'000'000) - clock.now();
}

TEST(FakeClock, PeriodicTimerFiresAtEachPeriodUntilCancelled) {
    FakeClock clock;
    std::vector<Duration> firedAt;
    auto timer = clock.periodic(60s, [&] { firedAt.push_back(clock.monotonic()); });
    // One second short of the first period: nothing may fire yet.
    clock.advance(59s);
    EXPECT_TRUE(firedAt.empty());
    // A single advance() crosses three deadlines. The callback must see each deadline as the
    // current time, not the 180 s at which the advance ends.
    clock.advance(2min + 1s); // to 180 s: fires at 60, 120 and 180
    EXPECT_EQ(firedAt, (std::vector<Duration>{60s, 120s, 180s}));
    timer->cancel();
    // Ten more periods pass after cancel(), and the count must stay at 3.
    clock.advance(10min);
    EXPECT_EQ(firedAt.size(), 3U);
    EXPECT_FALSE(timer->isActive());
}

TEST(FakeClock, TimerLongerThan25DaysFiresExactlyOnTime) {
    FakeClock clock;
    const Instant start = clock.now();
    bool fired = false;
    // 30 days are 2,592,000,000 ms, above the 2,147,483,647 ms (about 24.8 days) that a 32-bit int
    // can hold.
    constexpr auto kThirtyDays = std::chrono::hours(24 * 30);
    auto timer = clock.singleShot(kThirtyDays, [&] { fired = true; });
    clock.advance(kThirtyDays - 1ms);
    EXPECT_FALSE(fired);
    clock.advance(1ms);
    EXPECT_TRUE(fired);
    EXPECT_EQ(clock.now() - start, kThirtyDays);
}

TEST(FakeClock, DueTimersFireInDeadlineOrderAndSeeTheirOwnTime) {
    FakeClock clock;
    std::vector<std::pair<int, Duration>> fired;
    // The timers are armed in the order 3 s, 1 s, 2 s, so firing in order of creation would fail
    // the comparison below.
    auto late = clock.singleShot(3s, [&] { fired.emplace_back(3, clock.monotonic()); });
    auto early = clock.singleShot(1s, [&] { fired.emplace_back(1, clock.monotonic()); });
    // Declared outside the callback so that the handle of the nested timer outlives the call that
    // arms it.
    std::unique_ptr<Timer> nested;
    auto middle = clock.singleShot(2s, [&] {
        fired.emplace_back(2, clock.monotonic());
        // A timer armed by a callback fires within the same advance when it falls due.
        nested = clock.singleShot(500ms, [&] { fired.emplace_back(25, clock.monotonic()); });
    });
    clock.advance(5s);
    // The callback at 2 s arms a timer of 500 ms, which is due at 2.5 s and so comes before the
    // one at 3 s.
    const std::vector<std::pair<int, Duration>> expected{{1, 1s}, {2, 2s}, {25, 2500ms}, {3, 3s}};
    EXPECT_EQ(fired, expected);
    EXPECT_EQ(clock.activeTimers(), 0U);
}

TEST(FakeClock, ThrowingCallbackGoesToTheLastResortLikeTheRealClock) {
    // Collects the texts of the errors reported while it exists, so it is set up before a callback
    // can throw.
    ReportedErrors reported;
    FakeClock clock;
    int ticks = 0;
    auto timer = clock.periodic(1s, [&ticks] {
        ++ticks;
        throw StateException(QStringLiteral("tick failed"));
    });
    // The exception must neither leave advance() nor stop the timer: three periods give three
    // ticks and three reports.
    EXPECT_NO_THROW(clock.advance(3s));
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(reported.texts, std::vector<QString>(3, QStringLiteral("tick failed")));
}

TEST(FakeClock, TimerUntilTheFarFutureStaysArmed) {
    FakeClock clock;
    // Moves the clock off zero, so that the current time plus Duration::max() no longer fits a
    // Duration and the deadline has to be capped.
    clock.advance(1s);
    bool fired = false;
    auto longest = clock.singleShot(Duration::max(), [&fired] { fired = true; });
    auto farDate = clock.singleShot(untilYear9999(clock), [&fired] { fired = true; });
    clock.advance(std::chrono::hours(24 * 365));
    EXPECT_FALSE(fired);
    EXPECT_TRUE(longest->isActive());
    EXPECT_TRUE(farDate->isActive());
}

TEST(FakeClock, AdvancingByTheLongestDurationHoldsTheWallClockAtItsLatest) {
    FakeClock clock;
    // The start time plus the longest duration does not fit 64 bits. The wall clock must stop at
    // the largest value and not wrap round to a negative one.
    clock.advance(Duration::max());
    EXPECT_EQ(clock.now(), Instant::fromMicroseconds(std::numeric_limits<std::int64_t>::max()));
}

TEST(FakeClock, TimesAtTheEndsOfTheRangeDoNotOverflow) {
    FakeClock clock;
    int ticks = 0;
    // Armed at time zero, so the first period ends exactly at Duration::max(), the time the next
    // advance reaches. Even there the timer must stay armed without a tick.
    auto timer = clock.periodic(Duration::max(), [&ticks] { ++ticks; });
    clock.advance(Duration::max()); // returns: the timer's next tick lies beyond the end of time
    EXPECT_EQ(ticks, 0);
    EXPECT_TRUE(timer->isActive());

    const Instant earliest = Instant::fromMicroseconds(std::numeric_limits<std::int64_t>::min());
    // The wall clock jumps from its latest to its earliest value. The difference between the two
    // does not fit a signed 64-bit integer, so the jump must not be computed as one.
    clock.setWallTime(earliest);
    EXPECT_EQ(clock.now(), earliest);
}

TEST(FakeClock, WallClockJumpLeavesTimersAndMonotonicTimeAlone) {
    FakeClock clock;
    bool fired = false;
    auto timer = clock.singleShot(10s, [&] { fired = true; });
    // The jump is far longer than the 10 s timer, which must still wait for monotonic time to
    // pass.
    clock.setWallTime(clock.now() + std::chrono::hours(48));
    EXPECT_FALSE(fired);
    EXPECT_EQ(clock.monotonic(), 0s);
    clock.advance(10s);
    EXPECT_TRUE(fired);
}

TEST(FakeClock, SleepingCoroutineResumesInsideAdvance) {
    FakeClock clock;
    bool woke = false;
    // The clock and the flag are parameters, not captures: parameters live in the coroutine's
    // frame, while captures would die with the temporary lambda at the end of this statement. The
    // coroutine runs at once up to its sleep.
    [](Clock &c, bool &flag) -> QCoro::Task<void> {
        co_await sleep(c, 30min);
        flag = true;
    }(clock, woke);
    clock.advance(29min);
    EXPECT_FALSE(woke);
    clock.advance(1min);
    EXPECT_TRUE(woke);
}

// Supplies the Qt application that the real clock's timers run in, along with spinUntil().
class SystemClockTest : public tarvo::testing::QtAppTest {};

TEST_F(SystemClockTest, ShortTimersFireAndLongTimersStayArmed) {
    SystemClock clock;
    int ticks = 0;
    bool once = false;
    bool longFired = false;
    auto periodic = clock.periodic(10ms, [&] { ++ticks; });
    auto single = clock.singleShot(20ms, [&] { once = true; });
    // Beyond a Qt timer's int range: must neither fire at once nor fail to arm.
    auto longTimer = clock.singleShot(std::chrono::hours(24 * 40), [&] { longFired = true; });
    ASSERT_TRUE(spinUntil([&] { return once && ticks >= 3; }));
    EXPECT_FALSE(longFired);
    EXPECT_TRUE(longTimer->isActive());
    EXPECT_FALSE(single->isActive());
}

TEST_F(SystemClockTest, LongTimersAreReArmedStepByStepUntilTheirDeadline) {
    // Steps of 5 ms stand for the day-long steps of real long timers.
    SystemClock clock(5ms);
    const auto start = clock.monotonic();
    std::optional<Duration> firedAfter;
    std::vector<Duration> ticks;
    auto single = clock.singleShot(60ms, [&] { firedAfter = clock.monotonic() - start; });
    auto periodic = clock.periodic(25ms, [&] { ticks.push_back(clock.monotonic() - start); });
    ASSERT_TRUE(spinUntil([&] { return firedAfter && ticks.size() >= 3; }));
    // 60 ms are twelve steps of 5 ms, so a timer that fired after one step would show up here.
    EXPECT_GE(*firedAfter, 60ms); // not at the end of the first step
    ASSERT_GE(ticks.size(), 3U);
    for (std::size_t i = 0; i < 3; ++i) {
        // Tick i is due at (i + 1) * 25 ms, so the third may not come before 75 ms.
        EXPECT_GE(ticks[i], 25ms * static_cast<int>(i + 1)) << i;
    }
    EXPECT_FALSE(single->isActive());
    EXPECT_TRUE(periodic->isActive());
}

TEST_F(SystemClockTest, ThrowingCallbackGoesToTheLastResortAndThePeriodicTimerGoesOn) {
    ReportedErrors reported;
    SystemClock clock;
    int ticks = 0;
    auto timer = clock.periodic(5ms, [&ticks] {
        ++ticks;
        throw StateException(QStringLiteral("tick failed"));
    });
    ASSERT_TRUE(spinUntil([&ticks] { return ticks >= 3; }));
    EXPECT_GE(reported.texts.size(), 3U);
    EXPECT_EQ(reported.texts.front(), QStringLiteral("tick failed"));
}

TEST_F(SystemClockTest, TimerUntilTheFarFutureStaysArmed) {
    SystemClock clock;
    bool fired = false;
    auto farDate = clock.singleShot(untilYear9999(clock), [&fired] { fired = true; });
    auto longest = clock.singleShot(Duration::max(), [&fired] { fired = true; });
    auto period = clock.periodic(Duration::max(), [&fired] { fired = true; });
    bool later = false;
    // Shows that timers were being served while the far ones stayed silent; without it, the checks
    // below could pass before any time had gone by.
    auto probe = clock.singleShot(20ms, [&later] { later = true; });
    ASSERT_TRUE(spinUntil([&later] { return later; }));
    EXPECT_FALSE(fired);
    EXPECT_TRUE(farDate->isActive());
    EXPECT_TRUE(longest->isActive());
    EXPECT_TRUE(period->isActive());
}

TEST_F(SystemClockTest, TimerMayBeDestroyedFromItsOwnCallback) {
    SystemClock clock;
    std::unique_ptr<Timer> timer;
    bool fired = false;
    // The callback captures the handle by reference, because the handle is assigned after
    // singleShot() returns. It sets the flag before reset(), since its captures may be gone once
    // the timer is destroyed.
    timer = clock.singleShot(1ms, [&] {
        fired = true;
        timer.reset();
    });
    ASSERT_TRUE(spinUntil([&] { return fired; }));
    EXPECT_EQ(timer, nullptr);
}

TEST_F(SystemClockTest, WallClockIsUtcMicroseconds) {
    SystemClock clock;
    const auto now = clock.now();
    const auto expected = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // One second allows for the time between the two readings, yet a wrong unit or a time zone
    // offset would be far outside it.
    EXPECT_LT(std::llabs(now.microseconds() - expected.count()), 1'000'000);
}

} // namespace
} // namespace tarvo
