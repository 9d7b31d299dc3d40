/*
 * Checks the async building blocks: cancellation, futures, shared and chained runs, timeouts,
 * broadcasts and spawned tasks. A typical test starts a coroutine through capture or captureVoid,
 * which notes in an Outcome how it ended, then moves a FakeClock, settles a Promise or cancels a
 * token and reads the Outcome. The tasks these helpers return are dropped while their coroutines
 * run on, so an Outcome has to exist until its task has ended. Where a result is due on a later
 * turn, the fixture's spinUntil turns the Qt event loop, and the test first checks that nothing
 * arrived early.
 */
#include "base/async/broadcast.hpp"
#include "base/async/cancellation_token.hpp"
#include "base/async/generation.hpp"
#include "base/async/liveness_guard.hpp"
#include "base/async/serial_chain.hpp"
#include "base/async/single_flight.hpp"
#include "base/async/spawn.hpp"
#include "base/async/when_all.hpp"
#include "base/errors/app_exception.hpp"
#include "base/errors/connection_exception.hpp"
#include "qt_app_fixture.hpp"
#include "reported_errors.hpp"
#include "base/testing/fake_clock.hpp"
#include "base/time/clock.hpp"
#include "base/async/timeout.hpp"

#include <QTimer>

#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvo::async {
namespace {

using namespace std::chrono_literals;
using tarvo::testing::FakeClock;

// Records how a task ended, so tests can look at it after driving the fake clock.
template <typename T>
struct Outcome {
    // Stays empty when the task failed; for a void task, true stands for success.
    std::optional<T> value;
    // Null unless the task threw.
    std::exception_ptr error;
    // Set last on both paths, so it separates a task that is still waiting from one that has
    // ended.
    bool done = false;
};

// Keeps an exception in the outcome instead of letting it out, so a failing task still ends this
// coroutine normally. The outcome is held by reference and written only when the task ends.
template <typename T>
QCoro::Task<void> capture(QCoro::Task<T> task, Outcome<T> &outcome) {
    try {
        outcome.value = co_await task;
    } catch (...) {
        outcome.error = std::current_exception();
    }
    outcome.done = true;
}

// A void task has no result to store, so true is stored instead; tests can then use `value` as a
// condition that is false after an error.
QCoro::Task<void> captureVoid(QCoro::Task<void> task, Outcome<bool> &outcome) {
    try {
        co_await task;
        outcome.value = true;
    } catch (...) {
        outcome.error = std::current_exception();
    }
    outcome.done = true;
}

// Rethrows the error to test its type. The catch by reference also matches classes derived from E,
// so one error can hold for both a base and a derived type. `error` must not be null.
template <typename E>
bool holds(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const E &) {
        return true;
    } catch (...) {
        return false;
    }
}

// The delay counts from the call, because a QCoro task runs at once up to its first suspension.
QCoro::Task<int> valueAfter(Clock &clock, Duration delay, int value) {
    co_await sleep(clock, delay);
    co_return value;
}

TEST(CancellationToken, CancelFailsEveryPendingWaitAtOnceAndRunsCleanUpOnce) {
    FakeClock clock;
    CancellationToken token;
    int cleanUps = 0;
    // The registration has to be kept in a variable: once it is destroyed, the handler is off the
    // token.
    const auto registration = token.onCancel([&cleanUps] { ++cleanUps; });

    Outcome<int> guarded;
    Outcome<bool> sleeping;
    Outcome<int> joined;
    Outcome<bool> signalled;
    Promise<int> never;
    // Three kinds of wait are under way: a guarded task, a sleep that knows the token, and a
    // guarded future that nobody completes.
    capture(token.guard(valueAfter(clock, 10s, 1)), guarded);
    captureVoid(sleep(clock, 1h, token), sleeping);
    capture(token.guard(never.future()), joined);
    // The future is passed as a parameter, which the coroutine frame stores. A capture would sit
    // in the temporary lambda, which is gone after this statement while the coroutine still waits.
    captureVoid([](Future<void> cancelled) -> QCoro::Task<void> { co_await cancelled; }(token.cancelled()),
                signalled);
    EXPECT_FALSE(guarded.done || sleeping.done || joined.done || signalled.done);

    token.cancel();
    // All three fail within cancel() itself, with no time passing; the signal fires too.
    ASSERT_TRUE(guarded.done && sleeping.done && joined.done);
    EXPECT_TRUE(signalled.done && signalled.value);
    EXPECT_TRUE(holds<OperationCancelledException>(guarded.error));
    EXPECT_TRUE(holds<OperationCancelledException>(sleeping.error));
    EXPECT_TRUE(holds<OperationCancelledException>(joined.error));
    // A second cancel must not run the handler again, so the count stays 1.
    token.cancel();
    EXPECT_EQ(cleanUps, 1);
    // The cancelled sleep released its timer; the guarded work keeps running on its own.
    clock.advance(10s);
    // The work produces its 1 at 10 s, after the guard has failed; that late value must not reach
    // the outcome.
    EXPECT_FALSE(guarded.value.has_value());
}

