/*
 * Tests XdgOpenUrlOpener with small shell scripts written to a temporary folder in the place of
 * the real program. Each script shows one behaviour, such as recording its arguments, failing,
 * being killed or running on, and the tests compare it with what open() answers. Scripts that must
 * be steered from outside watch for a file named "go", which the test creates when they may end.
 * The last test puts the opener behind the plug-in, to show that a slow program does not hold up
 * the caller.
 */
#include "tarvo/plugins/xdg_open_url_opener.hpp"

#include "tarvo/channel/method_channel.hpp"
#include "temporary_folder.hpp"
#include "test_loop.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

namespace tarvo::plugins {
namespace {

namespace fs = std::filesystem;

class XdgOpenUrlOpenerTest : public testing::Test {
protected:
    fs::path script(const std::string& name, const std::string& body, fs::perms mode = fs::perms::owner_all) {
        const fs::path path = folder.path() / name;
        // The stream is a temporary and closes at the end of this statement. That matters because
        // Linux refuses to execute a file that is still open for writing.
        std::ofstream(path) << body;
        fs::permissions(path, mode);
        return path;
    }

    // The started program is detached; wait (briefly) for the file it writes.
    std::optional<std::string> awaitFile(const fs::path& path) {
        // Looks up to 1000 times, 10 ms apart, so it gives up after about 10 seconds. Only the
        // file's existence is checked, so a script has to make its output appear complete.
        for (int i = 0; i < 1000 && !fs::exists(path); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!fs::exists(path)) {
            return std::nullopt;
        }
        std::ifstream in(path);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    test::TemporaryFolder folder;
};

TEST_F(XdgOpenUrlOpenerTest, PassesTheUrlAsOneArgumentWithoutAShell) {
    const fs::path output = folder.path() / "arguments";
    // Writes the argument count and the first argument to a temporary name and then renames it, so
    // awaitFile cannot read a half-written file.
    const fs::path program = script("fake-xdg-open", "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > \"" +
                                                         output.string() + ".tmp\" && mv \"" + output.string() +
                                                         ".tmp\" \"" + output.string() + "\"\n");
    // A shell would split this at the space and the semicolon and run the commands inside; passed
    // straight through, it stays one argument, and the script records "1|" followed by the same
    // text.
    const std::string url = "https://example.com/a b;$(touch pwned)`id`&x=|y";

    XdgOpenUrlOpener opener(program.string());
    ASSERT_TRUE(opener.open(url));

    EXPECT_EQ(awaitFile(output), "1|" + url);
    EXPECT_FALSE(fs::exists(folder.path() / "pwned"));
}

TEST_F(XdgOpenUrlOpenerTest, ProgramThatCannotRunGivesFalse) {
    EXPECT_FALSE(XdgOpenUrlOpener((folder.path() / "missing").string()).open("https://example.com"));
    // The file exists and can be read but lacks the execute permission, unlike the missing file
    // above.
    EXPECT_FALSE(XdgOpenUrlOpener(script("not-executable", "#!/bin/sh\n", fs::perms::owner_read).string())
                     .open("https://example.com"));
    // Executable but not a program: the exec itself fails and is reported.
    EXPECT_FALSE(XdgOpenUrlOpener(script("garbage", "\x7f\x01\x02garbage").string()).open("https://example.com"));
    // A bare name rather than a path, so this covers a program that cannot be found by name.
    EXPECT_FALSE(XdgOpenUrlOpener("tarvo-no-such-program-in-path").open("https://example.com"));
}

TEST_F(XdgOpenUrlOpenerTest, TellsTheProgramsExitStatus) {
    // The name serves both as the script's file name and as the trace shown on a failure. A script
    // killed by a signal has no exit status of its own and has to count as not opened.
    struct Case {
        const char* name;
        const char* body;
        bool opened;
    };
    const Case cases[] = {
        {"exits 0", "#!/bin/sh\nexit 0\n", true},
        {"no handler for the URL", "#!/bin/sh\nexit 3\n", false},
        {"killed", "#!/bin/sh\nkill -9 $$\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(XdgOpenUrlOpener(script(c.name, c.body).string()).open("https://example.com"), c.opened);
    }
}

TEST_F(XdgOpenUrlOpenerTest, ProgramStillRunningAtTheLimitCountsAsOpenedAndIsNotWaitedFor) {
    // It ends once told to, or once the test's folder is gone: it must not outlive the test.
    const fs::path go = folder.path() / "go";
    // The second condition is the safety net: if the test stops before it creates "go", removing
    // the folder ends the script.
    const fs::path program = script("waits-for-the-browser", "#!/bin/sh\nwhile [ ! -e \"" + go.string() + "\" ] && [ -d \"" +
                                                                 folder.path().string() + "\" ]; do sleep 0.02; done\n");
    // The script cannot end yet, as "go" does not exist, so the answer true can only come from the
    // 50 ms limit running out.
    EXPECT_TRUE(XdgOpenUrlOpener(program.string(), std::chrono::milliseconds(50)).open("https://example.com"));
    std::ofstream(go) << "";
}

// Through the plug-in, a program that has not yet ended leaves the caller's loop free: the call
// returns at once, and the reply comes through the loop once the program has ended.
TEST_F(XdgOpenUrlOpenerTest, ThePlugInsCallReturnsBeforeTheProgramEnds) {
    const fs::path go = folder.path() / "go";
    // Gives up by itself after 250 rounds of 0.02 s, about 5 seconds, so it cannot run on for ever
    // if "go" never appears.
    const fs::path program = script("slow-xdg-open", "#!/bin/sh\ni=0\nwhile [ ! -e \"" + go.string() +
                                                        "\" ] && [ $i -lt 250 ]; do sleep 0.02; i=$((i+1)); done\n");
    // Declared before the plug-in so that it is destroyed after it: the poster holds a plain
    // pointer to the loop.
    test::TestLoop loop;
    channel::LocalMessengerPair pair;
    UrlLauncherPlugin plugin(pair.host(), std::make_unique<XdgOpenUrlOpener>(program.string()), loop.poster());
    channel::MethodChannel app(pair.app(), UrlLauncherPlugin::channelName);
    channel::Value arguments;
    arguments.set("url", channel::Value("https://example.com"));
    std::optional<channel::MethodResult> result;

    app.invokeMethod("launch", std::move(arguments), [&result](const channel::MethodResult& r) { result = r; });

    EXPECT_FALSE(result.has_value()) << "the call waited for the program";
    // Lets the program end only now, after the check that no reply is there yet.
    std::ofstream(go) << "";
    ASSERT_TRUE(loop.runUntil([&result] { return result.has_value(); }));
    ASSERT_TRUE(result->isSuccess());
    EXPECT_EQ(result->value(), channel::Value(true));
}

}  // namespace
}  // namespace tarvo::plugins
