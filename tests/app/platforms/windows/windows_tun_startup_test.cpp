// The TUN adapter's start with its bounded waits and one core restart, the race against the core's
// exit, and the teardown waits, against the host's side of "tarvo/tun_monitor" scripted on an
// in-process messenger and a fake clock.

#include "qt_app_fixture.hpp"
#include "platforms/windows/windows_tun_startup.hpp"

#include "base/errors/connection_exception.hpp"
#include "base/testing/fake_clock.hpp"
#include "platforms/testing/fake_process_runner.hpp"

#include "tarvo/channel/method_channel.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace tarvo::platforms {
namespace {

using namespace std::chrono_literals;
using channel::MethodCall;
using channel::MethodResponder;
using channel::Value;

// Each waitForReady call takes the next word from `readiness`; once the queue is empty, the call
// stays unanswered in `held`. Fake time passes only inside `driven`, so a test that uses plain
// `await` runs with the clock standing still.
class TunStartupTest : public tarvo::testing::QtAppTest {
protected:
    void SetUp() override {
        host.setMethodCallHandler([this](const MethodCall &call, const std::shared_ptr<MethodResponder> &responder) {
            calls.push_back(call.method);
            if (call.method == "waitForReady") {
                const Value *limit = call.arguments.find(Value("timeoutMs"));
                // The codec may hand the number over as either integer width. A missing limit is
                // recorded as -1, so it shows up in a comparison of `waitLimits` instead of going
                // unnoticed.
                waitLimits.push_back(limit == nullptr                      ? -1
                                     : limit->is<std::int32_t>() ? limit->as<std::int32_t>()
                                                                 : limit->as<std::int64_t>());
                if (readiness.empty()) {
                    held = responder; // never answers: the core's exit has to end the wait
                    return;
                }
                responder->success(Value(readiness.front()));
                readiness.pop_front();
            } else if (call.method == "queryState") {
                // The one fixed answer to a state query; the teardown and reuse lines of the log
                // therefore end in state=adapterMissing.
                responder->success(Value("adapterMissing"));
            } else {
                responder->success(Value());
            }
        });
    }

    // Runs `task` while the fake clock moves on.
    template <typename T>
    T driven(QCoro::Task<T> task) {
        // Each step moves the clock by 50 ms, so a pause of 300 ms on the fake clock needs six
        // steps. The 10 s bound the wait itself.
        return await(std::move(task), 10s, [this] { clock.advance(50ms); });
    }

    // The future stays pending until a test completes `coreExit`, which stands for a core that
    // keeps running. An empty optional instead means that there is no core at all.
    [[nodiscard]] WindowsTunStartup::CoreExit runningCore() const {
        return [this] { return std::optional<async::Future<int>>(coreExit.future()); };
    }

