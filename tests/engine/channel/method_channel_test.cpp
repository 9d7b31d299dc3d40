/*
 * Exercises method calls and raw binary messages between the two endpoints of an in-process
 * messenger pair. Most cases use a fixture with a channel of the same name on both endpoints: a
 * handler set on one side answers through a responder, and the answer is collected in the caller's
 * list of results. That pair has no poster, so delivery and reply finish before invokeMethod
 * returns and can be checked right after it. The later cases use the pair directly, mostly with a
 * queue as its poster, so that nothing is delivered until the test drains the queue.
 */
#include "tarvo/channel/codec.hpp"
#include "tarvo/channel/messenger.hpp"
#include "tarvo/channel/method_channel.hpp"
#include "tarvo/channel/uncaught_errors.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvo::channel {
namespace {

// Collects the replies a caller sees.
struct Replies {
    // Grows by one per reply, in order of arrival, so its size also shows a reply that came twice
    // or not at all.
    std::vector<MethodResult> results;
    // The returned handler keeps a pointer to this object, so the object must outlive any call
    // that can still be answered.
    MethodReplyHandler handler() {
        return [this](const MethodResult& result) { results.push_back(result); };
    }
};

class MethodChannelTest : public testing::Test {
protected:
    // Declared first because both channels are built from its endpoints; members die in reverse
    // order, so the pair also outlives them.
    LocalMessengerPair pair;
    MethodChannel hostChannel{pair.host(), "tarvo/test"};
    MethodChannel appChannel{pair.app(), "tarvo/test"};
    Replies replies;
};

TEST_F(MethodChannelTest, CallsWorkInBothDirections) {
    hostChannel.setMethodCallHandler([](const MethodCall& call, std::shared_ptr<MethodResponder> responder) {
        responder->success(Value("host got " + call.method));
    });
    appChannel.setMethodCallHandler([](const MethodCall& call, std::shared_ptr<MethodResponder> responder) {
        responder->success(Value(call.arguments.as<std::int32_t>() * 2));
    });

    // The app's call is answered before the host's call starts, so its reply is at index 0 and the
    // host's, 21 * 2 = 42, is at index 1.
    appChannel.invokeMethod("ping", {}, replies.handler());
    hostChannel.invokeMethod("double", Value(21), replies.handler());

    ASSERT_EQ(replies.results.size(), 2u);
    EXPECT_EQ(replies.results[0].value(), Value("host got ping"));
    EXPECT_EQ(replies.results[1].value(), Value(42));
}

TEST_F(MethodChannelTest, HandlerMayAnswerAfterItReturned) {
    std::shared_ptr<MethodResponder> kept;
    // Holding on to the shared responder is what keeps the call open; if it were released here,
    // the caller would be told not implemented.
    hostChannel.setMethodCallHandler(
        [&kept](const MethodCall&, std::shared_ptr<MethodResponder> responder) { kept = std::move(responder); });

    appChannel.invokeMethod("later", {}, replies.handler());
    EXPECT_TRUE(replies.results.empty());

    EXPECT_TRUE(kept->success(Value(true)));
    ASSERT_EQ(replies.results.size(), 1u);
    EXPECT_EQ(replies.results[0].value(), Value(true));
}

TEST_F(MethodChannelTest, SecondAnswerIsRefused) {
    // Both flags start as true, so the checks below also fail if the handler never runs.
    bool second = true;
    bool third = true;
    hostChannel.setMethodCallHandler([&](const MethodCall&, std::shared_ptr<MethodResponder> responder) {
        EXPECT_FALSE(responder->answered());
        EXPECT_TRUE(responder->success(Value(1)));
        EXPECT_TRUE(responder->answered());
        // A refused answer returns false and sends nothing, which is why the caller ends up with
        // Value(1) alone.
        second = responder->error("late", "too late");
        third = responder->notImplemented();
    });

    appChannel.invokeMethod("once", {}, replies.handler());

    EXPECT_FALSE(second);
    EXPECT_FALSE(third);
    ASSERT_EQ(replies.results.size(), 1u);
    EXPECT_EQ(replies.results[0].value(), Value(1));
}

TEST_F(MethodChannelTest, EveryKindOfSecondAnswerIsRefused) {
    using Answer = bool (*)(MethodResponder&);
    // Lambdas without captures convert to plain function pointers, so the loops can pair each of
    // the three answers with every other and with itself, nine pairs in all.
    const Answer answers[] = {
        [](MethodResponder& r) { return r.success(Value(1)); },
        [](MethodResponder& r) { return r.error("c", "m"); },
        [](MethodResponder& r) { return r.notImplemented(); },
    };
    for (const Answer first : answers) {
        for (const Answer second : answers) {
            std::shared_ptr<MethodResponder> kept;
            // The handler refers to this round's variable; the next round installs a new handler
            // before it makes its call.
            hostChannel.setMethodCallHandler(
                [&kept](const MethodCall&, std::shared_ptr<MethodResponder> responder) { kept = std::move(responder); });
            appChannel.invokeMethod("m", {}, replies.handler());
            EXPECT_TRUE(first(*kept));
            EXPECT_FALSE(second(*kept));
        }
    }
}

// Records what reaches the uncaught-error sink while it lives.
class RecordedUncaughtErrors {
public:
    // The sink keeps a pointer to this object and replaces whatever sink was set before, so two
    // recorders cannot be used side by side.
    RecordedUncaughtErrors() {
        setUncaughtErrorSink([this](const char* where, std::exception_ptr error) {
            // An exception_ptr can be inspected only by throwing it again. The second catch takes
            // values not derived from std::exception, such as a thrown int.
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                lines.push_back(std::string(where) + ": " + e.what());
            } catch (...) {
                lines.push_back(std::string(where) + ": unknown");
            }
        });
    }
    // Setting an empty function takes the recording sink down; otherwise a later uncaught error
    // would write into a destroyed object.
    ~RecordedUncaughtErrors() { setUncaughtErrorSink({}); }

