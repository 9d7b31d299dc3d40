// The network-services channel driven from the application's side over a messenger pair.

#include "tarvo/host/network_services.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace tarvo::host {
namespace {

using channel::MethodResult;
using channel::Value;

// Stands in for the real services and keeps what reached them. Only some methods write to `calls`;
// the listener check and the wait store their arguments in fields of their own, and the state
// query leaves no trace, so an empty `calls` alone does not rule those out.
struct RecordingServices final : NetworkServices {
    std::vector<std::string> calls;
    std::vector<std::int32_t> listenerArguments;
    std::optional<std::uint32_t> waitLimit;
    // Held back so that a test decides when the wait ends, after the call itself has returned.
    ReadinessReply pendingReply;

    void NotifyProxyChanged() override { calls.push_back("notify"); }
    bool GuardCoreProcess(std::int32_t processId) override {
        calls.push_back("guard " + std::to_string(processId));
        return true;
    }
    Value QueryNetworkPaths(const Value::List& destinations) override {
        // Records the size of the list as received, which shows whether elements that are not text
        // were filtered out before the service ran.
        calls.push_back("paths " + std::to_string(destinations.size()));
        return Value::Map{{"routes", Value::Map{}}, {"adapters", Value::List{}}};
    }
    bool ProcessOwnsListeners(std::int32_t processId, std::int32_t firstPort, std::int32_t secondPort) override {
        listenerArguments = {processId, firstPort, secondPort};
        return true;
    }
    TunReadiness QueryTunReadiness() override { return TunReadiness::adapterStarting; }
    void WaitForReady(std::uint32_t limitMs, ReadinessReply reply) override {
        waitLimit = limitMs;
        pendingReply = std::move(reply);
    }
    void CancelWait() override { calls.push_back("cancel"); }
};

class NetworkServicesChannel : public ::testing::Test {
protected:
    void SetUp() override {
        // The handler reads `watcherExists` at each call and not once here, so a test can still
        // clear it after SetUp and have the dispatcher see a null service.
        host.setMethodCallHandler([this](const channel::MethodCall& call, std::shared_ptr<channel::MethodResponder> reply) {
            DispatchNetworkServicesCall(watcherExists ? &services : nullptr, call, reply);
        });
    }

    // Fits only calls that are answered before invokeMethod returns, because the callback writes
    // to a local variable of this function. An answer held back for later needs a variable in the
    // test itself, as the waitForReady test has. An empty result means no answer came.
    std::optional<MethodResult> Call(const std::string& method, Value arguments = {}) {
        std::optional<MethodResult> answer;
        app.invokeMethod(method, std::move(arguments), [&](const MethodResult& result) { answer = result; });
        return answer;
    }

    // Reduces an answer to one word or line so that tables can hold expected results as text. A
    // bool and a string show their content, but a list, map or number is only "value", so such a
    // row proves success and not what was returned.
    static std::string Describe(const std::optional<MethodResult>& result) {
        if (!result) {
            return "pending";
        }
        switch (result->kind()) {
        case MethodResult::Kind::success:
            if (const bool* flag = result->value().getIf<bool>()) {
                return *flag ? "true" : "false";
            }
            if (const std::string* text = result->value().getIf<std::string>()) {
                return *text;
            }
            return result->value().isNull() ? "null" : "value";
        case MethodResult::Kind::error:
            return result->error().code + ": " + result->error().message;
        case MethodResult::Kind::notImplemented:
            return "notImplemented";
        case MethodResult::Kind::channelMissing:
            return "channelMissing";
        }
        return "?";
    }