TEST(CancellationToken, AlreadyCancelledFailsAtOnceWithTheOperationsOwnError) {
    // The function given to the token builds the error that its guarded waits fail with, here in
    // place of OperationCancelledException.
    CancellationToken token([] { return std::make_exception_ptr(ConnectionAdvice(ConnectionAction::cancelled)); });
    token.cancel();
    Outcome<int> outcome;
    Promise<int> pending;
    capture(token.guard(pending.future()), outcome);
    ASSERT_TRUE(outcome.done);
    EXPECT_TRUE(holds<ConnectionAdvice>(outcome.error));

    int lateCleanUps = 0;
    const auto late = token.onCancel([&lateCleanUps] { ++lateCleanUps; });
    EXPECT_EQ(lateCleanUps, 1); // registered after the cancel: runs at once
}

TEST(CancellationToken, GuardAroundWorkWithItsOwnCleanUpFailsWithTheTokensError) {
    CancellationToken token([] { return std::make_exception_ptr(ConnectionAdvice(ConnectionAction::cancelled)); });
    // The work aborts itself on the same token (as an HTTP request does), with an error of its own.
    Promise<int> work;
    // The lambda holds a copy of the promise that settles the same future. One cancel() therefore
    // triggers both this StateException and the guard's ConnectionAdvice, and the caller has to
    // see the latter.
    const auto abort = token.onCancel([work] {
        work.fail(std::make_exception_ptr(StateException(QStringLiteral("request aborted"))));
    });
    Outcome<int> outcome;
    capture(token.guard(work.future()), outcome);
    token.cancel();
    ASSERT_TRUE(outcome.done);
    EXPECT_TRUE(holds<ConnectionAdvice>(outcome.error));
}

TEST(CancellationToken, ResultArrivingFirstWinsAndRemovedHandlerNeverRuns) {
    FakeClock clock;
    CancellationToken token;
    Outcome<int> outcome;
    // The work ends at 1 s with 7, before the token is cancelled.
    capture(token.guard(valueAfter(clock, 1s, 7)), outcome);
    int calls = 0;
    {
        // Leaving the block destroys the registration, so the cancel() further down finds no
        // handler to call.
        const auto registration = token.onCancel([&calls] { ++calls; });
    }
    clock.advance(1s);
    ASSERT_TRUE(outcome.done);
    EXPECT_EQ(outcome.value, 7);
    token.cancel();
    EXPECT_EQ(calls, 0);
}

TEST(CancellationToken, HandlerRemovedByAnEarlierHandlerDoesNotRun) {
    // A handler's owner is destroyed (dropping its registration) by work that a newer handler
    // resumes; the dropped handler would touch that owner, so it must not run any more.
    CancellationToken token;
    bool droppedHandlerRan = false;
    std::optional<CancelRegistration> owned = token.onCancel([&droppedHandlerRan] { droppedHandlerRan = true; });
    // Registered second but run first, since cancel() goes from the newest handler to the older
    // ones. `owned` is therefore empty before its own handler's turn.
    const auto destroyer = token.onCancel([&owned] { owned.reset(); });
    token.cancel();
    EXPECT_FALSE(owned.has_value());
    EXPECT_FALSE(droppedHandlerRan);
}

