// The detached start of the update helper: its command line as the system splits it, and that the
// program started inherits no handle of its starter.
#include "platforms/process/windows_detached_start.hpp"

#include "job_child_helper_path.h"

#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::platforms {
namespace {

TEST(WindowsDetachedStart, TheCommandLineSplitsBackIntoTheProgramAndItsArguments) {
    const std::wstring program = L"C:\\Program Files\\Tarvo\\TarvoUpdater.exe";
    const std::vector<std::wstring> arguments = {
        L"--staging", L"C:\\Users\\a b\\.tarvo-new-1", L"", L"plain", L"a\"quote", L"trailing\\",
        L"C:\\with space\\", L"back\\\\\"slashes", L"tab\there"};
    int count = 0;
    LPWSTR *split = CommandLineToArgvW(windowsCommandLine(program, arguments).c_str(), &count);
    ASSERT_NE(split, nullptr);
    std::vector<std::wstring> read(split, split + count);
    LocalFree(split);
    ASSERT_EQ(read.size(), arguments.size() + 1);
    EXPECT_EQ(read.front(), program);
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        EXPECT_TRUE(read[index + 1] == arguments[index]) << index;
    }
}

// An inheritable handle of the starter (an elevated program's files, pipes or events) is not open
// in the program started.
TEST(WindowsDetachedStart, TheProgramStartedInheritsNoHandle) {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    const HANDLE event = CreateEventW(&inheritable, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    const std::filesystem::path answer =
        std::filesystem::temp_directory_path() / ("tarvo-start-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::remove(answer);
    startWithoutInheritedHandles(kJobChildHelperPath,
                                 {L"handle", std::to_wstring(reinterpret_cast<std::uintptr_t>(event)), answer.wstring()},
                                 std::filesystem::temp_directory_path().wstring());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(answer) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::ifstream in(answer);
    const std::string seen{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    in.close();
    std::filesystem::remove(answer);
    CloseHandle(event);
    EXPECT_EQ(seen, "not inherited");
}

} // namespace
} // namespace tarvo::platforms