    std::vector<std::string> lines;
};

TEST_F(MethodChannelTest, ThrowingReplyHandlerGoesToTheSinkInsteadOfUnwindingIntoTheLoop) {
    RecordedUncaughtErrors errors;
    hostChannel.setMethodCallHandler(
        [](const MethodCall&, std::shared_ptr<MethodResponder> responder) { responder->success(); });

    // Without a poster the reply handler runs inside invokeMethod, so an exception that got past
    // the channel would surface right here.
    EXPECT_NO_THROW(appChannel.invokeMethod("m", {}, [](const MethodResult&) { throw std::runtime_error("boom"); }));
    EXPECT_NO_THROW(appChannel.invokeMethod("m", {}, [](const MethodResult&) { throw 42; }));
    // A call that finds no handler still runs its reply handler, so a throw from there needs the
    // same guard.
    MethodChannel missing(pair.app(), "tarvo/nobody");
    EXPECT_NO_THROW(missing.invokeMethod("m", {}, [](const MethodResult&) { throw std::logic_error("missing"); }));

    EXPECT_EQ(errors.lines,
              (std::vector<std::string>{"a channel reply handler: boom", "a channel reply handler: unknown",
                                        "a channel reply handler: missing"}));
}

TEST_F(MethodChannelTest, ThrowingHandlerAnswersHandlerException) {
    hostChannel.setMethodCallHandler(
        [](const MethodCall&, std::shared_ptr<MethodResponder>) { throw std::runtime_error("disk on fire"); });

    // The handler throws without using its responder, yet the caller is answered: the exception's
    // text becomes the message of an error reply.
    appChannel.invokeMethod("boom", {}, replies.handler());

    ASSERT_EQ(replies.results.size(), 1u);
    ASSERT_EQ(replies.results[0].kind(), MethodResult::Kind::error);
    EXPECT_EQ(replies.results[0].error().code, "handler_exception");
    EXPECT_EQ(replies.results[0].error().message, "disk on fire");
}

TEST_F(MethodChannelTest, HandlerThrowingAfterItAnsweredKeepsTheAnswer) {
    hostChannel.setMethodCallHandler([](const MethodCall&, std::shared_ptr<MethodResponder> responder) {
        // This uses up the one answer, so the exception that follows cannot become a second,
        // handler_exception reply.
        responder->success(Value("done"));
        throw std::runtime_error("after the answer");
    });

    appChannel.invokeMethod("m", {}, replies.handler());

    ASSERT_EQ(replies.results.size(), 1u);
    EXPECT_EQ(replies.results[0].value(), Value("done"));
}