TEST(CancellationToken, ThrowingCleanUpGoesToTheLastResortAndTheCancellationCompletes) {
    // Collects the texts of errors that reach the last resort; it has to exist before cancel()
    // makes the handler throw.
    tarvo::testing::ReportedErrors reported;
    CancellationToken token;
    Outcome<int> older;
    Promise<int> olderWork;
    // One wait is guarded before the throwing handler is registered and one after it, so whichever
    // way the handlers are walked, one of them comes after the throw.
    capture(token.guard(olderWork.future()), older);
    const auto throwing = token.onCancel([] { throw StateException(QStringLiteral("clean-up broke")); });
    Outcome<int> newer;
    Promise<int> newerWork;
    capture(token.guard(newerWork.future()), newer);
    Outcome<bool> signalled;
    captureVoid([](Future<void> cancelled) -> QCoro::Task<void> { co_await cancelled; }(token.cancelled()),
                signalled);

    EXPECT_NO_THROW(token.cancel());
    // Waits guarded before and after the throwing handler fail alike; the signal fires.
    ASSERT_TRUE(older.done && newer.done);
    EXPECT_TRUE(holds<OperationCancelledException>(older.error));
    EXPECT_TRUE(holds<OperationCancelledException>(newer.error));
    EXPECT_TRUE(signalled.done && signalled.value);
    EXPECT_TRUE(token.cancelled().isSettled());
    EXPECT_EQ(reported.texts, std::vector<QString>{QStringLiteral("clean-up broke")});
}

TEST(Future, ThrowingSettledCallbackNeitherStrandsWaitersNorReachesTheSettler) {
    tarvo::testing::ReportedErrors reported;
    Promise<int> promise;
    // Registered ahead of the second callback and the waiter, so both depend on this exception
    // being contained.
    promise.future().onSettled([] { throw StateException(QStringLiteral("callback broke")); });
    bool laterCallbackRan = false;
    promise.future().onSettled([&laterCallbackRan] { laterCallbackRan = true; });
    Outcome<int> waiter;
    capture([](Future<int> future) -> QCoro::Task<int> { co_return co_await future; }(promise.future()), waiter);

    // The second callback and the waiter are served within complete(), and the exception goes to
    // `reported` instead of to this caller.
    EXPECT_NO_THROW(promise.complete(5));
    EXPECT_TRUE(laterCallbackRan);
    EXPECT_EQ(waiter.value, 5);
    EXPECT_EQ(reported.texts, std::vector<QString>{QStringLiteral("callback broke")});
}

TEST(SingleFlight, ThreeCallersShareOneRunAndItsResult) {
    FakeClock clock;
    SingleFlight<int> refresh;
    int runs = 0;
    const auto start = [&] {
        ++runs;
        // The value names the run it came from: 41 for the first, 42 for the second. If each
        // caller had started its own run, they would get 41, 42 and 43.
        return valueAfter(clock, 5s, 40 + runs);
    };
    Outcome<int> a, b, c;
    // All three calls come before the clock moves, so the second and third find the first run
    // still in flight.
    capture(refresh.run(start), a);
    capture(refresh.run(start), b);
    capture(refresh.run(start), c);
    EXPECT_TRUE(refresh.isRunning());
    clock.advance(5s);
    ASSERT_TRUE(a.done && b.done && c.done);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(a.value, 41);
    EXPECT_EQ(b.value, 41);
    EXPECT_EQ(c.value, 41);
    EXPECT_FALSE(refresh.isRunning());

    // The next call after the run has ended starts a new one.
    Outcome<int> d;
    capture(refresh.run(start), d);
    clock.advance(5s);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(d.value, 42);
}

// Fails after a delay rather than during the call, so that other callers can join the run first.
QCoro::Task<int> failAfter(Clock &clock, Duration delay) {
    co_await sleep(clock, delay);
    throw StateException(QStringLiteral("refresh_failed"));
}

TEST(SingleFlight, ThreeCallersAllReceiveTheRunsErrorAndARetryRunsAgain) {
    FakeClock clock;
    SingleFlight<int> refresh;
    int runs = 0;
    Outcome<int> a, b, c;
    const auto failing = [&] {
        ++runs;
        return failAfter(clock, 1s);
    };
    capture(refresh.run(failing), a);
    capture(refresh.run(failing), b);
    capture(refresh.run(failing), c);
    clock.advance(1s);
    EXPECT_EQ(runs, 1);
    // One failed run has to deliver its error to all three callers, not just to the one that
    // started it.
    for (const auto *outcome : {&a, &b, &c}) {
        ASSERT_TRUE(outcome->done);
        EXPECT_TRUE(holds<StateException>(outcome->error));
    }
    Outcome<int> retry;
    // The failure is not remembered: with no run in flight, this call starts run 2 and gets its
    // value.
    capture(refresh.run([&] { ++runs; return valueAfter(clock, 0s, 1); }), retry);
    clock.advance(0s);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(retry.value, 1);
}

