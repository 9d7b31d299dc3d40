/*
 * Drives UrlLauncherPlugin from the application's end of an in-process messenger pair and checks
 * what comes back. A request goes from the method channel to the plug-in on the host end, which
 * validates the URL and passes it to an opener that the test supplies. The reply to an opened URL
 * is posted to the test loop, so it arrives only while the test runs that loop. Some tests use an
 * opener that records URLs at once, others one that waits at a gate, which lets them check the
 * order of call, answer and plug-in shutdown.
 */
#include "tarvo/plugins/url_launcher_plugin.hpp"

#include "tarvo/channel/method_channel.hpp"
#include "gated_opener.hpp"
#include "test_loop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

namespace tarvo::plugins {
namespace {

using channel::MethodResult;
using channel::Value;

// Answers at once with a fixed verdict and notes each URL it was given. The plug-in owns the
// opener and destroys it, so the record lives outside, in a vector that has to outlast the
// plug-in.
class RecordingOpener final : public UrlOpener {
public:
    explicit RecordingOpener(std::vector<std::string>& opened, bool accept) : _opened(opened), _accept(accept) {}
    bool open(const std::string& url) override {
        _opened.push_back(url);
        return _accept;
    }

private:
    std::vector<std::string>& _opened;
    bool _accept;
};

// Takes a Value rather than a string so that a test can also build wrong arguments, such as
// urlArgs(5), where "url" is there but is a number.
Value urlArgs(Value url) {
    Value arguments;
    arguments.set("url", std::move(url));
    return arguments;
}

using test::GatedOpener;

// Holds both ends of the channel, the loop that carries replies and the record of opened URLs.
// Tests that need control over the plug-in's lifetime build their own instead of calling launch.
class UrlLauncherPluginTest : public testing::Test {
protected:
    // Makes one complete call with a plug-in that exists only for that call: it sends the request,
    // runs the loop until the reply is in, and returns it. URLs opened are added to the fixture's
    // record, which carries on over several calls in one test.
    MethodResult launch(Value arguments, bool accept = true) {
        UrlLauncherPlugin plugin(pair.host(), std::make_unique<RecordingOpener>(opened, accept), loop.poster());
        std::optional<MethodResult> result;
        appChannel.invokeMethod("launch", std::move(arguments), [&result](const MethodResult& r) { result = r; });
        EXPECT_TRUE(loop.runUntil([&result] { return result.has_value(); }));
        // With no reply in time, the expectation above has already failed; the fallback only
        // avoids reading an empty optional.
        return result.value_or(MethodResult::channelMissing());
    }