    tarvo::testing::FakeClock clock;
    channel::LocalMessengerPair pair;
    channel::MethodChannel host{pair.host(), "tarvo/tun_monitor"};
    WindowsTunMonitor monitor{pair.app(), clock};
    testing::FakeProcessRunner runner;
    WindowsTunStartup startup{monitor, runner, clock};
    std::deque<std::string> readiness;
    std::shared_ptr<MethodResponder> held;
    std::vector<std::string> calls;
    std::vector<std::int64_t> waitLimits; // "timeoutMs" of every readiness wait asked of the host
    std::vector<QString> log;
    async::Promise<int> coreExit;
    // The token builds the exception that a cancelled wait throws; the tests below expect exactly
    // this ConnectionCancelled.
    async::CancellationToken operation{[] { return std::make_exception_ptr(ConnectionCancelled()); }};
};

// A pending or starting adapter gets a second, settling wait; a missing adapter or a failed check
// goes straight to the restart. "never ready" takes the longest way: routesPending, settling to
// adapterDown, restart to routesPending, settling to routesPending, then the failure.
TEST_F(TunStartupTest, WaitsSettlesAndRestartsOnce) {
    struct Case {
        const char *name;
        std::deque<std::string> answers;
        int restarts;
        std::vector<QString> phases;
        bool fails; // with limitedProxy, after the listings
    };
    const Case cases[] = {
        {"ready at once", {"ready"}, 0, {"initial readiness=ready"}, false},
        {"routes settle", {"routesPending", "ready"}, 0, {"initial readiness=routesPending", "settling readiness=ready"},
         false},
        {"ready after the restart", {"adapterMissing", "ready"}, 1,
         {"initial readiness=adapterMissing", "restart readiness=ready"}, false},
        {"restart settles", {"checkFailed", "adapterStarting", "ready"}, 1,
         {"initial readiness=checkFailed", "restart readiness=adapterStarting", "restart-settling readiness=ready"},
         false},
        {"never ready", {"routesPending", "adapterDown", "routesPending", "routesPending"}, 1,
         {"initial readiness=routesPending", "settling readiness=adapterDown", "restart readiness=routesPending",
          "restart-settling readiness=routesPending"},
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case lists exactly as many answers as it has phases. One wait too many would find
        // the queue empty and get no answer.
        readiness = c.answers;
        log.clear();
        // Counted anew for each case. The callbacks hold these counters by reference, so the task
        // has to be driven to its end within the same round.
        int stops = 0;
        int starts = 0;
        auto starting = startup.startWithRetry(
            runningCore(),
            [&stops]() -> QCoro::Task<void> {
                ++stops;
                co_return;
            },
            [&starts]() -> QCoro::Task<void> {
                ++starts;
                co_return;
            },
            operation, [this](const QString &line) { log.push_back(line); });
        std::vector<QString> expected;
        for (const QString &phase : c.phases) {
            expected.push_back(QStringLiteral("tun_startup phase=") + phase);
        }
        if (c.fails) {
            try {
                driven(std::move(starting));
                ADD_FAILURE() << "no failure";
            } catch (const ConnectionAdvice &advice) {
                EXPECT_EQ(advice.action(), ConnectionAction::limitedProxy);
            }
            // The failure record follows the phase lines: four phases make five lines. The
            // assertion also keeps `log.back()` from being read on an empty log, and the record is
            // popped so that the comparison below sees only phases.
            ASSERT_EQ(log.size(), expected.size() + 1);
            EXPECT_TRUE(log.back().startsWith(QStringLiteral("tun_failure route=")));
            EXPECT_TRUE(log.back().contains(QStringLiteral(" ipconfig=")));
            log.pop_back();
        } else {
            driven(std::move(starting));
        }
        EXPECT_EQ(log, expected);
        // Stop and start are counted apart, so a restart that ran only one of the two would be
        // noticed.
        EXPECT_EQ(stops, c.restarts);
        EXPECT_EQ(starts, c.restarts);
    }
    // The failure record lists the routes and adapters with the system's own tools.
    ASSERT_EQ(runner.runs().size(), 2U);
    // Only "never ready" fails, so the five cases together leave two runs: first the routes, then
    // the adapters.
    EXPECT_EQ(runner.runs()[0].arguments, (QStringList{"print", "-4"}));
    EXPECT_TRUE(runner.runs()[0].program.endsWith(QStringLiteral("route.exe")));
    EXPECT_EQ(runner.runs()[1].arguments, QStringList{"/all"});
}

TEST_F(TunStartupTest, TheCoresExitOrACancellationEndsTheWait) {
    // Shared, so that the wait is under way while the test plays the core's part, and its result
    // can still be awaited afterwards.
    auto waiting = async::share(startup.waitForReady(3s, runningCore(), operation));
    // The core may exit only once the host holds the request; otherwise the test would not show
    // that a pending wait is ended.
    ASSERT_TRUE(spinUntil([this] { return held != nullptr; }));
    coreExit.complete(1);
    // The future is passed as a parameter, which the coroutine keeps in its own frame; a capture
    // would live only as long as the temporary lambda.
    EXPECT_EQ(await([](async::Future<TunReadiness> f) -> QCoro::Task<TunReadiness> { co_return co_await f; }(waiting)),
              TunReadiness::coreExited);
    // The cancel call travels over the messenger and may arrive after the result is known, hence
    // the spinning.
    ASSERT_TRUE(spinUntil([this] { return calls.back() == "cancelWait"; })) << "the host's wait is ended";

    // Without any core to watch, the wait answers as if the core had exited.
    EXPECT_EQ(await(startup.waitForReady(3s, [] { return std::optional<async::Future<int>>(); }, operation)),
              TunReadiness::coreExited);

    // `coreExit` is already completed here, so the remaining steps need a core whose exit never
    // comes.
    async::Promise<int> stillRunning;
    // Here the host itself reports a cancelled wait while `operation` is still live; the start has
    // to end as cancelled all the same, not go on to a restart.
    readiness = {"cancelled"};
    auto cancelledWord = startup.startWithRetry(
        [stillRunning] { return std::optional<async::Future<int>>(stillRunning.future()); },
        []() -> QCoro::Task<void> { co_return; }, []() -> QCoro::Task<void> { co_return; }, operation,
        [](const QString &) {});
    EXPECT_THROW(driven(std::move(cancelledWord)), ConnectionCancelled);

    // The responder of the first wait is still stored. Without the reset the next spin would end
    // at once, before the new request has reached the host.
    held.reset();
    auto cancelled = async::share(startup.waitForReady(
        3s, [stillRunning] { return std::optional<async::Future<int>>(stillRunning.future()); }, operation));
    ASSERT_TRUE(spinUntil([this] { return held != nullptr; }));
    // The token is cancelled last because all the steps above share it, and they need it
    // uncancelled.
    operation.cancel();
    EXPECT_THROW(
        await([](async::Future<TunReadiness> f) -> QCoro::Task<TunReadiness> { co_return co_await f; }(cancelled)),
        ConnectionCancelled);
}

TEST_F(TunStartupTest, TeardownWaitsAreLogged) {
    // The flag appears in the log as reusable=. elapsedMs=0 shows that both teardowns and the
    // reuse wait ended at the first answer, before any fake time had passed.
    driven(startup.teardown(false, [this](const QString &line) { log.push_back(line); }));
    driven(startup.teardown(true, [this](const QString &line) { log.push_back(line); }));
    driven(startup.waitForReusable([this](const QString &line) { log.push_back(line); }));
    EXPECT_EQ(log, (std::vector<QString>{"tun_teardown reusable=false state=adapterMissing elapsedMs=0",
                                         "tun_teardown reusable=true state=adapterMissing elapsedMs=0",
                                         "tun_reuse_wait state=adapterMissing elapsedMs=0"}));
}

// Each phase asks the host for its own limit (3 s, 3 s more, 8 s after the restart, 5 s more), and
// the restart leaves 300 ms between the stop and the new start.
TEST_F(TunStartupTest, EachPhaseWaitsItsOwnLimit) {
    // These words lead through all four phases: pending asks for settling, down for the restart,
    // starting for settling again, and the last down ends the attempt.
    readiness = {"routesPending", "adapterDown", "adapterStarting", "adapterDown"};
    Duration stoppedAt{};
    Duration startedAt{};
    auto starting = startup.startWithRetry(
        runningCore(),
        [&]() -> QCoro::Task<void> {
            stoppedAt = clock.monotonic();
            co_return;
        },
        [&]() -> QCoro::Task<void> {
            startedAt = clock.monotonic();
            co_return;
        },
        operation, [](const QString &) {});
    EXPECT_THROW(driven(std::move(starting)), ConnectionAdvice);
    EXPECT_EQ(waitLimits, (std::vector<std::int64_t>{3000, 3000, 8000, 5000}));
    EXPECT_GE(startedAt - stoppedAt, 300ms);
    // The clock moves in steps of 50 ms, so together the two bounds let only a gap of exactly 300
    // ms pass.
    EXPECT_LT(startedAt - stoppedAt, 350ms);
}

// The failure record holds each listing cut after 65536 characters and marked with "…"; a tool
// that cannot run, or whose output cannot be read, leaves its part empty.
TEST_F(TunStartupTest, TheFailureRecordCutsEachListing) {
    const QString route = QStringLiteral("C:\\Windows\\System32\\route.exe");
    const QString ipconfig = QStringLiteral("C:\\Windows\\System32\\ipconfig.exe");
    // A run that ended with exit code 0; no text stands for an output that could not be read.
    const auto answer = [](std::optional<QString> output) {
        ProcessResult result;
        result.exitCode = 0;
        result.standardOutput = std::move(output);
        return result;
    };
    struct Case {
        const char *name;
        std::optional<QString> routes; // none: route.exe cannot be started
        // None: ipconfig.exe runs, but its output is unreadable. This differs from `routes`, where
        // none means that the tool does not start.
        std::optional<QString> adapters;
        QString expected;
    };
    // 65537 characters are cut to 65536 and get the mark; exactly 65536 stay whole and unmarked.
    // The failing tools still leave both labels in the line, so its shape stays the same.
    const Case cases[] = {
        {"longer than the limit", QString(65537, u'r'), QStringLiteral("short"),
         QStringLiteral("tun_failure route=") + QString(65536, u'r') + QStringLiteral("… ipconfig=short")},
        {"exactly the limit", QStringLiteral("x"), QString(65536, u'i'),
         QStringLiteral("tun_failure route=x ipconfig=") + QString(65536, u'i')},
        {"a tool that cannot run, an unreadable output", std::nullopt, std::nullopt,
         QStringLiteral("tun_failure route= ipconfig=")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.routes) {
            runner.scriptRun(route, answer(c.routes));
        } else {
            runner.scriptStartFailure(route);
        }
        runner.scriptRun(ipconfig, answer(c.adapters));
        log.clear();
        // Called directly, without a start before it, so the record is the only line in the log.
        driven(startup.writeFailureDiagnostic([this](const QString &line) { log.push_back(line); }));
        ASSERT_EQ(log.size(), 1U);
        EXPECT_EQ(log.front(), c.expected);
    }
    // The console tools write in the console's code page, and every run is bounded.
    for (const RunOptions &options : runner.runOptions()) {
        EXPECT_EQ(options.decoding, OutputDecoding::consoleCodePage);
        EXPECT_GT(options.timeLimit.count(), 0);
    }
}

// A stop while the route and adapter listings are taken: the attempt ends as cancelled, not with
// the advice for an adapter that never came up.
TEST_F(TunStartupTest, AStopDuringTheFailureRecordIsACancellation) {
    // The first word leads to the restart without settling, the second to the failure, so two
    // answers are enough to reach the record.
    readiness = {"adapterMissing", "adapterMissing"};
    auto starting = startup.startWithRetry(
        runningCore(), []() -> QCoro::Task<void> { co_return; }, []() -> QCoro::Task<void> { co_return; },
        operation, [this](const QString &line) {
            log.push_back(line);
            if (line.startsWith(QStringLiteral("tun_failure "))) {
                // The log callback runs between the listings and the advice, so the token is
                // cancelled at the last moment at which the outcome can still change.
                operation.cancel(); // the last step of the record
            }
        });
    EXPECT_THROW(driven(std::move(starting)), ConnectionCancelled);
    // The record is written in spite of the stop; only the way the attempt ends differs.
    EXPECT_TRUE(log.back().startsWith(QStringLiteral("tun_failure route=")));
}

} // namespace
} // namespace tarvo::platforms