    // Declared before the two channels because they are built from its ends. Members are
    // initialised in this order and destroyed in reverse, so the pair outlives both channels.
    channel::LocalMessengerPair pair;
    channel::MethodChannel host{pair.host(), kNetworkServicesChannelName};
    channel::MethodChannel app{pair.app(), kNetworkServicesChannelName};
    RecordingServices services;
    bool watcherExists = true;
};

// Bad arguments are treated differently by method: guardCore answers false to a missing, textual
// or too large process id, while networkPaths and ownsListeners answer with an error. A 64-bit
// value of 1 << 40 does not fit the 32-bit process id or port and counts as wrong, not as a number
// to cut down. Method names are case-sensitive, as the QueryState row shows.
TEST_F(NetworkServicesChannel, ArgumentShapesAreCheckedBeforeAServiceRuns) {
    const struct {
        const char* method;
        Value arguments;
        const char* expected;
    } cases[] = {
        {"guardCore", std::int32_t{4242}, "true"},
        {"guardCore", std::int64_t{1} << 40, "false"},
        {"guardCore", Value(), "false"},
        {"guardCore", "4242", "false"},
        {"networkPaths", Value::Map{}, "arguments: Expected a list."},
        {"networkPaths", Value::List{"1.1.1.1", 5}, "value"},
        {"ownsListeners", Value::Map{}, "arguments: Expected a list."},
        {"ownsListeners", Value::List{std::int32_t{1}, std::int32_t{2}}, "arguments: Expected pid and two ports."},
        {"ownsListeners", Value::List{std::int32_t{1}, std::int32_t{2}, "x"}, "arguments: Expected pid and two ports."},
        {"ownsListeners", Value::List{std::int32_t{1}, std::int32_t{2}, std::int64_t{1} << 40},
         "arguments: Expected pid and two ports."},
        {"ownsListeners", Value::List{std::int32_t{1}, std::int32_t{2}, std::int32_t{3}, std::int32_t{4}},
         "arguments: Expected pid and two ports."},
        {"ownsListeners", Value::List{std::int32_t{11}, std::int32_t{20809}, std::int32_t{20810}}, "true"},
        {"notifyProxy", "ignored", "null"},
        {"cancelWait", Value(), "null"},
        {"queryState", Value(), "adapterStarting"},
        {"QueryState", Value(), "notImplemented"},
        {"noSuchMethod", Value(), "notImplemented"},
    };
    // All rows share the fixture's one `services`, so what it records adds up in table order and
    // is checked after the loop.
    for (const auto& c : cases) {
        EXPECT_EQ(Describe(Call(c.method, c.arguments)), c.expected) << c.method;
    }
    EXPECT_EQ(services.listenerArguments, (std::vector<std::int32_t>{11, 20809, 20810}));
    // Four entries for the whole table: the three rejected guardCore rows and the rejected
    // networkPaths row never reached a service. "paths 2" shows that the list with a number in it
    // was passed on whole.
    EXPECT_THAT(services.calls, ::testing::ElementsAre("guard 4242", "paths 2", "notify", "cancel"));
}

TEST_F(NetworkServicesChannel, WithoutAWatcherEveryCallIsUnavailable) {
    watcherExists = false;
    // The unknown method is in the list on purpose: it gets the same answer as the others and not
    // notImplemented, so the missing watcher is checked before the method name.
    for (const char* method : {"queryState", "waitForReady", "notifyProxy", "guardCore", "noSuchMethod"}) {
        EXPECT_EQ(Describe(Call(method)), "unavailable: TUN monitor is unavailable.") << method;
    }
    EXPECT_TRUE(services.calls.empty());
}

TEST_F(NetworkServicesChannel, WaitForReadyIsAnsweredLaterWithTheWaitsWord) {
    std::optional<MethodResult> answer;
    app.invokeMethod("waitForReady", Value::Map{{"timeoutMs", std::int32_t{3000}}},
                     [&](const MethodResult& result) { answer = result; });
    // Still unanswered after the call has returned, although the service has already been given
    // the limit and the reply.
    EXPECT_FALSE(answer.has_value());
    ASSERT_TRUE(services.pendingReply);
    EXPECT_EQ(services.waitLimit, 3000u);
    // Answers the call from outside the handler; the state passed here is what the application
    // receives, as its name in text.
    services.pendingReply(TunReadiness::routesPending);
    EXPECT_EQ(Describe(answer), "routesPending");
}

// The limit is kept between 250 and 60000 ms, and 8000 applies when no integer timeoutMs is given.
// A bad number and a wrong type therefore differ: -5 is raised to 250, while "5000" or 5000.0 is
// ignored and gives 8000. A 64-bit value is cut to its low 32 bits and read as signed before
// clamping, so 4294971296 becomes 4000.
TEST(WaitLimit, DefaultsAndClamps) {
    const struct {
        Value arguments;
        std::uint32_t expected;
    } cases[] = {
        {Value::Map{{"timeoutMs", std::int32_t{100}}}, 250},
        {Value::Map{{"timeoutMs", std::int32_t{120000}}}, 60000},
        {Value::Map{{"timeoutMs", std::int32_t{3999}}}, 3999},
        {Value::Map{{"timeoutMs", std::int32_t{-5}}}, 250},
        {Value::Map{{"timeoutMs", (std::int64_t{1} << 32) + 4000}}, 4000},  // the low 32 bits
        {Value::Map{{"timeoutMs", std::int64_t{0xFFFFFFFFLL}}}, 250},       // -1 as signed
        {Value::Map{{"timeoutMs", "5000"}}, 8000},
        {Value::Map{{"timeoutMs", 5000.0}}, 8000},
        {Value::Map{{"limit", std::int32_t{5000}}}, 8000},
        {Value(), 8000},
        {Value::List{std::int32_t{5000}}, 8000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WaitLimitMs(c.arguments), c.expected);
    }
}

}  // namespace
}  // namespace tarvo::host
