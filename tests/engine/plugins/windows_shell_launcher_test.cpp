// The Windows shell facilities behind the URL opener, on the system itself (Wine in this lane).
#include "tarvo/plugins/windows_shell_launcher.hpp"

#include "temporary_folder.hpp"

#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tarvo::plugins {
namespace {

namespace fs = std::filesystem;

bool waitForFile(const fs::path& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!fs::exists(path) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return fs::exists(path);
}

std::string utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The whole chain, from the shell windows to the desktop's dispatch object, starts the handler
// of what it is given; a command script shows that it ran by leaving a file.
TEST(WindowsShellLauncher, TheDesktopShellStartsTheHandler) {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    const test::TemporaryFolder folder;
    const fs::path script = folder.path() / "started.cmd";
    std::ofstream(script) << "@echo started> \"%~dp0started.txt\"\r\n";

    EXPECT_TRUE(makeWindowsShellLauncher()->openThroughDesktopShell(utf8(script)));

    EXPECT_TRUE(waitForFile(folder.path() / "started.txt"));
    CoUninitialize();
}

TEST(WindowsShellLauncher, TextThatIsNotUtf8IsRefusedBeforeTheShellSeesIt) {
    const auto launcher = makeWindowsShellLauncher();
    EXPECT_FALSE(launcher->openThroughDesktopShell("https://example.com/\xFF"));
    EXPECT_FALSE(launcher->openFromThisProcess("https://example.com/\xFF"));
    EXPECT_FALSE(launcher->openThroughDesktopShell(""));
}

}  // namespace
}  // namespace tarvo::plugins
