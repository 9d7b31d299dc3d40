// The Linux host's tray driven from the application's side of a messenger pair.

#include "tray/linux_tray.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>

#include <optional>
#include <vector>

namespace tarvo::host {
namespace {

using channel::MethodResult;

// Joins both ends of a messenger pair in one process. Call goes from app through hostChannel to
// the tray's dispatch and back; the tray's own requests arrive at the handler set on app, which
// logs their names.
class LinuxTrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        app.setMethodCallHandler([this](const channel::MethodCall& call, std::shared_ptr<channel::MethodResponder> reply) {
            received.push_back(call.method);
            // With answerExit false the exit request's responder is kept in held, so the request
            // stays open until the test answers it.
            if (answerExit || call.method != kRequestExitMethod) {
                reply->success();
            } else {
                held.push_back(std::move(reply));
            }
        });
        hostChannel.setMethodCallHandler(
            [this](const channel::MethodCall& call, std::shared_ptr<channel::MethodResponder> reply) {
                tray.dispatch(call, *reply);
            });
    }

    std::optional<MethodResult> Call(const std::string& method, channel::Value argument) {
        std::optional<MethodResult> answer;
        app.invokeMethod(method, std::move(argument), [&](const MethodResult& result) { answer = result; });
        // Empty if no reply came before invokeMethod returned; the tests dereference it at once,
        // so they rely on the pair answering synchronously.
        return answer;
    }

    channel::LocalMessengerPair pair;
    channel::MethodChannel hostChannel{pair.host(), kTrayChannelName};
    channel::MethodChannel app{pair.app(), kTrayChannelName};
    std::vector<std::string> received;
    std::vector<std::shared_ptr<channel::MethodResponder>> held;
    bool answerExit = true;
    int shown = 0;
    int hidden = 0;
    int ended = 0;
    // Declared last because it uses hostChannel and its callbacks change the counters: members are
    // built in this order and destroyed in reverse.
    LinuxTray tray{hostChannel, {[this] { ++shown; }, [this] { ++hidden; }, [this] { ++ended; }}};
};

TEST_F(LinuxTrayTest, AnswersTheApplicationsCalls) {
    EXPECT_TRUE(Call("setConnectionState", "connected")->isSuccess());
    EXPECT_TRUE(Call("setLanguage", "chinese")->isSuccess());
    EXPECT_EQ(Call("setConnectionState", std::int32_t{1})->kind(), MethodResult::Kind::notImplemented);
    EXPECT_EQ(Call("noSuchMethod", "x")->kind(), MethodResult::Kind::notImplemented);
    EXPECT_FALSE(tray.iconShown()) << "the offscreen platform has no system tray";
}

TEST_F(LinuxTrayTest, ExitHidesAtOnceAsksOnceAndEndsWhenTheApplicationAnswers) {
    answerExit = false;
    tray.beginExit();
    // The first request is still unanswered, so this second call must neither hide again nor ask
    // again.
    tray.beginExit();
    EXPECT_EQ(hidden, 1);
    EXPECT_THAT(received, ::testing::ElementsAre(kRequestExitMethod));
    EXPECT_EQ(ended, 0) << "the program waits for the answer";
    // An error is the harder case: an application that fails to stop must not keep the program
    // alive.
    held.front()->error("busy", "still stopping");
    EXPECT_EQ(ended, 1) << "any answer ends the program";
}

}  // namespace
}  // namespace tarvo::host

int main(int argc, char** argv) {
    // Must come before QApplication is constructed, since that is when Qt picks its platform
    // plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