TEST(SingleFlight, SynchronouslyFinishingRunDoesNotStayInFlight) {
    SingleFlight<int> refresh;
    // The task is over by the time this call returns. If run() still marked it as running, later
    // callers would join a run that has already ended.
    const auto immediate = []() -> QCoro::Task<int> { co_return 3; };
    Outcome<int> first;
    capture(refresh.run(immediate), first);
    EXPECT_EQ(first.value, 3);
    EXPECT_FALSE(refresh.isRunning());
}

TEST(SerialChain, WritesRunInOrderAndAFailureDoesNotBlockTheChain) {
    FakeClock clock;
    SerialChain chain;
    std::vector<std::string> log;
    // Returns a callable, not a started task, so the chain decides when each write begins. The
    // name, time and failure flag are copied because these parameters are gone by then, and the
    // coroutine reads them again after its sleep, so the chain must keep the callable that long.
    const auto write = [&](std::string name, Duration takes, bool fails) {
        return [&, name, takes, fails]() -> QCoro::Task<std::string> {
            log.push_back("start " + name);
            co_await sleep(clock, takes);
            log.push_back("end " + name);
            if (fails) {
                throw StateException(QStringLiteral("disk full"));
            }
            co_return name;
        };
    };
    Outcome<std::string> first, second, third;
    capture(chain.enqueue(write("a", 3s, false)), first);
    capture(chain.enqueue(write("b", 1s, true)), second);
    capture(chain.enqueue(write("c", 1s, false)), third);
    Outcome<bool> drained;
    // Asked for while all three writes are unfinished; it has to succeed even though "b" fails.
    captureVoid(chain.drained(), drained);

    // One after the other, the writes end at 3 s, 4 s and 5 s, within this one step. Side by side,
    // "b" and "c" would start before "a" had ended, and the log would show it.
    clock.advance(10s);
    const std::vector<std::string> expected{"start a", "end a", "start b", "end b", "start c", "end c"};
    EXPECT_EQ(log, expected);
    EXPECT_EQ(first.value, "a");
    EXPECT_TRUE(holds<StateException>(second.error));
    EXPECT_EQ(third.value, "c");
    EXPECT_TRUE(drained.done && drained.value);
}

TEST(SerialChain, ManyOperationsThatFinishAtOnceRunWithoutGrowingTheStack) {
    SerialChain chain;
    Promise<void> gate;
    Outcome<bool> first;
    // Holds the chain at its first operation until the gate opens, so that everything below piles
    // up behind it.
    captureVoid(chain.enqueue([gate]() -> QCoro::Task<void> { co_await gate.future(); }), first);
    // Large enough to matter: if each finished operation started the next from inside its own
    // call, this many calls would nest on the stack.
    constexpr int kQueued = 10'000;
    std::vector<int> order;
    order.reserve(kQueued);
    Outcome<int> last;
    for (int i = 0; i < kQueued; ++i) {
        auto operation = [&order, i]() -> QCoro::Task<int> {
            order.push_back(i);
            co_return i;
        };
        // Only the last operation's result, 9999, is looked at; the tasks of the others are
        // dropped, and their operations must run all the same.
        if (i + 1 < kQueued) {
            (void)chain.enqueue(operation);
        } else {
            capture(chain.enqueue(operation), last);
        }
    }
    Outcome<bool> drained;
    captureVoid(chain.drained(), drained);
    // No operation may overtake the one that waits at the gate.
    EXPECT_TRUE(order.empty());

    // The whole queue runs inside this call: the checks follow directly, with no event loop turned
    // in between.
    gate.complete();
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kQueued));
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_TRUE(first.done && first.value);
    EXPECT_EQ(last.value, kQueued - 1);
    EXPECT_TRUE(drained.done && drained.value);
}

