/*
 * Drives the engine's C messenger interface from both ends: a host side that goes through the C++
 * adapter or the raw C functions, and an app side that uses the engine's own messenger. Most tests
 * send a message, let the handler answer, drop or keep its responder, and then check that the
 * waiting side hears exactly one outcome. Others cover who owns a callback or plug-in and in which
 * order they go. Without a task poster messages are delivered within the call; with one, they wait
 * in a queue that the test drains by hand.
 */
#include "tarvo/channel/codec.hpp"
#include "tarvo/channel/method_channel.hpp"
#include "tarvo/engine/capi_messenger.hpp"
#include "test_engine.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tarvo::engine {
namespace {

using channel::Bytes;
using channel::MethodCall;
using channel::MethodChannel;
using channel::MethodResponder;
using channel::MethodResult;
using channel::Value;

// Collects results in order of arrival, whichever channel they come from.
struct Replies {
    std::vector<MethodResult> results;
    channel::MethodReplyHandler handler() {
        // The callback captures this, so the object has to outlive every request that was given a
        // handler from it.
        return [this](const MethodResult& result) { results.push_back(result); };
    }
};

// Host side through the C adapter and the bridge; app side on the pair's other endpoint.
class CApiMessengerTest : public testing::Test {
protected:
    // The members below are built on the engine, so it is declared first and destroyed last. The
    // adapter likewise comes before the channel that uses it.
    test::TestEngine engine;
    CApiMessenger hostMessenger{engine.messenger()};
    MethodChannel hostChannel{hostMessenger, "tarvo/test"};
    MethodChannel appChannel{engine.app(), "tarvo/test"};
    Replies replies;
};

TEST_F(CApiMessengerTest, CallsAndRepliesCrossInBothDirections) {
    hostChannel.setMethodCallHandler([](const MethodCall& call, std::shared_ptr<MethodResponder> responder) {
        Value reply;
        reply.set("method", call.method);
        reply.set("echo", call.arguments);
        responder->success(reply);
    });
    appChannel.setMethodCallHandler([](const MethodCall& call, std::shared_ptr<MethodResponder> responder) {
        // The app side answers with an error carrying details, so one test covers a success in one
        // direction and a structured error in the other.
        responder->error("arguments", "Expected a list.", Value(call.method));
    });

    Value arguments;
    arguments.set("text", "Привет, 世界");
    // 2 to the power of 40 does not fit in 32 bits, so the echo shows that the full 64-bit integer
    // survives both trips.
    arguments.set("big", std::int64_t{1} << 40);
    appChannel.invokeMethod("networkPaths", arguments, replies.handler());
    hostChannel.invokeMethod("requestExit", {}, replies.handler());

    // Both replies are already here because this engine delivers at once. Entry 0 is the host's
    // answer to the app, entry 1 the app's answer to the host.
    ASSERT_EQ(replies.results.size(), 2u);
    ASSERT_TRUE(replies.results[0].isSuccess());
    EXPECT_EQ(*replies.results[0].value().find("method"), Value("networkPaths"));
    EXPECT_EQ(*replies.results[0].value().find("echo"), arguments);
    ASSERT_EQ(replies.results[1].kind(), MethodResult::Kind::error);
    EXPECT_EQ(replies.results[1].error().code, "arguments");
    EXPECT_EQ(replies.results[1].error().details, Value("requestExit"));
}

TEST_F(CApiMessengerTest, ChannelMissingIsReportedInBothDirections) {
    // Neither name has a handler on the receiving side. That must be told apart from a handler
    // that exists but does not know the method.
    MethodChannel hostOnly(hostMessenger, "tarvo/none");
    MethodChannel appOnly(engine.app(), "tarvo/other");
    hostOnly.invokeMethod("m", {}, replies.handler());
    appOnly.invokeMethod("m", {}, replies.handler());

    ASSERT_EQ(replies.results.size(), 2u);
    EXPECT_EQ(replies.results[0].kind(), MethodResult::Kind::channelMissing);
    EXPECT_EQ(replies.results[1].kind(), MethodResult::Kind::channelMissing);
}

TEST_F(CApiMessengerTest, HostHandlerMayAnswerLaterAndOnlyOnce) {
    // Holding the responder keeps the request open after the handler returned; the last reference
    // going away would answer it.
    std::shared_ptr<MethodResponder> kept;
    hostChannel.setMethodCallHandler(
        [&kept](const MethodCall&, std::shared_ptr<MethodResponder> responder) { kept = std::move(responder); });

    appChannel.invokeMethod("waitForReady", {}, replies.handler());
    EXPECT_TRUE(replies.results.empty());

    EXPECT_TRUE(kept->success(Value("ready")));
    // The second answer is refused through the return value, and the caller's handler does not run
    // again.
    EXPECT_FALSE(kept->success(Value("again")));
    ASSERT_EQ(replies.results.size(), 1u);
    EXPECT_EQ(replies.results[0].value(), Value("ready"));
}

TEST_F(CApiMessengerTest, DroppedHostResponderAnswersNotImplemented) {
    // The responder is not stored, so its last reference ends with this call, and its destruction
    // has to answer for it.
    hostChannel.setMethodCallHandler([](const MethodCall&, std::shared_ptr<MethodResponder>) {});

    appChannel.invokeMethod("unknown", {}, replies.handler());

    ASSERT_EQ(replies.results.size(), 1u);
    EXPECT_EQ(replies.results[0].kind(), MethodResult::Kind::notImplemented);
}

TEST_F(CApiMessengerTest, DestroyedAdapterRemovesItsHandlers) {
    {
        // Lives only in this block. Its handler would answer if it were still registered, so a
        // missing channel afterwards shows that the destructor removed it.
        CApiMessenger temporary(engine.messenger());
        temporary.setHandler("tarvo/temporary", [](Bytes, std::shared_ptr<channel::BinaryResponder> responder) {
            responder->respond({0, 0});
        });
    }
    MethodChannel caller(engine.app(), "tarvo/temporary");
    caller.invokeMethod("m", {}, replies.handler());

    ASSERT_EQ(replies.results.size(), 1u);
    EXPECT_EQ(replies.results[0].kind(), MethodResult::Kind::channelMissing);
}

TEST_F(CApiMessengerTest, OlderAdapterDyingAfterANewerOneTookTheChannelLeavesItAlone) {
    struct Adapter {
        // The channel refers to the messenger, so the messenger is declared first: it is built
        // before the channel and destroyed after it.
        explicit Adapter(TarvoMessengerRef engineMessenger) : messenger(engineMessenger) {}
        CApiMessenger messenger;
        MethodChannel channel{messenger, "tarvo/taken"};
    };
    auto older = std::make_unique<Adapter>(engine.messenger());
    older->channel.setMethodCallHandler(
        [](const MethodCall&, std::shared_ptr<MethodResponder> responder) { responder->success(Value(1)); });
    CApiMessenger newer(engine.messenger());
    MethodChannel newerChannel(newer, "tarvo/taken");
    newerChannel.setMethodCallHandler(
        [](const MethodCall&, std::shared_ptr<MethodResponder> responder) { responder->success(Value(2)); });

    // Removing by channel name alone would take the newer handler away and end in channelMissing.
    // The reply 2 shows that the newer one is still in place.
    older.reset();  // its handler was already replaced in the engine
    MethodChannel caller(engine.app(), "tarvo/taken");
    caller.invokeMethod("m", {}, replies.handler());

    ASSERT_EQ(replies.results.size(), 1u);
    EXPECT_EQ(replies.results[0].value(), Value(2));
}

TEST_F(CApiMessengerTest, RemovingACallbackNeedsTheOneThatIsSet) {
    // Two counters serve as user data for the same function, so the registrations differ only in
    // that pointer.
    struct Count {
        int calls = 0;
    } first, second;
    const auto count = [](TarvoMessengerRef messenger, const TarvoMessengerMessage* message, void* userData) {
        ++static_cast<Count*>(userData)->calls;
        // Answers with an empty reply, so that no response handle stays open in the engine.
        TarvoMessengerSendResponse(messenger, message->response_handle, nullptr, 0);
    };
    TarvoMessengerSetCallback(engine.messenger(), "tarvo/c", count, &first);
    TarvoMessengerSetCallback(engine.messenger(), "tarvo/c", count, &second);
    // The function matches but the user data does not, so nothing is removed and the next send
    // still reaches second. After the matching removal the last send reaches nobody, which leaves
    // the counts at 0 and 1.
    TarvoMessengerRemoveCallback(engine.messenger(), "tarvo/c", count, &first);  // replaced: no effect
    engine.app().send("tarvo/c", {});
    TarvoMessengerRemoveCallback(engine.messenger(), "tarvo/c", count, &second);
    engine.app().send("tarvo/c", {});

    EXPECT_EQ(first.calls, 0);
    EXPECT_EQ(second.calls, 1);
}

TEST_F(CApiMessengerTest, SendWithoutReplyReachesTheOtherSide) {
    int calls = 0;
    appChannel.setMethodCallHandler([&calls](const MethodCall& call, std::shared_ptr<MethodResponder>) {
        EXPECT_EQ(call.method, "networkChanged");
        ++calls;
    });

    // Without a reply handler the message is still delivered. The app's handler drops its
    // responder, and nobody waits for the outcome.
    hostChannel.invokeMethod("networkChanged");

    EXPECT_EQ(calls, 1);
}

// --- Plug-in registry -------------------------------------------------------------------------

struct DestroyLog {
    std::vector<std::string> destroyed;
};

// Refers to the log instead of owning it, so the log must outlive the engine that destroys the
// plug-ins.
struct FakePlugin {
    DestroyLog& log;
    std::string name;