    test::TestLoop loop;
    // Has to be declared before appChannel, whose initializer takes the application's end from it.
    channel::LocalMessengerPair pair;
    channel::MethodChannel appChannel{pair.app(), "tarvo/url_launcher"};
    std::vector<std::string> opened;
};

class LaunchableUrl : public UrlLauncherPluginTest, public testing::WithParamInterface<const char*> {};

// The same parameter is both sent and expected, so any rewriting on the way, such as lower-casing
// the scheme or escaping a space, would fail the comparison.
TEST_P(LaunchableUrl, ReachesTheSystemHandlerUnchanged) {
    const MethodResult result = launch(urlArgs(GetParam()));
    ASSERT_TRUE(result.isSuccess()) << result.error().code;
    EXPECT_EQ(result.value(), Value(true));
    EXPECT_EQ(opened, std::vector<std::string>{GetParam()});
}

// The cases fix what has to be accepted: upper-case schemes, host names and paths outside ASCII, a
// raw space in the path, and the tg scheme both with and without the two slashes.
INSTANTIATE_TEST_SUITE_P(Urls, LaunchableUrl,
                         testing::Values("https://pay.example.com/checkout?order=A1&sig=x%20y",
                                         "http://example.com", "HTTPS://EXAMPLE.COM/Path",
                                         "https://пример.рф/путь", "tg://resolve?domain=tarvo_support",
                                         "tg:resolve?domain=x", "https://example.com/a b"));

// The parameter is a std::string, not a C string as above, because one case carries a NUL byte
// that would otherwise cut it short.
class RefusedUrl : public UrlLauncherPluginTest, public testing::WithParamInterface<std::string> {};

// Besides the error code, the empty record shows that the refusal comes before the opener is
// asked.
TEST_P(RefusedUrl, AnswersInvalidUrlWithoutOpening) {
    const MethodResult result = launch(urlArgs(GetParam()));
    ASSERT_EQ(result.kind(), MethodResult::Kind::error);
    EXPECT_EQ(result.error().code, "invalid_url");
    EXPECT_TRUE(opened.empty());
}

INSTANTIATE_TEST_SUITE_P(Urls, RefusedUrl,
                         testing::Values("", "file:///etc/passwd", "FILE:///C:/Windows/System32/calc.exe",
                                         "javascript:alert(1)", "mailto:someone@example.com",
                                         "C:\\Windows\\System32\\cmd.exe", "calc.exe", "https:", "https:/x",
                                         "https://", "https:///etc/passwd", "tg:", "-https://example.com",
                                         "ms-settings:network", "https://example.com/\npath",
                                         "https://example.com/\rpath", "https://example.com/\tpath",
                                         std::string("https://example.com/\0path", 25),
                                         "https://example.com/\x7f", "https://example.com/\x1b[31m",
                                         "https://example.com/\" --new-window \"file:///etc/passwd"));

// A handler that declines is a successful call with the value false, so the application can tell
// it from a URL that was refused as invalid.
TEST_F(UrlLauncherPluginTest, HandlerRefusalAnswersFalse) {
    const MethodResult result = launch(urlArgs("https://example.com"), false);
    ASSERT_TRUE(result.isSuccess());
    EXPECT_EQ(result.value(), Value(false));
}

// Four shapes of wrong arguments: none at all, a bare string in place of the map, a number as the
// URL, and a default Value as the URL. The record is shared by all rounds, so one check at the end
// covers them.
TEST_F(UrlLauncherPluginTest, BadArgumentsAnswerTheArgumentsError) {
    for (const Value& arguments : {Value(), Value("https://example.com"), urlArgs(5), urlArgs(Value())}) {
        const MethodResult result = launch(arguments);
        ASSERT_EQ(result.kind(), MethodResult::Kind::error);
        EXPECT_EQ(result.error().code, "arguments");
    }
    EXPECT_TRUE(opened.empty());
}

// The handler runs on a thread of its own: the call returns at once, and the reply comes later
// through the messenger's thread.
TEST_F(UrlLauncherPluginTest, TheCallReturnsBeforeTheHandlerAnswersAndTheReplyComesThroughTheLoop) {
    // Shared with the opener, because the plug-in takes the opener over and the test still has to
    // reach the gate.
    const auto gate = std::make_shared<GatedOpener::Gate>();
    UrlLauncherPlugin plugin(pair.host(), std::make_unique<GatedOpener>(gate), loop.poster());
    std::optional<MethodResult> result;
    appChannel.invokeMethod("launch", urlArgs("https://example.com"), [&result](const MethodResult& r) { result = r; });

    EXPECT_FALSE(result.has_value());
    auto openedOn = gate->openedOn.get_future();
    // A wait of zero only looks at the future without blocking: with the gate closed, the handler
    // must not have finished yet.
    EXPECT_EQ(openedOn.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the call waited for the handler";
    // Has to come before the loop runs, or the loop would wait for an answer that the closed gate
    // holds back.
    gate->release.set_value();
    ASSERT_TRUE(loop.runUntil([&result] { return result.has_value(); }));
    ASSERT_TRUE(result->isSuccess());
    EXPECT_EQ(result->value(), Value(true));
    EXPECT_NE(openedOn.get(), std::this_thread::get_id());
}

// A plug-in that goes while the handler still works answers "not implemented" then, and its
// handler's late answer reaches no one.
TEST_F(UrlLauncherPluginTest, APlugInGoneBeforeTheHandlerAnswersRepliesNotImplementedOnce) {
    const auto gate = std::make_shared<GatedOpener::Gate>();
    // A list rather than an optional, so that a second answer to the same call would show.
    std::vector<MethodResult> results;
    auto plugin = std::make_unique<UrlLauncherPlugin>(pair.host(), std::make_unique<GatedOpener>(gate), loop.poster());
    appChannel.invokeMethod("launch", urlArgs("https://example.com"),
                            [&results](const MethodResult& r) { results.push_back(r); });

    // The loop has not run and the gate is still closed, so the one result checked next can only
    // come from the plug-in's own destruction.
    plugin.reset();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].kind(), MethodResult::Kind::notImplemented);
    gate->release.set_value();
    // Makes sure the handler is past the gate before the loop is given its chance to deliver a
    // late answer.
    gate->openedOn.get_future().wait();
    // The condition never holds, so the loop runs for the full 200 ms and would carry out anything
    // posted late.
    loop.runUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(results.size(), 1u);
}

// A plug-in stops posting before it is gone: the engine it posts through may go right after it, so
// a handler that answers later posts nothing at all, not even an answer that would find no call.
TEST_F(UrlLauncherPluginTest, AHandlerThatAnswersAfterThePlugInHasGonePostsNothing) {
    // Both fields are atomic because the poster may run on the handler's thread while the test's
    // thread sets the flag and reads the count.
    struct Posts {
        std::atomic<bool> pluginGone{false};
        std::atomic<int> afterwards{0};
    };
    const auto posts = std::make_shared<Posts>();
    const auto gate = std::make_shared<GatedOpener::Gate>();
    auto gone = gate->gone.get_future();
    auto plugin = std::make_unique<UrlLauncherPlugin>(pair.host(), std::make_unique<GatedOpener>(gate),
                                                      [posts](std::function<void()>) {
                                                          // Counts only the posts made once the flag is set,
                                                          // and drops the task itself, since this test needs
                                                          // no reply.
                                                          posts->afterwards += posts->pluginGone ? 1 : 0;
                                                      });
    appChannel.invokeMethod("launch", urlArgs("https://example.com"));
    // Without this wait the plug-in could go before its handler had started, which is not the case
    // under test.
    ASSERT_EQ(gate->entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

    plugin.reset();
    // Set after the reset has returned and before the gate opens: a post during the destruction is
    // not counted, one made after the release is.
    posts->pluginGone = true;
    gate->release.set_value();
    // The opener goes with the handler's thread, once that thread is done with the openings.
    ASSERT_EQ(gone.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(posts->afterwards, 0);
}

// The result is there without running the loop, so an unknown method is answered inside the call
// and involves no handler thread.
TEST_F(UrlLauncherPluginTest, OtherMethodsAreNotImplemented) {
    UrlLauncherPlugin plugin(pair.host(), std::make_unique<RecordingOpener>(opened, true), loop.poster());
    std::optional<MethodResult> result;
    appChannel.invokeMethod("canLaunch", urlArgs("https://example.com"), [&result](const MethodResult& r) { result = r; });
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->kind(), MethodResult::Kind::notImplemented);
}

}  // namespace
}  // namespace tarvo::plugins
