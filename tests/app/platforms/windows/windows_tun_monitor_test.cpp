/*
 * Tests the tunnel monitor against a scripted host on a local messenger pair, with a fake clock
 * that moves when a test advances it. A call on the monitor reaches the host's handler, which
 * records it and plays the next scripted answer; the tests then check the arguments sent and how
 * the reply was turned into a result. They separate the calls that turn a host failure into a
 * readiness value from those that throw. The last tests cover change notices and the polling
 * waits, including a monitor or a task that is dropped halfway through.
 */
#include "fixture_network.hpp"
#include "base/testing/fake_clock.hpp"
#include "platforms/windows/windows_tun_monitor.hpp"

#include "tarvo/channel/method_channel.hpp"
#include "tarvo/host/network_services.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <map>

namespace tarvo::platforms {
namespace {

using namespace std::chrono_literals;
using channel::MethodCall;
using channel::MethodResponder;
using channel::Value;

using fixture::map;

// The host's side of the channel: answers each method from a script and records the calls.
class TunMonitorTest : public tarvo::testing::QtAppTest {
protected:
    using Answer = std::function<void(const MethodCall &, const std::shared_ptr<MethodResponder> &)>;

    // Answers come from one queue per method, in the order they were scripted. The last one stays
    // in its queue and repeats, so a single "ready" can serve a whole polling wait. A method
    // without a script gets an error that carries its name.
    void SetUp() override {
        host.setMethodCallHandler([this](const MethodCall &call, const std::shared_ptr<MethodResponder> &responder) {
            calls.push_back(call);
            auto &queue = answers[call.method];
            if (queue.empty()) {
                responder->error("unscripted", call.method);
                return;
            }
            // Copied before pop_front, which destroys the queued original.
            const Answer answer = queue.front();
            if (queue.size() > 1) {
                queue.pop_front();
            }
            answer(call, responder);
        });
    }
    // Adds to the end of the queue and does not replace earlier answers; a test that changes the
    // script clears `answers` first.
    void answerWith(const std::string &method, Value value) {
        answers[method].push_back([value](const MethodCall &, const std::shared_ptr<MethodResponder> &r) { r->success(value); });
    }
    void failWith(const std::string &method, const char *code) {
        answers[method].push_back(
            [code](const MethodCall &, const std::shared_ptr<MethodResponder> &r) { r->error(code, "host failure"); });
    }
    template <typename T>
    T run(QCoro::Task<T> task) {
        return await(std::move(task));
    }