    static void destroy(void* plugin) {
        auto* fake = static_cast<FakePlugin*>(plugin);
        // The name is recorded before the delete, as it lives in the object.
        fake->log.destroyed.push_back(fake->name);
        delete fake;
    }
};

void setFakePlugin(TarvoPluginRegistrarRef registrar, DestroyLog& log, const char* name) {
    // Ownership passes to the registrar, which gives the plug-in back only through the destroy
    // function.
    TarvoPluginRegistrarSetPlugin(registrar, new FakePlugin{log, name}, &FakePlugin::destroy);
}

TEST(PluginRegistry, RegistrarsAreKeptByNameAndGiveTheMessenger) {
    test::TestEngine engine;
    TarvoPluginRegistrarRef storage = engine.registrar("SecureStoragePlugin");
    // Asking again for a known name gives the same registrar instead of a new one, while another
    // name has its own.
    EXPECT_EQ(engine.registrar("SecureStoragePlugin"), storage);
    EXPECT_NE(engine.registrar("UrlLauncherPlugin"), storage);
    EXPECT_EQ(TarvoPluginRegistrarGetMessenger(storage), engine.messenger());
}

TEST(PluginRegistry, PluginsGoInReverseOrderBeforeTheMessengerAndAReplacedOneGoesFirst) {
    // Declared before the engine, because plug-ins destroyed with the engine still write to it.
    DestroyLog log;
    test::TestEngine engine;
    setFakePlugin(engine.registrar("a"), log, "a1");
    setFakePlugin(engine.registrar("b"), log, "b");
    setFakePlugin(engine.registrar("a"), log, "a2");  // replaces a1, and is now the latest
    setFakePlugin(engine.registrar("c"), log, "c");
    TarvoPluginRegistrarSetPlugin(engine.registrar("c"), nullptr, nullptr);  // only removes
    // Setting a2 destroyed a1, and the null plug-in destroyed c, both at once. What remains, in
    // the order it was set, is b and then a2.
    EXPECT_EQ(log.destroyed, (std::vector<std::string>{"a1", "c"}));

    engine.destroyBridge();

    // The order follows when each plug-in was set, not when its registrar was first used: a2 goes
    // before b, although registrar a is older than b.
    EXPECT_EQ(log.destroyed, (std::vector<std::string>{"a1", "c", "a2", "b"}));
    TarvoPluginRegistrarSetPlugin(nullptr, nullptr, nullptr);  // refused quietly
}

TEST_F(CApiMessengerTest, ThrowingRawHandlerDoesNotUnwindIntoTheEngine) {
    hostMessenger.setHandler("tarvo/raw", [](Bytes, std::shared_ptr<channel::BinaryResponder>) {
        // An exception must not cross the C boundary. The caller gets the same answer as when a
        // responder is dropped, so it does not wait for ever.
        throw std::runtime_error("raw handler failed");
    });
    MethodChannel caller(engine.app(), "tarvo/raw");
    caller.invokeMethod("m", {}, replies.handler());

    ASSERT_EQ(replies.results.size(), 1u);
    EXPECT_EQ(replies.results[0].kind(), MethodResult::Kind::notImplemented);
}

// The C contract itself, as the host program sees it.
struct CallbackRecord {
    std::vector<const TarvoResponseHandle*> handles;
    std::vector<Bytes> messages;
};

void recordMessage(TarvoMessengerRef, const TarvoMessengerMessage* message, void* userData) {
    auto* record = static_cast<CallbackRecord*>(userData);
    // The handle is only stored, which leaves the message unanswered until the test sends a
    // response itself.
    record->handles.push_back(message->response_handle);
    // Copies the bytes, so the record does not depend on the message's buffer after the callback
    // returns. A size of 0 gives an empty entry.
    record->messages.emplace_back(message->message, message->message + message->message_size);
}

TEST_F(CApiMessengerTest, ResponseHandleIsAnsweredExactlyOnce) {
    CallbackRecord record;
    TarvoMessengerSetCallback(engine.messenger(), "tarvo/c", &recordMessage, &record);
    // The optional separates two outcomes: no value means that nobody handles the channel, while
    // an empty value is a real reply of zero bytes.
    std::vector<std::optional<Bytes>> raw;
    engine.app().send("tarvo/c", {5, 6}, [&raw](std::optional<Bytes> reply) { raw.push_back(reply); });

    ASSERT_EQ(record.handles.size(), 1u);
    EXPECT_EQ(record.messages[0], (Bytes{5, 6}));
    const uint8_t answer[] = {0, 1};
    EXPECT_TRUE(TarvoMessengerSendResponse(engine.messenger(), record.handles[0], answer, sizeof answer));
    // The handle was spent by the first response, so this one returns false and raw keeps its
    // single entry.
    EXPECT_FALSE(TarvoMessengerSendResponse(engine.messenger(), record.handles[0], answer, sizeof answer));
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_EQ(raw[0], (Bytes{0, 1}));

    // A null callback unregisters the channel, so the next send is told at once that there is no
    // handler.
    TarvoMessengerSetCallback(engine.messenger(), "tarvo/c", nullptr, nullptr);
    engine.app().send("tarvo/c", {}, [&raw](std::optional<Bytes> reply) { raw.push_back(reply); });
    ASSERT_EQ(raw.size(), 2u);
    EXPECT_FALSE(raw[1].has_value());
}

// Handles are ids that only increase: an answered handle stays spent even when the next
// message's bookkeeping could take the same memory, and a made-up handle is refused.
TEST_F(CApiMessengerTest, SpentOrUnknownResponseHandleNeverAnswersAnotherMessage) {
    CallbackRecord record;
    TarvoMessengerSetCallback(engine.messenger(), "tarvo/c", &recordMessage, &record);
    std::vector<std::optional<Bytes>> raw;
    const auto keep = [&raw](std::optional<Bytes> reply) { raw.push_back(reply); };
    const uint8_t answer[] = {0, 1};
    for (int i = 0; i < 3; ++i) {
        engine.app().send("tarvo/c", {}, keep);
        // Each message is answered before the next is sent, so its bookkeeping can be released and
        // its memory used again by the following one.
        ASSERT_TRUE(TarvoMessengerSendResponse(engine.messenger(), record.handles.back(), answer, sizeof answer));
    }
    engine.app().send("tarvo/c", {}, keep);  // left open
    const TarvoResponseHandle* open = record.handles.back();

    // Leaves out the last handle, which is the open one. With four messages sent, indices 0 to 2
    // are tried.
    for (std::size_t i = 0; i + 1 < record.handles.size(); ++i) {
        EXPECT_NE(record.handles[i], open);
        EXPECT_FALSE(TarvoMessengerSendResponse(engine.messenger(), record.handles[i], answer, sizeof answer)) << i;
    }
    // A number that no message was given, cast to a handle. It has to be looked up as an id and
    // refused, not followed as a pointer.
    const auto* madeUp = reinterpret_cast<const TarvoResponseHandle*>(std::uintptr_t{0x1234567});
    EXPECT_FALSE(TarvoMessengerSendResponse(engine.messenger(), madeUp, answer, sizeof answer));
    EXPECT_EQ(raw.size(), 3u);  // the open message is still unanswered
    EXPECT_TRUE(TarvoMessengerSendResponse(engine.messenger(), open, nullptr, 0));
    ASSERT_EQ(raw.size(), 4u);
    // Null data with size 0 is a valid empty reply, so the entry holds a value of zero bytes.
    EXPECT_EQ(raw[3], Bytes{});
}

TEST(CApiMessengerBridge, OpenResponsesAreAnsweredNotImplementedWhenTheBridgeGoes) {
    test::TestEngine engine;
    CallbackRecord record;
    TarvoMessengerSetCallback(engine.messenger(), "tarvo/c", &recordMessage, &record);
    std::vector<std::optional<Bytes>> raw;
    engine.app().send("tarvo/c", {1}, [&raw](std::optional<Bytes> reply) { raw.push_back(reply); });
    ASSERT_EQ(record.handles.size(), 1u);

    // The handle is still open here. The bridge has to settle it on its way out, otherwise the
    // sender would never hear anything.
    engine.destroyBridge();

    ASSERT_EQ(raw.size(), 1u);
    EXPECT_EQ(raw[0], Bytes{});
    // The app's messenger outlives the bridge, so sending still works and reports a missing
    // handler by giving no value.
    engine.app().send("tarvo/c", {2}, [&raw](std::optional<Bytes> reply) { raw.push_back(reply); });
    ASSERT_EQ(raw.size(), 2u);
    EXPECT_FALSE(raw[1].has_value());  // the bridge removed its handler
}

TEST_F(CApiMessengerTest, InvalidArgumentsAreRefused) {
    const uint8_t byte = 0;
    EXPECT_FALSE(TarvoMessengerSend(nullptr, "tarvo/test", &byte, 1));
    EXPECT_FALSE(TarvoMessengerSend(engine.messenger(), nullptr, &byte, 1));
    EXPECT_FALSE(TarvoMessengerSend(engine.messenger(), "tarvo/test", nullptr, 1));
    // Null data is accepted only together with size 0. True means that the arguments were valid,
    // not that someone handled the message: this test sets no handler.
    EXPECT_TRUE(TarvoMessengerSend(engine.messenger(), "tarvo/test", nullptr, 0));
    EXPECT_FALSE(TarvoMessengerSendResponse(engine.messenger(), nullptr, nullptr, 0));
}

TEST(CApiMessengerQueued, RepliesArriveWhenTheEventLoopRuns) {
    // Stands in for the event loop. It is declared before the engine, whose poster refers to it.
    std::deque<std::function<void()>> tasks;
    test::TestEngine engine([&tasks](std::function<void()> task) { tasks.push_back(std::move(task)); });
    CApiMessenger hostMessenger(engine.messenger());
    MethodChannel hostChannel(hostMessenger, "tarvo/q");
    MethodChannel appChannel(engine.app(), "tarvo/q");
    appChannel.setMethodCallHandler([](const MethodCall& call, std::shared_ptr<MethodResponder> responder) {
        responder->success(Value(call.method));
    });
    Replies replies;

    hostChannel.invokeMethod("queued", {}, replies.handler());
    EXPECT_TRUE(replies.results.empty());
    // The delivery and the reply can each need a task, so the loop runs until the queue is empty.
    // A task is taken out before it runs, because running it may add another.
    while (!tasks.empty()) {
        auto task = std::move(tasks.front());
        tasks.pop_front();
        task();
    }

    ASSERT_EQ(replies.results.size(), 1u);
    EXPECT_EQ(replies.results[0].value(), Value("queued"));
}

// The engine shuts down with a request unanswered: its waiter still hears, exactly once, that the
// reply was dropped, and the reply handler that the adapter allocated is freed (LeakSanitizer).
TEST(CApiMessengerDroppedReply, EngineGoingAwayFailsEveryUnansweredRequestOnce) {
    enum class Unanswered { keptByTheHandler, deliveryNeverRun, deliveryRunLate };
    // The request gets stuck at a different point each time: delivered but unanswered, still
    // queued and then thrown away, or still queued and run after the engine is gone.
    for (const Unanswered how : {Unanswered::keptByTheHandler, Unanswered::deliveryNeverRun, Unanswered::deliveryRunLate}) {
        SCOPED_TRACE(static_cast<int>(how));
        std::deque<std::function<void()>> tasks;
        channel::TaskPoster poster;
        // In the first case the poster stays empty, so delivery is immediate and the handler does
        // get to keep its responder.
        if (how != Unanswered::keptByTheHandler) {
            poster = [&tasks](std::function<void()> task) { tasks.push_back(std::move(task)); };
        }
        // Held by pointer so that it can be destroyed early, while the adapter and the channel
        // built on it are still alive.
        auto engine = std::make_unique<test::TestEngine>(poster);
        std::shared_ptr<channel::BinaryResponder> kept;
        engine->app().setHandler("tarvo/late",
                                 [&kept](Bytes, std::shared_ptr<channel::BinaryResponder> responder) { kept = responder; });
        CApiMessenger hostMessenger(engine->messenger());
        MethodChannel hostChannel(hostMessenger, "tarvo/late");
        Replies replies;
        hostChannel.invokeMethod("unanswered", {}, replies.handler());

        engine.reset();
        if (how == Unanswered::deliveryRunLate) {
            for (auto& task : tasks) {
                task();
            }
        }
        // Frees whatever the queued tasks and the kept responder still hold. Neither release may
        // produce a second reply, which is why the count is checked only after both.
        tasks.clear();
        kept.reset();

        ASSERT_EQ(replies.results.size(), 1u);
        EXPECT_EQ(replies.results[0].kind(), MethodResult::Kind::error);
        EXPECT_EQ(replies.results[0].error().code, channel::kReplyDroppedCode);
    }
}

// Work done on another thread gets back to the engine's loop through a posted task: it runs there,
// or, when the engine shuts down first, is called there once, told it was dropped.
TEST(CApiMessengerTasks, ATaskPostedFromAnyThreadRunsOnTheLoopOrIsToldItWasDropped) {
    std::mutex lock;
    std::deque<std::function<void()>> tasks;
    auto engine = std::make_unique<test::TestEngine>([&lock, &tasks](std::function<void()> task) {
        // Tasks are added from the worker thread below, so the queue needs the lock. After the
        // join only this thread touches it, and the later accesses go without.
        const std::lock_guard<std::mutex> hold(lock);
        tasks.push_back(std::move(task));
    });
    using Call = std::pair<std::thread::id, bool>;
    std::vector<Call> calls;
    const TarvoTask record = [](void* seen, bool dropped) {
        static_cast<std::vector<Call>*>(seen)->emplace_back(std::this_thread::get_id(), dropped);
    };
    // Both posts must succeed away from the loop's thread. The join makes them complete before the
    // test looks at the queue.
    std::thread([&engine, &calls, record] {
        EXPECT_TRUE(TarvoMessengerPostTask(engine->messenger(), record, &calls));
        EXPECT_TRUE(TarvoMessengerPostTask(engine->messenger(), record, &calls));
    }).join();
    // Nothing ran on the posting thread; the tasks are only queued.
    EXPECT_TRUE(calls.empty());

    std::function<void()> first = std::move(tasks.front());
    tasks.pop_front();
    // Runs one task and leaves the other, so that the engine goes away with exactly one still
    // pending.
    first();
    engine.reset();
    tasks.clear();

    // The first call says not dropped, the second says dropped, and both carry this thread's id,
    // not the worker's. Two entries also show that neither task was called twice.
    EXPECT_EQ(calls, (std::vector<Call>{{std::this_thread::get_id(), false}, {std::this_thread::get_id(), true}}));
    EXPECT_FALSE(TarvoMessengerPostTask(nullptr, record, &calls));
    test::TestEngine other;
    // A null task is refused with false, as is a null messenger.
    EXPECT_FALSE(TarvoMessengerPostTask(other.messenger(), nullptr, nullptr));
}

// An engine without a loop has no way to the main thread: a task posted to it is dropped at once,
// never run on the thread that posted it.
TEST(CApiMessengerTasks, AnEngineWithoutALoopDropsATaskInsteadOfRunningItOnThePostersThread) {
    test::TestEngine engine;
    using Call = std::pair<std::thread::id, bool>;
    std::vector<Call> calls;
    const TarvoTask record = [](void* seen, bool dropped) {
        static_cast<std::vector<Call>*>(seen)->emplace_back(std::this_thread::get_id(), dropped);
    };
    std::thread::id poster;
    std::thread([&engine, &calls, &poster, record] {
        poster = std::this_thread::get_id();
        // True although the task will not do its work: it means that the task was taken and is
        // told its fate, here dropped.
        EXPECT_TRUE(TarvoMessengerPostTask(engine.messenger(), record, &calls));
    }).join();

    // The call comes on the posting thread, since there is no loop to carry it elsewhere. Its flag
    // is what tells the task not to do main-thread work there.
    EXPECT_EQ(calls, (std::vector<Call>{{poster, true}}));
}

}  // namespace
}  // namespace tarvo::engine
