// The ordering of connects, switches and stops: the generation, one cancellation per operation
// (failing every guarded wait at once), the connect in flight and the shared stop, on a fake clock.

#include "qt_app_fixture.hpp"
#include "platforms/windows/connection_operations.hpp"

#include "base/errors/connection_exception.hpp"
#include "base/testing/fake_clock.hpp"

#include <gtest/gtest.h>

namespace tarvo::platforms {
namespace {

using namespace std::chrono_literals;

// The fixture plays the backend's part around ConnectionOperations: connect() and stop() start
// coroutines whose only delays are sleeps on the fake clock, and each step is logged in the test's
// trace. Nothing moves until advance() is called, so a test can check which steps happen at once
// and which need time. The trace is held by reference and has to outlive the coroutines that write
// to it.
class ConnectionOperationsTest : public tarvo::testing::QtAppTest {
protected:
    // A connect as the backend runs it: request, operation, then a body that waits `work` on the
    // clock, guarded by its operation.
    async::Future<void> connect(Duration work, std::vector<std::string> &trace, std::string name) {
        // The lambda captures nothing and takes everything as parameters, because a coroutine
        // keeps its parameters in its frame, while captures would be lost with the temporary
        // closure at the first suspension.
        return async::share([](ConnectionOperationsTest &self, Duration length, std::vector<std::string> &events,
                               std::string label) -> QCoro::Task<void> {
            // The number is noted before the first wait, so that begin() can tell when a later
            // stop or connect has overtaken this request.
            const std::uint64_t noted = self.operations.request();
            auto beginning = self.operations.begin(noted);
            // A request overtaken before it begins fails here, before any entry is logged, which
            // is why such connects are absent from the expected traces.
            const ConnectionOperation operation = co_await beginning;
            events.push_back(label + " runs");
            auto running = self.operations.runConnect(
                operation,
                [&self, length, operation, &events, label]() -> QCoro::Task<void> {
                    try {
                        co_await sleep(self.clock, length, operation.cancellation);
                        events.push_back(label + " done");
                        // Returning here leaves the code below the handler to the cancelled path
                        // alone. The clean-up wait has to stand there because C++ forbids co_await
                        // inside a catch block.
                        co_return;
                    } catch (const ConnectionCancelled &) {
                        events.push_back(label + " cancelled");
                    }
                    // Cleaning up after a cancellation takes time, as stopping a core does.
                    co_await sleep(self.clock, 50ms);
                    // The wait above is given no cancellation, so it lasts its full 50 ms although
                    // the operation is already cancelled.
                    events.push_back(label + " cleaned up");
                    throw ConnectionCancelled();
                },
                [&self] { return self.verified; });
            co_await running;
        }(*this, work, trace, std::move(name)));
    }

    async::Future<void> stop(std::vector<std::string> &trace) {
        return operations.stop([this, &trace](std::optional<async::Future<void>> pending) -> QCoro::Task<void> {
            trace.push_back(pending ? "stop waits for the connect" : "stop");
            if (pending) {
                // Waits for the connect to end either way: its cancellation is not rethrown here,
                // so the stop goes on to its own 100 ms.
                co_await pending->settled();
            }
            co_await sleep(clock, 100ms);
            trace.push_back("stopped");
        });
    }

    void advance(Duration by) {
        // Moving the clock comes first; the event loop then runs whatever continuations that
        // queued, before the test looks at the results.
        clock.advance(by);
        QCoreApplication::processEvents();
    }

    static bool cancelled(const async::Future<void> &future) {
        if (!future.hasError()) {
            return false;
        }
        // The type of a stored exception can only be found by rethrowing it. Any other error gives
        // false, so an unrelated failure does not pass for a cancellation.
        try {
            std::rethrow_exception(future.error());
        } catch (const ConnectionCancelled &) {
            return true;
        } catch (...) {
            return false;
        }
    }