    tarvo::testing::FakeClock clock;
    // Comes before the host channel and the monitor, so it is destroyed after them, as both use
    // its messengers.
    channel::LocalMessengerPair pair;
    channel::MethodChannel host{pair.host(), "tarvo/tun_monitor"};
    WindowsTunMonitor monitor{pair.app(), clock};
    std::map<std::string, std::deque<Answer>> answers;
    std::vector<MethodCall> calls;
};

TEST_F(TunMonitorTest, PathsReplyBecomesRoutesAndAdapters) {
    answerWith("networkPaths",
               map({{"routes", map({{"1.1.1.1", map({{"interface", "Wi-Fi"}, {"kind", "uplink"}, {"prefix", 0},
                                                      {"uplink", "Wi-Fi"}, {"source", "192.168.1.5"}})},
                                    {"2606:4700:4700::1111", map({{"interface", "wg0"}, {"kind", "tunnel"}})},
                                    {"10.1.1.1", map({{"kind", "other"}})}})},
                    {"adapters", Value(Value::List{map({{"name", "Wi-Fi"}}), Value("not a map")})}}));
    const WindowsPaths paths = run(monitor.paths({QStringLiteral("1.1.1.1"), QStringLiteral("10.1.1.1")}));
    // The addresses go out as a plain list in the order given. The reply alone decides which
    // routes exist, so three come back although two were asked for.
    EXPECT_EQ(calls.at(0).arguments, Value(Value::List{Value("1.1.1.1"), Value("10.1.1.1")}));
    ASSERT_EQ(paths.routes().size(), 3u);
    EXPECT_EQ(*paths.route(QStringLiteral("1.1.1.1")),
              (WindowsRoute{"Wi-Fi", "uplink", "", "", 0, "Wi-Fi", "192.168.1.5"}));
    // A prefix that is absent reads as nullopt and stays distinct from the real prefix 0 of the
    // first route.
    EXPECT_EQ(paths.route(QStringLiteral("10.1.1.1"))->prefix, std::nullopt);
    // An adapter entry that is not a map is skipped, whereas a route that is not a map is a type
    // error, as MalformedPathsRepliesAreTypeErrors shows.
    EXPECT_EQ(paths.adapters().size(), 1u);
    EXPECT_TRUE(paths.ipv4());
    EXPECT_TRUE(paths.ipv6()); // another VPN carries IPv6: reachable all the same
}

TEST_F(TunMonitorTest, ReachabilityFollowsTheProbeRoutes) {
    struct Case {
        Value route;
        bool reachable;
    };
    // An uplink, a foreign tunnel or a ras route makes the family reachable; the kinds other and
    // tarvo do not. Each case holds just the IPv4 probe address, so IPv6 must stay unreachable.
    const Case cases[] = {
        {map({{"kind", "uplink"}, {"uplink", "eth0"}}), true},
        {map({{"kind", "tunnel"}, {"uplink", ""}}), true},
        {map({{"kind", "ras"}}), true},
        {map({{"kind", "other"}, {"uplink", ""}}), false},
        {map({{"kind", "tarvo"}}), false},
    };
    for (const Case &c : cases) {
        const WindowsPaths paths = WindowsPaths::fromReply(map({{"routes", map({{"1.1.1.1", c.route}})}}));
        EXPECT_EQ(paths.ipv4(), c.reachable);
        EXPECT_FALSE(paths.ipv6());
    }
    // A null reply is accepted as having no routes, unlike a reply whose parts have the wrong
    // type.
    const WindowsPaths empty = WindowsPaths::fromReply(Value());
    EXPECT_TRUE(empty.routes().empty());
    EXPECT_FALSE(empty.ipv4());
}

TEST_F(TunMonitorTest, MalformedPathsRepliesAreTypeErrors) {
    // Each reply breaks one type rule: routes as a list, a route as text, a prefix as text, an
    // uplink as a number, and adapters as a map.
    const Value replies[] = {
        map({{"routes", Value(Value::List{})}}),
        map({{"routes", map({{"1.1.1.1", Value("x")}})}}),
        map({{"routes", map({{"1.1.1.1", map({{"prefix", "24"}})}})}}),
        map({{"routes", map({{"1.1.1.1", map({{"uplink", 3}})}})}}),
        map({{"adapters", map({})}}),
    };
    for (const Value &reply : replies) {
        EXPECT_THROW((void)WindowsPaths::fromReply(reply), TypeException);
    }
}

TEST_F(TunMonitorTest, ReadinessWordsAndFailures) {
    struct Case {
        std::function<void()> script;
        TunReadiness expected;
    };
    // Words are matched exactly, so "Ready" counts as a failed check, just like a null reply or an
    // error from the host.
    const Case cases[] = {
        {[this] { answerWith("queryState", "ready"); }, TunReadiness::ready},
        {[this] { answerWith("queryState", "coreExited"); }, TunReadiness::coreExited},
        {[this] { answerWith("queryState", "Ready"); }, TunReadiness::checkFailed},
        {[this] { answerWith("queryState", Value()); }, TunReadiness::checkFailed},
        {[this] { failWith("queryState", "unavailable"); }, TunReadiness::checkFailed},
    };
    for (const Case &c : cases) {
        // The last answer of a queue repeats, so without this the first case's "ready" would still
        // be in front for the second case.
        answers.clear();
        c.script();
        EXPECT_EQ(run(monitor.currentState()), c.expected);
    }
    EXPECT_EQ(tunReadinessText(TunReadiness::routesPending), QStringLiteral("TunReadiness.routesPending"));
}

TEST_F(TunMonitorTest, WaitForReadySendsWholeMilliseconds) {
    answerWith("waitForReady", "adapterStarting");
    // 3,999,900 µs are 3999.9 ms; the fraction is cut off, so the host receives 3999 and not 4000.
    EXPECT_EQ(run(monitor.waitForReady(std::chrono::microseconds(3'999'900))), TunReadiness::adapterStarting);
    const Value *timeout = calls.at(0).arguments.find("timeoutMs");
    ASSERT_NE(timeout, nullptr);
    EXPECT_EQ(*timeout, Value(std::int32_t(3999)));
}

// Without a watcher the host answers every call with "unavailable".
TEST_F(TunMonitorTest, HostWithoutWatcherFailsOnlyTheCallsThatPassFailuresOn) {
    host.setMethodCallHandler([](const MethodCall &call, const std::shared_ptr<MethodResponder> &responder) {
        host::DispatchNetworkServicesCall(nullptr, call, responder);
    });
    // The two readiness calls report the failure as checkFailed and cancelWait() ignores it, while
    // the remaining four pass it on as an exception.
    EXPECT_EQ(run(monitor.currentState()), TunReadiness::checkFailed);
    EXPECT_EQ(run(monitor.waitForReady(3s)), TunReadiness::checkFailed);
    EXPECT_NO_THROW(run(monitor.cancelWait()));
    EXPECT_THROW(run(monitor.paths({})), HostChannelException);
    EXPECT_THROW(run(monitor.guardCore(7)), HostChannelException);
    EXPECT_THROW(run(monitor.ownsListeners(7, 1, 2)), HostChannelException);
    EXPECT_THROW(run(monitor.notifyProxy()), HostChannelException);
}

TEST_F(TunMonitorTest, NoHostChannelAtAll) {
    // An empty handler takes the channel away from the host, so calls find nobody there instead of
    // getting an error answer.
    host.setMethodCallHandler({});
    EXPECT_EQ(run(monitor.currentState()), TunReadiness::checkFailed);
    EXPECT_NO_THROW(run(monitor.cancelWait()));
    // Caught by hand because the kind matters too: a missing channel must be distinguishable from
    // a host that answered with an error.
    try {
        run(monitor.guardCore(7));
        ADD_FAILURE() << "no failure";
    } catch (const HostChannelException &error) {
        EXPECT_EQ(error.kind(), HostChannelException::Kind::missing);
    }
}

TEST_F(TunMonitorTest, ListenersAndGuardAnswersWithNullAsFalse) {
    answerWith("ownsListeners", true);
    answerWith("guardCore", Value());
    EXPECT_TRUE(run(monitor.ownsListeners(4242, 20809, 20810)));
    EXPECT_FALSE(run(monitor.guardCore(4242)));
    // Three numbers travel as a list in the order of the parameters, whereas the single number of
    // guardCore() is sent bare.
    EXPECT_EQ(calls.at(0).arguments, Value(Value::List{Value(std::int32_t(4242)), Value(std::int32_t(20809)),
                                                       Value(std::int32_t(20810))}));
    EXPECT_EQ(calls.at(1).arguments, Value(std::int32_t(4242)));
}

TEST_F(TunMonitorTest, WaitForNotReadyPollsUntilTheAdapterIsGoneOrTwoSecondsPass) {
    answerWith("queryState", "adapterMissing");
    // The first answer already ends the wait, so one query is enough and the clock need not move.
    EXPECT_EQ(run(monitor.waitForNotReady()), TunReadiness::adapterMissing);
    EXPECT_EQ(calls.size(), 1u);

    answers.clear();
    calls.clear();
    answerWith("queryState", "ready");
    // The callback moves the fake clock while await() spins, so the two seconds pass without real
    // waiting. When they run out, the wait returns the last state seen instead of throwing.
    EXPECT_EQ(await(monitor.waitForNotReady(), 5s, [this] { clock.advance(100ms); }), TunReadiness::ready);
    EXPECT_EQ(calls.size(), 21u); // at once, then every 100 ms until 2 s have passed
}

TEST_F(TunMonitorTest, ChangesRegisterTheHandlerOnlyWhileSomebodyListens) {
    int events = 0;
    std::optional<channel::MethodResult> reply;
    // Sends a call as the host and waits for the reply, then spins another 20 ms so that notices
    // delivered after the reply are counted too. The second predicate is never true, so that spin
    // uses its full time.
    const auto hostCalls = [&](const char *method) {
        reply.reset();
        host.invokeMethod(method, {}, [&](const channel::MethodResult &result) { reply = result; });
        spinUntil([&] { return reply.has_value(); }, 1s);
        spinUntil([] { return false; }, 20ms);
    };
    hostCalls("networkChanged");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->kind(), channel::MethodResult::Kind::channelMissing);