TEST(WhenAll, WaitsForAllAndRaisesTheFirstFailureInTime) {
    FakeClock clock;
    const auto failing = [&clock](Duration after, QString code) -> QCoro::Task<void> {
        co_await sleep(clock, after);
        throw StateException(code);
    };
    std::vector<QCoro::Task<void>> tasks;
    // The task listed first fails last, at 3 s, and the second fails at 1 s, so the test can tell
    // the first failure in time from the first in the list.
    tasks.push_back(failing(3s, QStringLiteral("late")));
    tasks.push_back(failing(1s, QStringLiteral("early")));
    Outcome<bool> outcome;
    captureVoid(whenAll(std::move(tasks)), outcome);
    // At 2 s "early" has already failed, but the combined task must not end before "late" does at
    // 3 s.
    clock.advance(2s);
    EXPECT_FALSE(outcome.done); // still waiting for the second task
    clock.advance(1s);
    ASSERT_TRUE(outcome.done);
    try {
        std::rethrow_exception(outcome.error);
    } catch (const StateException &e) {
        EXPECT_EQ(e.message(), QStringLiteral("early"));
    }

    std::vector<QCoro::Task<int>> values;
    // The second task finishes first, at 1 s against 2 s, yet the results must come in list order:
    // {1, 2}.
    values.push_back(valueAfter(clock, 2s, 1));
    values.push_back(valueAfter(clock, 1s, 2));
    Outcome<std::vector<int>> all;
    capture(whenAll(std::move(values)), all);
    clock.advance(2s);
    EXPECT_EQ(all.value, (std::vector<int>{1, 2}));
}

TEST(WithTimeout, FailsWithTimeoutWhenTheTaskIsLate) {
    FakeClock clock;
    Outcome<int> late, early;
    // The same 2 s of work under two limits: 1 s is too short, so the wait fails at 1 s; 3 s is
    // enough, so the value arrives at 2 s.
    capture(withTimeout(clock, 1s, valueAfter(clock, 2s, 1)), late);
    capture(withTimeout(clock, 3s, valueAfter(clock, 2s, 2)), early);
    clock.advance(1s);
    ASSERT_TRUE(late.done);
    EXPECT_TRUE(holds<TimeoutException>(late.error));
    clock.advance(1s);
    EXPECT_EQ(early.value, 2);
}

TEST(Generation, OnlyTheLatestNotedValueIsCurrent) {
    Generation generation;
    const auto first = generation.advance();
    // Makes the value handed out before it outdated.
    const auto second = generation.advance();
    EXPECT_FALSE(generation.isCurrent(first));
    EXPECT_TRUE(generation.isCurrent(second));
}

TEST(LivenessGuard, TokenTellsWhetherTheOwnerStillExists) {
    // The optional lets the test end the owner's life at a chosen line.
    std::optional<LivenessGuard> owner(std::in_place);
    const auto token = owner->token();
    EXPECT_TRUE(token.isAlive());
    LivenessGuard copy = *owner; // a copy is another owner
    owner.reset();
    EXPECT_FALSE(token.isAlive());
    EXPECT_TRUE(copy.token().isAlive());
}

// Provides the Qt event loop on which waiters learn that their producer is gone.
class ProducerTest : public tarvo::testing::QtAppTest {};

TEST_F(ProducerTest, LastPromiseGoingAwayFailsItsWaitersOnALaterTurn) {
    std::optional<Promise<int>> promise(std::in_place);
    Outcome<int> waiter;
    capture([](Future<int> future) -> QCoro::Task<int> { co_return co_await future; }(promise->future()), waiter);
    // Copies of a promise count together as one producer; the future fails only when the last of
    // them is gone.
    auto copy = std::make_optional(*promise);
    promise.reset();
    // Gives a failure that was wrongly queued the chance to arrive before the check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(waiter.done); // a copy still produces the result

    copy.reset();
    EXPECT_FALSE(waiter.done); // never inside the destructor
    ASSERT_TRUE(spinUntil([&] { return waiter.done; }));
    // Both checks hold for one error because BrokenPromiseException derives from
    // OperationCancelledException, so code that handles cancellation catches it too.
    EXPECT_TRUE(holds<BrokenPromiseException>(waiter.error));
    EXPECT_TRUE(holds<OperationCancelledException>(waiter.error));
}

TEST_F(ProducerTest, SettledCallbackOnAFutureNobodyKeepsFailsWhenItsProducerGoes) {
    std::optional<Promise<int>> promise(std::in_place);
    bool called = false;
    // The future is a temporary that ends with this statement; the callback must stay registered
    // without it.
    promise->future().onSettled([&called] { called = true; });
    promise.reset();
    EXPECT_FALSE(called); // never inside the destructor
    ASSERT_TRUE(spinUntil([&] { return called; }));
}