TEST_F(MethodChannelTest, ChannelMissingErrorAndNotImplementedStayDistinct) {
    hostChannel.setMethodCallHandler([](const MethodCall& call, std::shared_ptr<MethodResponder> responder) {
        if (call.method == "fail") {
            responder->error("unavailable", "Not here.", Value(3));
        } else {
            responder->notImplemented();
        }
    });
    // No handler is set under this name, which ends the call as channelMissing. That differs from
    // a handler that exists and says it does not know the method.
    MethodChannel nobody(pair.app(), "tarvo/nobody");

    nobody.invokeMethod("any", {}, replies.handler());
    appChannel.invokeMethod("fail", {}, replies.handler());
    appChannel.invokeMethod("unknown", {}, replies.handler());

    ASSERT_EQ(replies.results.size(), 3u);
    EXPECT_EQ(replies.results[0].kind(), MethodResult::Kind::channelMissing);
    ASSERT_EQ(replies.results[1].kind(), MethodResult::Kind::error);
    EXPECT_EQ(replies.results[1].error().code, "unavailable");
    EXPECT_EQ(replies.results[1].error().message, "Not here.");
    EXPECT_EQ(replies.results[1].error().details, Value(3));
    EXPECT_EQ(replies.results[2].kind(), MethodResult::Kind::notImplemented);
}

TEST_F(MethodChannelTest, DroppedResponderAnswersNotImplemented) {
    // Nothing keeps the responder, so it is destroyed unanswered, and that is what ends the call
    // instead of leaving the caller waiting.
    hostChannel.setMethodCallHandler([](const MethodCall&, std::shared_ptr<MethodResponder>) {});

    appChannel.invokeMethod("ignored", {}, replies.handler());

    ASSERT_EQ(replies.results.size(), 1u);
    EXPECT_EQ(replies.results[0].kind(), MethodResult::Kind::notImplemented);
}

TEST_F(MethodChannelTest, DestroyedChannelRemovesItsHandler) {
    {
        // Lives only to the end of this block; its handler must leave the messenger with it, or
        // the later call would reach a channel that no longer exists.
        MethodChannel temporary(pair.host(), "tarvo/temporary");
        temporary.setMethodCallHandler(
            [](const MethodCall&, std::shared_ptr<MethodResponder> responder) { responder->success(); });
    }
    MethodChannel caller(pair.app(), "tarvo/temporary");
    caller.invokeMethod("m", {}, replies.handler());

    ASSERT_EQ(replies.results.size(), 1u);
    EXPECT_EQ(replies.results[0].kind(), MethodResult::Kind::channelMissing);
}

TEST_F(MethodChannelTest, OlderChannelDyingAfterANewerOneTookTheNameLeavesItAlone) {
    auto older = std::make_unique<MethodChannel>(pair.host(), "tarvo/taken");
    older->setMethodCallHandler(
        [](const MethodCall&, std::shared_ptr<MethodResponder> responder) { responder->success(Value(1)); });
    MethodChannel newer(pair.host(), "tarvo/taken");
    newer.setMethodCallHandler(
        [](const MethodCall&, std::shared_ptr<MethodResponder> responder) { responder->success(Value(2)); });
    // The name belongs to the newer channel by now, so neither this destruction nor the clearing
    // below may remove the handler that answers 2.
    older.reset();
    older = std::make_unique<MethodChannel>(pair.host(), "tarvo/taken");
    older->setMethodCallHandler({});  // clearing a handler it never set changes nothing either

    MethodChannel caller(pair.app(), "tarvo/taken");
    caller.invokeMethod("m", {}, replies.handler());

    ASSERT_EQ(replies.results.size(), 1u);
    EXPECT_EQ(replies.results[0].value(), Value(2));
}

TEST_F(MethodChannelTest, ChannelUsedOnlyForCallsLeavesTheHandlerOfItsNameAlone) {
    hostChannel.setMethodCallHandler(
        [](const MethodCall&, std::shared_ptr<MethodResponder> responder) { responder->success(Value(1)); });
    {
        // Shares name and endpoint with the fixture's channel but never sets a handler. If its
        // destructor cleared the name anyway, the call below would end as channelMissing instead
        // of returning 1.
        MethodChannel callerOnly(pair.host(), "tarvo/test");
        callerOnly.invokeMethod("m");
    }
    appChannel.invokeMethod("m", {}, replies.handler());

    ASSERT_EQ(replies.results.size(), 1u);
    EXPECT_EQ(replies.results[0].value(), Value(1));
}