    tarvo::testing::FakeClock clock;
    ConnectionOperations operations;
    // Read by reference when the operations ask whether the core is verified, so a test sets it
    // before the connect ends.
    bool verified = true;
};

TEST_F(ConnectionOperationsTest, AStopDuringAConnectFailsItsWaitsAtOnceAndWaitsForItsCleanUp) {
    std::vector<std::string> trace;
    const auto connecting = connect(5s, trace, "connect");
    advance(1s);
    // Read once the connect has begun, so the rise of one below comes from the stop alone.
    const std::uint64_t before = operations.generation();
    const auto stopping = stop(trace);
    EXPECT_EQ(operations.generation(), before + 1);
    EXPECT_EQ(trace, (std::vector<std::string>{"connect runs", "connect cancelled", "stop waits for the connect"}))
        << "the guarded wait failed at once";
    // The clean-up runs from 1 s to 1.05 s, and only then does the stop's own 100 ms begin, so it
    // settles at 1.15 s.
    advance(50ms);
    EXPECT_TRUE(cancelled(connecting));
    EXPECT_FALSE(stopping.isSettled());
    advance(100ms);
    ASSERT_TRUE(stopping.isSettled());
    EXPECT_EQ(trace, (std::vector<std::string>{"connect runs", "connect cancelled", "stop waits for the connect",
                                               "connect cleaned up", "stopped"}));
    EXPECT_FALSE(operations.current()) << "a stop leaves no operation";
    EXPECT_FALSE(operations.connectInFlight());
}

TEST_F(ConnectionOperationsTest, ConcurrentStopsShareOneStopAndEachRaisesTheGeneration) {
    std::vector<std::string> trace;
    const std::uint64_t before = operations.generation();
    const auto first = stop(trace);
    const auto second = stop(trace);
    EXPECT_EQ(operations.generation(), before + 2);
    EXPECT_TRUE(operations.stopInFlight());
    advance(100ms);
    EXPECT_TRUE(first.isSettled() && second.isSettled());
    EXPECT_EQ(trace, (std::vector<std::string>{"stop", "stopped"})) << "one stop ran";
    EXPECT_FALSE(operations.stopInFlight());
    (void)stop(trace);
    EXPECT_EQ(trace.size(), 3U) << "the next stop runs anew";
    // Lets the last stop finish while the trace it writes to still exists.
    advance(100ms);
}

// The latest request wins: a newer connect cancels the running one and starts once it has ended;
// a connect asked for during a stop waits for it, and a stop after it cancels it before it begins.
TEST_F(ConnectionOperationsTest, TheLatestRequestWins) {
    std::vector<std::string> trace;
    const auto older = connect(5s, trace, "older");
    const auto newer = connect(2s, trace, "newer");
    advance(50ms);
    EXPECT_TRUE(cancelled(older));
    // The newer connect began at 50 ms, when the older had cleaned up, so its 2 s end at 2.05 s.
    advance(2s);
    ASSERT_TRUE(newer.isSettled());
    EXPECT_FALSE(newer.hasError());
    EXPECT_EQ(trace, (std::vector<std::string>{"older runs", "older cancelled", "older cleaned up", "newer runs",
                                               "newer done"}));
    ASSERT_TRUE(operations.current()) << "a verified connection keeps its operation";

    trace.clear();
    const auto stopping = stop(trace);
    const auto waiting = connect(1s, trace, "after the stop");
    const auto cancelledBeforeItBegan = connect(1s, trace, "replaced");
    EXPECT_FALSE(waiting.isSettled()) << "waits for the stop";
    advance(100ms);
    EXPECT_TRUE(stopping.isSettled());
    EXPECT_TRUE(cancelled(waiting));
    advance(1s);
    EXPECT_FALSE(cancelledBeforeItBegan.hasError());
    EXPECT_EQ(trace, (std::vector<std::string>{"stop", "stopped", "replaced runs", "replaced done"}));

    (void)stop(trace);
    // Asked for while the stop above is still running, so it has not begun when the next stop
    // overtakes it.
    const auto late = connect(1s, trace, "late");
    (void)stop(trace);
    advance(200ms);
    EXPECT_TRUE(cancelled(late)) << "a stop after the request cancels it before it begins";
}

TEST_F(ConnectionOperationsTest, AnOperationStaysCurrentOnlyWithAVerifiedCore) {
    std::vector<std::string> trace;
    verified = false;
    const auto failed = connect(1s, trace, "unverified");
    advance(1s);
    ASSERT_TRUE(failed.isSettled());
    // The body ended without an error, yet no operation is kept, since the verification callback
    // returned false.
    EXPECT_FALSE(operations.current());

    verified = true;
    const auto succeeded = connect(1s, trace, "verified");
    advance(1s);
    ASSERT_TRUE(operations.current());
    EXPECT_TRUE(operations.isCurrent(*operations.current()));
    // Copied because the stop leaves no current operation; the copy still sees the cancellation
    // made through the original.
    const ConnectionOperation kept = *operations.current();
    (void)stop(trace);
    EXPECT_FALSE(operations.isCurrent(kept));
    EXPECT_TRUE(kept.cancellation.isCancelled());
    advance(100ms);
}

} // namespace
} // namespace tarvo::platforms