TEST_F(ProducerTest, ChainGoingAwayStartsNoQueuedOperationAndFailsItsCallersOnALaterTurn) {
    // The usual owner: an object whose queued operations use its own members.
    struct Owner {
        // Declared before the chain, so it is destroyed after it.
        std::vector<std::string> log;
        SerialChain chain;
    };
    auto owner = std::make_unique<Owner>();
    Promise<void> gate;
    Outcome<bool> running, queued;
    // The coroutine uses the gate alone and nothing of the owner, so it can still finish after the
    // owner is gone.
    captureVoid(owner->chain.enqueue([gate]() -> QCoro::Task<void> { co_await gate.future(); }), running);
    // Holds a plain pointer to the owner. Started after the reset below, it would write to a
    // destroyed log, which is why the chain must drop it.
    captureVoid(owner->chain.enqueue([o = owner.get()]() -> QCoro::Task<void> {
                    o->log.push_back("queued ran");
                    co_return;
                }),
                queued);

    owner.reset();
    EXPECT_FALSE(queued.done); // never inside the destructor
    gate.complete();           // the running operation ends after its owner
    EXPECT_TRUE(running.done && running.value);
    ASSERT_TRUE(spinUntil([&] { return queued.done; }));
    EXPECT_TRUE(holds<BrokenPromiseException>(queued.error));
}

TEST_F(ProducerTest, ClockGoingAwayFailsItsSleepsOnALaterTurn) {
    auto clock = std::make_optional<FakeClock>();
    CancellationToken token;
    Outcome<bool> sleeping, sleepingWithToken;
    // Both sleeps have an hour to go and nobody cancels the token, so only the loss of the clock
    // can end them.
    captureVoid(sleep(*clock, 1h), sleeping);
    captureVoid(sleep(*clock, 1h, token), sleepingWithToken);
    clock.reset();
    EXPECT_FALSE(sleeping.done || sleepingWithToken.done);
    ASSERT_TRUE(spinUntil([&] { return sleeping.done && sleepingWithToken.done; }));
    EXPECT_TRUE(holds<OperationCancelledException>(sleeping.error));
    EXPECT_TRUE(holds<BrokenPromiseException>(sleepingWithToken.error)); // not the token's own error
}

class SpawnTest : public tarvo::testing::QtAppTest {
protected:
    // The sink outlasts a single test and may refer to that test's locals, so it is cleared before
    // the next one runs.
    void TearDown() override { setUncaughtErrorSink({}); }
};

TEST_F(SpawnTest, EscapedExceptionReachesTheSinkAndTheLoopKeepsRunning) {
    std::vector<QString> reported;
    setUncaughtErrorSink([&reported](std::exception_ptr error) { reported.push_back(describeException(error)); });

    // Fails in the event loop after 5 ms of real time, when spawn() has long returned.
    spawn([]() -> QCoro::Task<void> {
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        throw StateException(QStringLiteral("zone failure"));
    }());
    // The co_return is never reached but makes the lambda a coroutine; without it the exception
    // would leave the call itself and never get to spawn(). It throws before its first suspension,
    // so it is reported first although it was spawned second.
    spawn([]() -> QCoro::Task<void> { throw std::runtime_error("sync failure"); co_return; }());

    bool laterWorkRan = false;
    // Due well after the 5 ms failure, so it shows that the loop still works after both errors.
    QTimer::singleShot(30, [&laterWorkRan] { laterWorkRan = true; });
    ASSERT_TRUE(spinUntil([&] { return laterWorkRan; }));
    ASSERT_EQ(reported.size(), 2U);
    EXPECT_EQ(reported[0], QStringLiteral("sync failure"));
    EXPECT_EQ(reported[1], QStringLiteral("zone failure"));
}

TEST_F(SpawnTest, CallableAndItsCapturesLiveUntilItsTaskEnds) {
    // The usual call shape: a capturing lambda coroutine that suspends before using its captures.
    tarvo::testing::ReportedErrors reported;
    FakeClock clock;
    std::vector<std::string> seen;
    const std::string name(64, 'n'); // long enough to live on the heap
    // The callable itself is passed, not the task it returns. `name` is read from the lambda after
    // the sleep, so spawn() has to keep the lambda until the task ends.
    spawn([&clock, &seen, name]() -> QCoro::Task<void> {
        co_await sleep(clock, 1s);
        seen.push_back(name);
    });
    // A task with a result nobody reads must still have its error reported.
    spawn([]() -> QCoro::Task<int> {
        throw StateException(QStringLiteral("callable failed"));
        co_return 0;
    });
    clock.advance(1s);
    EXPECT_EQ(seen, std::vector<std::string>{name});
    EXPECT_EQ(reported.texts, std::vector<QString>{QStringLiteral("callable failed")});
}