TEST_F(MethodChannelTest, ReplyAfterTheCallingChannelIsGoneIsDropped) {
    std::shared_ptr<MethodResponder> kept;
    hostChannel.setMethodCallHandler(
        [&kept](const MethodCall&, std::shared_ptr<MethodResponder> responder) { kept = std::move(responder); });
    {
        // Dies at the end of the block while its call is still open, since the responder is held
        // in a variable outside.
        MethodChannel caller(pair.app(), "tarvo/test");
        caller.invokeMethod("m", {}, replies.handler());
    }

    // The responder accepts this as its first answer; the reply is then dropped because the
    // channel that would have decoded it is gone.
    EXPECT_TRUE(kept->success(Value(1)));
    EXPECT_TRUE(replies.results.empty());
}

TEST_F(MethodChannelTest, CallWithoutReplyHandlerStillReachesTheHandler) {
    int calls = 0;
    hostChannel.setMethodCallHandler([&calls](const MethodCall& call, std::shared_ptr<MethodResponder> responder) {
        ++calls;
        EXPECT_EQ(call.method, "networkChanged");
        // Answering succeeds even though the caller passed no reply handler, so a handler need not
        // know whether someone is waiting.
        EXPECT_TRUE(responder->success());
    });

    appChannel.invokeMethod("networkChanged");
    MethodChannel nobody(pair.app(), "tarvo/nobody");
    nobody.invokeMethod("networkChanged");  // no listener and no reply handler: nothing happens

    EXPECT_EQ(calls, 1);
}

TEST_F(MethodChannelTest, UndecodableCallAnswersMalformedCall) {
    hostChannel.setMethodCallHandler(
        [](const MethodCall&, std::shared_ptr<MethodResponder>) { FAIL() << "handler must not run"; });
    std::optional<Bytes> reply;
    // Goes around the method codec: 7 is the tag of a text and 9 its size, but a single byte
    // follows, so the method name cannot be read.
    pair.app().send("tarvo/test", Bytes{7, 9, 'x'}, [&reply](std::optional<Bytes> r) { reply = std::move(r); });

    ASSERT_TRUE(reply.has_value());
    // The refusal travels as an ordinary error envelope, so a caller decodes it like any other
    // reply.
    const MethodResult result = StandardMethodCodec::decodeReply(*reply);
    ASSERT_EQ(result.kind(), MethodResult::Kind::error);
    EXPECT_EQ(result.error().code, "malformed_call");
    EXPECT_FALSE(result.error().message.empty());
}

TEST_F(MethodChannelTest, UndecodableReplyArrivesAsMalformedReply) {
    // A raw handler takes the place of a method channel on the host. Its reply starts with 0, the
    // success envelope, but 99 is not a known value tag.
    pair.host().setHandler("tarvo/test", [](Bytes, std::shared_ptr<BinaryResponder> responder) {
        responder->respond(Bytes{0, 99});
    });

    appChannel.invokeMethod("m", {}, replies.handler());

    ASSERT_EQ(replies.results.size(), 1u);
    ASSERT_EQ(replies.results[0].kind(), MethodResult::Kind::error);
    EXPECT_EQ(replies.results[0].error().code, "malformed_reply");
}

// A poster that queues tasks until the test runs them, like an event loop.
class QueuedPoster {
public:
    // The returned function keeps a pointer to this queue, so the queue must outlive everything
    // that can still post to it.
    TaskPoster poster() {
        return [this](std::function<void()> task) { _tasks.push_back(std::move(task)); };
    }
    // Runs tasks in posting order until none is left, including those that a running task adds,
    // and returns how many ran.
    std::size_t runAll() {
        std::size_t ran = 0;
        while (!_tasks.empty()) {
            // Taken off the queue before it runs, so the task finds only the work that is still
            // waiting.
            auto task = std::move(_tasks.front());
            _tasks.pop_front();
            task();
            ++ran;
        }
        return ran;
    }
    std::size_t pending() const { return _tasks.size(); }

private:
    std::deque<std::function<void()>> _tasks;
};