    // The subscription lasts as long as the returned handle, so both handles must be kept;
    // resetting one ends just that listener.
    auto first = monitor.changes([&] { ++events; });
    auto second = monitor.changes([&] { ++events; });
    hostCalls("networkChanged");
    EXPECT_EQ(events, 2);
    // With a listener present, an unknown method is answered with a null success and raises no
    // event.
    hostCalls("somethingElse");
    EXPECT_TRUE(reply->isSuccess());
    EXPECT_TRUE(reply->value().isNull());
    EXPECT_EQ(events, 2);

    first.reset();
    hostCalls("networkChanged");
    EXPECT_EQ(events, 3);
    // Dropping the last listener removes the handler, so the host again finds no channel, as
    // before the first subscription.
    second.reset();
    hostCalls("networkChanged");
    EXPECT_EQ(reply->kind(), channel::MethodResult::Kind::channelMissing);
    EXPECT_EQ(events, 3);
}

// The backend may drop the monitor while one of its polling waits is between two queries.
TEST_F(TunMonitorTest, DestroyingTheMonitorDuringAPollingWaitEndsTheWaitSafely) {
    answerWith("queryState", "ready");
    // A monitor of its own on the heap, so that the test can destroy it while the fixture's parts
    // live on.
    auto doomed = std::make_unique<WindowsTunMonitor>(pair.app(), clock);
    std::optional<TunReadiness> result;
    // Takes the task by value, so the coroutine's frame owns it while it runs. `out` is a
    // reference, so the result must outlive the watcher.
    auto waiting = [](QCoro::Task<TunReadiness> wait, std::optional<TunReadiness> &out) -> QCoro::Task<void> {
        out = co_await wait;
    };
    auto wait = doomed->waitForNotReady();
    auto watcher = waiting(std::move(wait), result);
    spinUntil([this] { return !calls.empty(); }, 1s);
    // Gives the first answer time to arrive, so that the wait is resting between two queries when
    // the monitor is destroyed.
    spinUntil([] { return false; }, 20ms);
    const std::size_t asked = calls.size();
    doomed.reset();
    // Thirty steps of 100 ms make 3 s, more than the two seconds of the wait, so a poll that was
    // still alive would show up as further queries.
    for (int step = 0; step < 30; ++step) {
        clock.advance(100ms);
        spinUntil([] { return false; }, 5ms);
    }
    EXPECT_EQ(calls.size(), asked); // no query after the monitor is gone
    // The wait must finish rather than hang, and it yields the last state it saw.
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, TunReadiness::ready);
}

TEST_F(TunMonitorTest, DroppingAPollingWaitMidwayIsSafe) {
    answerWith("queryState", "ready");
    {
        // The task is destroyed at the end of this block while its wait is still unfinished; the
        // monitor itself stays alive.
        auto wait = monitor.waitForReusable();
        spinUntil([this] { return !calls.empty(); }, 1s);
        spinUntil([] { return false; }, 20ms);
    }
    // Runs the clock 6 s on, so that anything the dropped wait left on it comes due while the test
    // is still watching.
    for (int step = 0; step < 60; ++step) {
        clock.advance(100ms);
        spinUntil([] { return false; }, 2ms);
    }
    // The repeating "ready" has to go first; the new answer then shows that the monitor still
    // works after the dropped wait.
    answers.clear();
    answerWith("queryState", "adapterMissing");
    EXPECT_EQ(run(monitor.currentState()), TunReadiness::adapterMissing);
}

} // namespace
} // namespace tarvo::platforms