TEST_F(SpawnTest, ThrowingSinkIsContained) {
    setUncaughtErrorSink([](std::exception_ptr) { throw std::runtime_error("sink broke"); });
    spawn([]() -> QCoro::Task<void> { throw StateException(QStringLiteral("x")); co_return; }());
    // Getting here is the check: an exception let out of the sink would have left spawn() and
    // failed the test.
    SUCCEED();
}


// deliver() waits for a condition that never holds, so it turns the loop for the whole 20 ms. That
// gives unwanted deliveries time to show up as well.
class BroadcastTest : public tarvo::testing::QtAppTest {
protected:
    // Lets every delivery queued so far happen.
    static void deliver() { spinUntil([] { return false; }, 20ms); }
};

// A value reaches, on a later turn and in the order sent, the listeners subscribed when it was
// sent: not one that came later, left before the delivery turn, or while nobody listened.
TEST_F(BroadcastTest, ValuesReachTheListenersOfTheirMomentInOrderOnALaterTurn) {
    Broadcast<int> stream;
    stream.send(0); // nobody listens: lost
    std::vector<int> first;
    std::vector<int> late;
    std::vector<int> leaving;
    auto firstListening = stream.listen([&first](const int &value) { first.push_back(value); });
    auto leavingListening = stream.listen([&leaving](const int &value) { leaving.push_back(value); });
    // Sent while `first` and `leaving` listen; `late` joins only before the 2.
    stream.send(1);
    auto lateListening = stream.listen([&late](const int &value) { late.push_back(value); });
    stream.send(2);
    EXPECT_TRUE(first.empty()) << "nothing is delivered during send";
    // Ends after both values were sent but before the delivery turn, so this listener gets
    // neither.
    leavingListening.reset();
    deliver();
    EXPECT_EQ(first, (std::vector{1, 2}));
    EXPECT_EQ(late, std::vector{2});
    EXPECT_TRUE(leaving.empty());

    lateListening = {}; // a subscription replaced by an empty one stops listening too
    stream.send(3);
    deliver();
    EXPECT_EQ(first, (std::vector{1, 2, 3}));
    EXPECT_EQ(late, std::vector{2});
}

// A listener that ends its own or another's subscription, or throws, during a delivery: the others
// still receive the value, the error goes to the last resort, and a stream gone before the
// delivery turn delivers nothing (its subscriptions may outlive it).
TEST_F(BroadcastTest, ListenersThatLeaveOrThrowAndAStreamGoneBeforeItsDelivery) {
    tarvo::testing::ReportedErrors reported;
    auto stream = std::make_unique<Broadcast<QString>>();
    std::vector<QString> seen;
    // Declared ahead of the first listener, whose handler ends it by reference, and assigned only
    // after that handler is registered.
    Broadcast<QString>::Subscription second;
    auto first = stream->listen([&](const QString &value) {
        second.reset();
        throw StateException(QStringLiteral("listener broke on ") + value);
    });
    second = stream->listen([&seen](const QString &value) { seen.push_back(value); });
    auto third = stream->listen([&seen](const QString &value) { seen.push_back(QStringLiteral("third ") + value); });
    // In the delivery the first listener ends the second and then throws; the second is skipped,
    // and the third must still get its value.
    stream->send(QStringLiteral("a"));
    deliver();
    EXPECT_EQ(seen, std::vector{QStringLiteral("third a")}) << "the second left before its delivery";
    EXPECT_EQ(reported.texts, std::vector{QStringLiteral("listener broke on a")});

    // Queued when the stream is destroyed. If it were still delivered, `seen` would gain "third
    // b".
    stream->send(QStringLiteral("b"));
    stream.reset();
    deliver();
    EXPECT_EQ(seen, std::vector{QStringLiteral("third a")});
    // These subscriptions end after their stream, so reset() must not depend on it.
    third.reset();
    first.reset();
}

} // namespace
} // namespace tarvo::async