TEST(LocalMessengerPair, DeliveryAndReplyGoThroughThePoster) {
    QueuedPoster queue;
    LocalMessengerPair pair(queue.poster());
    bool handled = false;
    std::optional<Bytes> reply;
    pair.host().setHandler("c", [&handled](Bytes message, std::shared_ptr<BinaryResponder> responder) {
        handled = true;
        responder->respond(message);
    });

    pair.app().send("c", Bytes{1, 2}, [&reply](std::optional<Bytes> r) { reply = std::move(r); });
    EXPECT_FALSE(handled);  // nothing runs inside the sender's stack
    // Only the delivery is waiting here. The reply is posted while the queue is being drained, and
    // the same runAll picks it up.
    EXPECT_EQ(queue.pending(), 1u);

    queue.runAll();
    EXPECT_TRUE(handled);
    EXPECT_EQ(reply, (Bytes{1, 2}));
}

TEST(LocalMessengerPair, MissingChannelRepliesNulloptThroughThePoster) {
    QueuedPoster queue;
    LocalMessengerPair pair(queue.poster());
    bool called = false;
    // Starts with a value, so the last check proves that the callback replaced it with nullopt.
    std::optional<Bytes> reply = Bytes{1};
    pair.app().send("nobody", {}, [&](std::optional<Bytes> r) {
        called = true;
        reply = std::move(r);
    });

    queue.runAll();
    EXPECT_TRUE(called);
    EXPECT_FALSE(reply.has_value());
}

// Work queued for a pair that is gone is dropped, and each sender hears once that its message was.
TEST(LocalMessengerPair, QueuedWorkAfterThePairIsGoneIsDroppedAndItsSendersHearIt) {
    QueuedPoster queue;
    std::shared_ptr<BinaryResponder> kept;
    // Declared outside the block, like the queue and the responder, because the callbacks still
    // write here after the pair is gone.
    std::vector<std::optional<Bytes>> replies;
    {
        LocalMessengerPair pair(queue.poster());
        pair.host().setHandler("c", [&kept](Bytes, std::shared_ptr<BinaryResponder> responder) { kept = responder; });
        pair.app().send("c", {}, [&replies](std::optional<Bytes> reply) { replies.push_back(std::move(reply)); });
        // Runs the first delivery only; the handler stores the responder and leaves that call
        // open.
        queue.runAll();
        ASSERT_NE(kept, nullptr);
        EXPECT_TRUE(kept->respond({3}));  // reply queued, pair destroyed before it runs
        pair.app().send("c", {}, [&replies](std::optional<Bytes> reply) { replies.push_back(std::move(reply)); });
    }
    // Two pieces of work outlived the pair: the reply {3} and the delivery of the second message.
    // Neither takes effect, and both senders get an error.
    queue.runAll();
    ASSERT_EQ(replies.size(), 2u);
    for (const auto& reply : replies) {
        ASSERT_TRUE(reply.has_value());
        // A drop arrives as an encoded error envelope, not as nullopt, which stands for a channel
        // without a handler.
        const MethodResult result = StandardMethodCodec::decodeReply(*reply);
        EXPECT_EQ(result.kind(), MethodResult::Kind::error);
        EXPECT_EQ(result.error().code, kReplyDroppedCode);
    }
    // The responder was used up by the answer {3}, so this is refused and, as the count below
    // shows, adds no third reply.
    EXPECT_FALSE(kept->respond({4}));
    kept.reset();  // destroying a responder after the pair is gone is safe too
    EXPECT_EQ(replies.size(), 2u);
}

TEST(LocalMessengerPair, HandlerMayRemoveItselfWhileRunning) {
    LocalMessengerPair pair;
    int calls = 0;
    pair.host().setHandler("c", [&](Bytes, std::shared_ptr<BinaryResponder> responder) {
        ++calls;
        // Clears the entry of the handler that is running, so the messenger has to keep the
        // function alive until it returns.
        pair.host().setHandler("c", {});
        responder->respond({});
    });
    std::vector<std::optional<Bytes>> replies;
    pair.app().send("c", {}, [&](std::optional<Bytes> r) { replies.push_back(std::move(r)); });
    pair.app().send("c", {}, [&](std::optional<Bytes> r) { replies.push_back(std::move(r)); });

    EXPECT_EQ(calls, 1);
    ASSERT_EQ(replies.size(), 2u);
    // An empty reply is still a reply: the first call was answered with no bytes, while the second
    // found no handler and got nullopt.
    EXPECT_EQ(replies[0], Bytes{});
    EXPECT_FALSE(replies[1].has_value());
}

}  // namespace
}  // namespace tarvo::channel
