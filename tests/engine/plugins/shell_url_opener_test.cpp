// The Windows host's choice of how to open a URL, with a fake at the shell seam.
#include "tarvo/plugins/shell_url_opener.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo::plugins {
namespace {

// An aggregate, so cases may leave out the last field: {true, false} is an elevated process whose
// desktop shell refuses, while this process would accept.
struct ShellScript {
    bool elevated;
    bool desktopShellAccepts;
    bool thisProcessAccepts = true;
};

class FakeShellLauncher final : public ShellLauncher {
public:
    FakeShellLauncher(ShellScript script, std::vector<std::string>& log) : _script(script), _log(log) {}

    bool processIsElevated() override { return _script.elevated; }
    bool openFromThisProcess(const std::string& url) override {
        // Logged before the answer is given, so refused attempts are recorded as well.
        _log.push_back("this process: " + url);
        return _script.thisProcessAccepts;
    }
    bool openThroughDesktopShell(const std::string& url) override {
        _log.push_back("desktop shell: " + url);
        return _script.desktopShellAccepts;
    }

private:
    ShellScript _script;
    std::vector<std::string>& _log;
};

struct Case {
    const char* name;
    ShellScript script;
    bool opened;
    std::vector<std::string> log;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class ShellUrlOpenerChoice : public testing::TestWithParam<Case> {};

TEST_P(ShellUrlOpenerChoice, NeverStartsTheHandlerFromAnElevatedProcess) {
    // Declared before the opener, whose fake keeps a reference to it, so the log outlives both.
    std::vector<std::string> log;
    ShellUrlOpener opener(std::make_unique<FakeShellLauncher>(GetParam().script, log));
    EXPECT_EQ(opener.open("https://example.com/"), GetParam().opened);
    // Comparing the whole log catches extra attempts. With {true, false}, a fallback to this
    // process would be accepted, so open() would answer true and the log would hold a second
    // entry.
    EXPECT_EQ(log, GetParam().log);
}

// In the {false, false} case the desktop shell would refuse, so success can only come from this
// process.
INSTANTIATE_TEST_SUITE_P(
    Shell, ShellUrlOpenerChoice,
    testing::Values(
        Case{"ElevatedGoesThroughTheDesktopShell", {true, true}, true, {"desktop shell: https://example.com/"}},
        // No Explorer to ask (or it refused): refused, never opened from the elevated process.
        Case{"ElevatedWithoutDesktopShellIsRefused", {true, false}, false, {"desktop shell: https://example.com/"}},
        Case{"NotElevatedOpensFromThisProcess", {false, false}, true, {"this process: https://example.com/"}},
        Case{"NotElevatedAndRefusedByTheSystem", {false, false, false}, false, {"this process: https://example.com/"}}),
    [](const testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tarvo::plugins
