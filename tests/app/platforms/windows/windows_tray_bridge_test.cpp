/*
 * Tests the tray bridge from both ends of a local messenger pair, with a scripted host in place of
 * the real tray. State and language notices go from the bridge to the host, which records them and
 * answers as the test chose. Tray requests go the other way: the bridge turns the method name into
 * an action, runs the registered handler and answers when its task ends. The tests pin down which
 * failures are swallowed, which are thrown and which go back to the host as an answer.
 */
#include "platforms/windows/windows_tray_bridge.hpp"

#include "base/async/future.hpp"
#include "base/errors/app_exception.hpp"
#include "qt_app_fixture.hpp"

#include "tarvo/channel/messenger.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace tarvo::platforms {
namespace {

using channel::MethodCall;
using channel::MethodResponder;
using channel::MethodResult;

// The host program's side of "nivra/tray": records the calls it gets and answers as told.
class TrayHost {
public:
    explicit TrayHost(channel::BinaryMessenger &messenger) : _channel(messenger, "nivra/tray") {}

    // Sets the host's handler, replacing any earlier one. Until the first call the host has no
    // handler, which is how a missing tray is played. The handler keeps a pointer to this object,
    // so the object must stay in place while it is set.
    void answerWith(std::function<void(MethodResponder &)> answer) {
        _channel.setMethodCallHandler(
            [this, answer = std::move(answer)](const MethodCall &call, const std::shared_ptr<MethodResponder> &responder) {
                // A call is recorded before it is answered, as its method with the argument in
                // brackets: setLanguage with the text russian becomes "setLanguage(russian)". An
                // argument that is not a string shows as "?".
                const auto *text = call.arguments.getIf<std::string>();
                calls.push_back(call.method + "(" + (text != nullptr ? *text : std::string("?")) + ")");
                answer(*responder);
            });
    }

    // Calls the application as the tray menu does; the outcome arrives in `result`.
    void request(const std::string &method) {
        // An earlier outcome stays until the new answer replaces it, so a test that waits for a
        // second answer has to reset `result` first.
        _channel.invokeMethod(method, {}, [this](const MethodResult &answer) { result = answer; });
    }

    std::vector<std::string> calls;
    std::optional<MethodResult> result;

private:
    channel::MethodChannel _channel;
};

class WindowsTrayBridgeTest : public testing::QtAppTest {
protected:
    // Declared first so that it outlives the host and the bridge, which both use its messengers.
    channel::LocalMessengerPair _pair;
    TrayHost _host{_pair.host()};
    WindowsTrayBridge _bridge{_pair.app()};
};

TEST_F(WindowsTrayBridgeTest, SendsTheStateAndTheLanguageByName) {
    _host.answerWith([](MethodResponder &responder) { responder.success(); });
    await(_bridge.notifyConnectionState(QStringLiteral("connected")));
    await(_bridge.notifyLanguage(QStringLiteral("russian")));
    EXPECT_EQ(_host.calls, (std::vector<std::string>{"setConnectionState(connected)", "setLanguage(russian)"}));
}

TEST_F(WindowsTrayBridgeTest, AMissingOrFailingTrayIsNoFailureButAnUnknownMethodIs) {
    await(_bridge.notifyConnectionState(QStringLiteral("connecting"))) ; // no tray channel on the host yet
    // An error answer from the tray is swallowed like a missing channel, whereas notImplemented
    // below surfaces as a StateException.
    _host.answerWith([](MethodResponder &responder) { responder.error("tray_failed", "no icon"); });
    await(_bridge.notifyLanguage(QStringLiteral("english")));
    _host.answerWith([](MethodResponder &responder) { responder.notImplemented(); });
    EXPECT_THROW(await(_bridge.notifyLanguage(QStringLiteral("chinese"))), StateException);
}

TEST_F(WindowsTrayBridgeTest, TrayRequestsAreAnsweredOnceTheShellHasHandledThem) {
    std::vector<TrayAction> handled;
    // Holds the handler at its co_await until the test completes the promise, which opens a gap
    // between the start of the action and its end.
    async::Promise<void> shellDone;
    _bridge.registerHandler([&](TrayAction action) -> QCoro::Task<void> {
        handled.push_back(action);
        co_await shellDone.future();
    });

    _host.request("requestExit");
    // No spinning is needed here: the handler runs up to its first suspension within the request
    // itself.
    EXPECT_EQ(handled, std::vector<TrayAction>{TrayAction::requestExit});
    EXPECT_FALSE(_host.result.has_value()) << "answered before the shell finished";
    shellDone.complete();
    ASSERT_TRUE(spinUntil([&] { return _host.result.has_value(); }));
    EXPECT_EQ(_host.result->kind(), MethodResult::Kind::success);

    // Without the reset the next wait would end at once on the old answer. The promise is already
    // complete, so the second action does not block.
    _host.result.reset();
    _host.request("requestToggleConnection");
    ASSERT_TRUE(spinUntil([&] { return _host.result.has_value(); }));
    EXPECT_EQ(handled.back(), TrayAction::requestToggleConnection);
}

TEST_F(WindowsTrayBridgeTest, UnknownRequestsReachNoHandler) {
    int handled = 0;
    _bridge.registerHandler([&](TrayAction) -> QCoro::Task<void> {
        ++handled;
        co_return;
    });
    _host.request("openSettings");
    ASSERT_TRUE(_host.result.has_value());
    // An unknown name on a registered channel gives notImplemented; after unregister() even a
    // known name gives channelMissing.
    EXPECT_EQ(_host.result->kind(), MethodResult::Kind::notImplemented);

    _bridge.unregister();
    _host.request("requestExit");
    ASSERT_TRUE(_host.result.has_value());
    EXPECT_EQ(_host.result->kind(), MethodResult::Kind::channelMissing);
    EXPECT_EQ(handled, 0);
}

TEST_F(WindowsTrayBridgeTest, AFailingShellAnswersAnError) {
    _bridge.registerHandler([](TrayAction) -> QCoro::Task<void> {
        throw StateException(QStringLiteral("stop failed"));
        // Never reached, but it makes the lambda a coroutine, so the exception is delivered
        // through the task instead of being thrown by the plain call.
        co_return;
    });
    _host.request("requestExit");
    ASSERT_TRUE(spinUntil([&] { return _host.result.has_value(); }));
    EXPECT_EQ(_host.result->kind(), MethodResult::Kind::error);
    EXPECT_EQ(_host.result->error().code, "tray_action_failed");
}

TEST(TrayActionTest, NamesAndTextForms) {
    EXPECT_EQ(trayActionText(TrayAction::requestExit), QStringLiteral("TrayAction.requestExit"));
    EXPECT_EQ(trayActionName(TrayAction::requestToggleConnection), QStringLiteral("requestToggleConnection"));
    EXPECT_EQ(trayActionFromName(QStringLiteral("requestExit")), TrayAction::requestExit);
    // Names are matched with their case, so a capital R is enough to find no action.
    EXPECT_EQ(trayActionFromName(QStringLiteral("RequestExit")), std::nullopt);
}

} // namespace
} // namespace tarvo::platforms
