// Starts the built host program (with the stub engine) in a temporary installation folder and
// checks its start-up, single instance, window and ending from the outside, as a user or the
// system would see them.

#include "host_program_files.h"
#include "host_test_files.h"
#include "host_window_ids.h"
#include "registry_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tarvo::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::UnorderedElementsAre;

// Wine is slow to start processes and windows; every wait polls up to this limit.
constexpr auto kWaitLimit = 15s;
// The Win32 waits take milliseconds, so this is the same 15 s as kWaitLimit. It bounds both sent
// messages and waits for a process to end; change the two together.
constexpr DWORD kMessageTimeoutMs = 15000;

// Calls the condition repeatedly, about every 50 ms, so it must be cheap and harmless to repeat.
// It is tested before the first sleep, and a condition that is already true returns at once.
template <typename Condition> bool WaitUntil(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (!condition()) {
        // The time is looked at only after the condition has failed, so a condition that becomes
        // true during the last sleep still counts. The steady clock keeps a change of the system
        // time from stretching or cutting the wait.
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// Every top-level window of the host's class and title, with the process that owns it.
std::vector<std::pair<HWND, DWORD>> HostWindows() {
    std::vector<std::pair<HWND, DWORD>> windows;
    HWND window = nullptr;
    // Passing the window found last makes the search go on behind it; the initial null starts it
    // at the first top-level window. The loop ends when no further match is left.
    while ((window = FindWindowExW(nullptr, window, kMainWindowClassName, kMainWindowTitle)) != nullptr) {
        DWORD processId = 0;
        GetWindowThreadProcessId(window, &processId);
        windows.emplace_back(window, processId);
    }
    return windows;
}

// Class and title are the same for every instance of the host, so only the owning process tells
// two of them apart. Returns null as long as that process has no such window, which is why callers
// poll it.
HWND HostWindowOf(DWORD processId) {
    for (const auto& [window, owner] : HostWindows()) {
        if (owner == processId) {
            return window;
        }
    }
    return nullptr;
}

// Whether a child window covers exactly the client area of its parent.
bool FillsItsParent(HWND child) {
    HWND parent = GetParent(child);
    RECT client{};
    RECT area{};
    GetClientRect(parent, &client);
    GetWindowRect(child, &area);
    // GetClientRect counts from the client area's own corner and GetWindowRect from the screen's,
    // so the child's rectangle is converted before comparing. The 2 stands for its two corners.
    // With the parent's client area at (18, 40) on the screen, a child at (18, 40, 618, 540)
    // becomes (0, 0, 600, 500).
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&area), 2);
    return EqualRect(&client, &area) != FALSE;
}

// Sends a message and waits until the host has handled it.
bool SendToHost(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    DWORD_PTR result = 0;
    // Returns only after the window procedure has run, so a test may check the effect on its next
    // line, where a posted message needs polling. The return value says that the message was
    // handled in time; what the host answered is dropped. A host that hangs ends the wait early
    // and gives false.
    return SendMessageTimeoutW(window, message, wParam, lParam, SMTO_ABORTIFHUNG, kMessageTimeoutMs, &result) != 0;
}

// A started host program; ended by force if a test leaves it running.
class HostProcess {
public:
    // Takes over both handles from CreateProcessW. The thread handle is not needed and is closed
    // here; the process handle stays open until the destructor, which also keeps the system from
    // giving the process id to another process meanwhile.
    explicit HostProcess(const PROCESS_INFORMATION& started) : _process(started.hProcess), _id(started.dwProcessId) {
        CloseHandle(started.hThread);
    }
    // A copy would close the same process handle twice, so the object is only passed around by
    // reference or through its unique_ptr.
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;
    ~HostProcess() {
        if (Running()) {
            TerminateProcess(_process, 99);
            // TerminateProcess returns before the process is gone. Without this wait TearDown
            // could find the program file still in use, and the next SetUp could still find the
            // old window.
            WaitForSingleObject(_process, kMessageTimeoutMs);
        }
        CloseHandle(_process);
    }

    DWORD Id() const { return _id; }
    // A process handle becomes signalled when the process ends, so a wait of zero that times out
    // means it still runs.
    bool Running() const { return WaitForSingleObject(_process, 0) == WAIT_TIMEOUT; }

    // The exit code, or none when the process still runs at the wait limit.
    std::optional<DWORD> WaitForExit() const {
        if (WaitForSingleObject(_process, kMessageTimeoutMs) != WAIT_OBJECT_0) {
            return std::nullopt;
        }
        // Read only after the wait has succeeded: for a running process GetExitCodeProcess also
        // succeeds, but gives STILL_ACTIVE (259), which would look like an exit code.
        DWORD code = 0;
        GetExitCodeProcess(_process, &code);
        return code;
    }

    // The host's window once it is shown (at the application's first frame), or null.
    HWND WaitForVisibleWindow() const {
        HWND window = nullptr;
        WaitUntil([&] {
            // Looked up again at each poll, because the process may not have created its window
            // yet when the wait begins.
            window = HostWindowOf(_id);
            return window != nullptr && IsWindowVisible(window);
        });
        // After a timeout the variable may hold a window that exists but was never shown. The
        // second check turns that case into null, so callers need to test for null only.
        return window != nullptr && IsWindowVisible(window) ? window : nullptr;
    }

private:
    HANDLE _process;
    DWORD _id;
};

// Gives each test its own installation folder and runs the host from there as a separate process.
// Settings reach the stub engine through environment variables, which the child copies when it
// starts, so UseAppLog and the other settings must come before StartHost. What the fake
// application did comes back through the log file that LogLines reads.
class WinHostStartup : public testing::Test {
protected:
    void SetUp() override {
        // A second start hands over to the running host and ends, so a leftover instance would
        // make the tests look at the wrong process. The failed assertion keeps the test body from
        // running.
        ASSERT_TRUE(HostWindows().empty()) << "a host program of an earlier run is still running";
        // Static because GoogleTest builds a new fixture object for each test; a member would
        // start at 0 every time. With the process id it makes the name unique: the second test in
        // process 4120 uses tarvo-host-startup-4120-2.
        static int counter = 0;
        _folder = fs::temp_directory_path() /
                  ("tarvo-host-startup-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter));
        fs::create_directories(_folder / "data");
        fs::copy_file(kHostProgramPath, _folder / fs::path(kHostProgramPath).filename());
        for (const wchar_t* library : kHostLibraryPaths) {
            fs::copy_file(library, _folder / fs::path(library).filename());
        }
        // The unnamed stream is destroyed at the end of the statement, so the file is written and
        // closed before a host can look for it. The stub engine needs the file to exist; without
        // it the host ends with code 1.
        std::ofstream(_folder / "data" / "app.so") << "not a real application library";
    }

    void TearDown() override {
        // A null value removes the variable. These belong to the test process, so one left set
        // would be inherited by the hosts of later tests.
        SetEnvironmentVariableW(L"TARVO_STUB_APP_LOG", nullptr);
        SetEnvironmentVariableW(L"TARVO_STUB_APP_CALLS", nullptr);
        SetEnvironmentVariableW(L"TARVO_STUB_APP_CHILD", nullptr);
        SetEnvironmentVariableW(L"TARVO_STUB_APP_UNANSWERED", nullptr);
        SetEnvironmentVariableW(L"TARVO_STUB_APP_TIMER", nullptr);
        // The error code overload reports a failed removal here instead of throwing, so leftovers
        // in the temporary folder do not fail a test. Hosts held by the test body have already
        // been ended at this point.
        std::error_code ignored;
        fs::remove_all(_folder, ignored);
    }

    // Starts the host from the installation folder; standard output and error go to
    // `outputFile` when one is given.
    std::unique_ptr<HostProcess> StartHost(const fs::path& outputFile = {}) {
        const fs::path program = _folder / fs::path(kHostProgramPath).filename();
        // Quoted because the temporary path may contain spaces. It is a separate string, not a
        // constant, since CreateProcessW may write into the command line buffer.
        std::wstring commandLine = L"\"" + program.wstring() + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        HANDLE output = INVALID_HANDLE_VALUE;
        if (!outputFile.empty()) {
            // A handle reaches the child only if it is marked inheritable itself and
            // CreateProcessW is told to inherit. The second condition is met below only when there
            // is an output file, so other starts pass on no handles.
            SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
            output = CreateFileW(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
            if (output == INVALID_HANDLE_VALUE) {
                ADD_FAILURE() << "the output file cannot be created: error " << GetLastError();
                return nullptr;
            }
            startup.dwFlags = STARTF_USESTDHANDLES;
            startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
            startup.hStdOutput = output;
            startup.hStdError = output;
        }
        PROCESS_INFORMATION started{};
        // The null environment argument gives the child a copy of this process's environment as it
        // is now, including the stub settings. The host's working directory is the installation
        // folder.
        const BOOL ok = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, output != INVALID_HANDLE_VALUE,
                                       0, nullptr, _folder.c_str(), &startup, &started);
        if (output != INVALID_HANDLE_VALUE) {
            // The child has its own copy of the handle by now, and after a failed start nobody
            // needs it, so this one is closed either way.
            CloseHandle(output);
        }
        if (!ok) {
            ADD_FAILURE() << "the host program cannot be started: error " << GetLastError();
            return nullptr;
        }
        return std::make_unique<HostProcess>(started);
    }

    // Lets the stub engine's fake application log what it receives and make `calls`.
    fs::path UseAppLog(const std::wstring& calls = {}) {
        // The log lies in the test's folder, so it starts out missing and goes away in TearDown.
        // Calls are separated by semicolons, each a channel, a method and an optional argument, as
        // in "nivra/tray setLanguage 5". An empty list removes the variable.
        const fs::path log = _folder / "app.log";
        SetEnvironmentVariableW(L"TARVO_STUB_APP_LOG", log.c_str());
        SetEnvironmentVariableW(L"TARVO_STUB_APP_CALLS", calls.empty() ? nullptr : calls.c_str());
        return log;
    }

    static std::vector<std::string> LogLines(const fs::path& log, const std::string& prefix) {
        std::vector<std::string> lines;
        // Opens the file afresh on every call, so it can be polled while the host is writing. A
        // log that does not exist yet gives an empty list, not an error.
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) {
            // Searching backwards from position 0 can match only at the start of the line: "call "
            // finds "call nivra/tray requestExit" but not a line that has "call " further on.
            if (line.rfind(prefix, 0) == 0) {
                lines.push_back(line);
            }
        }
        return lines;
    }

    fs::path _folder;
};

TEST_F(WinHostStartup, ShowsItsWindowAtTheFirstFrameAndEndsWithZeroOnTheEndMessage) {
    const fs::path log = UseAppLog();
    auto host = StartHost();
    ASSERT_TRUE(host);
    HWND window = host->WaitForVisibleWindow();
    ASSERT_NE(window, nullptr) << "no visible host window";
    const std::vector<std::string> frames = LogLines(log, "frame ");
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front(), "frame hidden") << "the window was shown before the application's first frame";

    // An overlapped window of a class that redraws on every resize.
    EXPECT_EQ(GetWindowLongW(window, GWL_STYLE) & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW);
    EXPECT_EQ(GetClassLongW(window, GCL_STYLE), static_cast<DWORD>(CS_HREDRAW | CS_VREDRAW));

    // Placed at (10, 10) with 470 x 780 in 96-dpi units, and filled by the engine's view; a run
    // of the lane at another display DPI (TARVO_WINE_DPI) checks that the scaling applied.
    if (const char* dpi = std::getenv("TARVO_WINE_DPI")) {
        EXPECT_EQ(GetDpiForWindow(window), std::strtoul(dpi, nullptr, 10));
    }
    // The casts below cut off the fraction, as the expected values must match to the pixel. At 120
    // dpi the scale is 1.25: the position is 12 (from 12.5), the width 587 (from 587.5) and the
    // height 975.
    const double scale = GetDpiForWindow(window) / 96.0;
    RECT frame{};
    GetWindowRect(window, &frame);
    EXPECT_EQ(frame.left, static_cast<LONG>(10 * scale));
    EXPECT_EQ(frame.top, static_cast<LONG>(10 * scale));
    // The system keeps a top-level window within its largest tracking size, which a high
    // scale on a small display reaches.
    const LONG widest = GetSystemMetrics(SM_CXMAXTRACK);
    const LONG tallest = GetSystemMetrics(SM_CYMAXTRACK);
    EXPECT_EQ(frame.right - frame.left, std::min(static_cast<LONG>(470 * scale), widest));
    EXPECT_EQ(frame.bottom - frame.top, std::min(static_cast<LONG>(780 * scale), tallest));
    HWND view = GetWindow(window, GW_CHILD);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(FillsItsParent(view)) << "the view does not fill the client area";

    ASSERT_TRUE(PostMessageW(window, kEndMessage, 0, 0));
    EXPECT_EQ(host->WaitForExit(), std::optional<DWORD>(0));
    EXPECT_FALSE(IsWindow(window));
}

// The engine's view is a real child of the host window, as on Windows: no frame of its own,
// positioned in the host's client coordinates, and it follows the host's size.
TEST_F(WinHostStartup, TheEnginesViewIsAChildOfTheHostWindow) {
    auto host = StartHost();
    ASSERT_TRUE(host);
    HWND window = host->WaitForVisibleWindow();
    ASSERT_NE(window, nullptr);
    HWND view = GetWindow(window, GW_CHILD);
    ASSERT_NE(view, nullptr);

    EXPECT_EQ(GetParent(view), window);
    // GetParent also returns the owner of a popup window. GA_ROOT follows real parents only, so
    // the two checks together rule out a view that is merely owned by the host window.
    EXPECT_EQ(GetAncestor(view, GA_ROOT), window);
    const LONG style = GetWindowLongW(view, GWL_STYLE);
    EXPECT_EQ(style & WS_CHILD, WS_CHILD);
    // WS_CAPTION consists of two bits, border and dialog frame, so a plain border without a title
    // bar fails here as well.
    EXPECT_EQ(style & (WS_POPUP | WS_CAPTION | WS_THICKFRAME | WS_SYSMENU), 0) << "the view keeps a frame";
    EXPECT_EQ(GetWindowLongW(view, GWL_EXSTYLE) & WS_EX_APPWINDOW, 0);

    // 600 x 500 is the outer size; frame and title bar come off it. The view is therefore compared
    // with the client area that results, not with these numbers.
    ASSERT_TRUE(SetWindowPos(window, nullptr, 0, 0, 600, 500, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE));
    ASSERT_TRUE(WaitUntil([view] { return FillsItsParent(view); }))
        << "the view does not follow the host window's client area";
    // What draws inside the view follows it too.
    HWND surface = GetWindow(view, GW_CHILD);
    ASSERT_NE(surface, nullptr);
    EXPECT_TRUE(FillsItsParent(surface));

    ASSERT_TRUE(PostMessageW(window, kEndMessage, 0, 0));
    EXPECT_EQ(host->WaitForExit(), std::optional<DWORD>(0));
}

TEST_F(WinHostStartup, ExitFallbackTimerEndsWithZero) {
    auto host = StartHost();
    ASSERT_TRUE(host);
    HWND window = host->WaitForVisibleWindow();
    ASSERT_NE(window, nullptr);

    constexpr UINT_PTR kOtherTimerId = 22855;
    // No timer with this id needs to run: the message alone is what the window procedure sees. It
    // is sent, not posted, so that the host has handled it before the window is checked.
    ASSERT_TRUE(SendToHost(window, WM_TIMER, kOtherTimerId));
    EXPECT_TRUE(IsWindow(window)) << "only the exit fallback timer ends the program";

    ASSERT_TRUE(PostMessageW(window, WM_TIMER, kExitFallbackTimerId, 0));
    EXPECT_EQ(host->WaitForExit(), std::optional<DWORD>(0));
}

TEST_F(WinHostStartup, CloseOnlyHidesAndATrayClickShowsTheWindowAgain) {
    auto host = StartHost();
    ASSERT_TRUE(host);
    HWND window = host->WaitForVisibleWindow();
    ASSERT_NE(window, nullptr);

    ASSERT_TRUE(SendToHost(window, WM_CLOSE));
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_TRUE(host->Running());

    // The mouse message travels in lParam, as in the callback of a notification icon, so no real
    // icon or pointer is needed.
    ASSERT_TRUE(SendToHost(window, kTrayCallbackMessage, 0, WM_MOUSEMOVE));
    EXPECT_FALSE(IsWindowVisible(window)) << "only a left click or double click shows the window";

    ASSERT_TRUE(SendToHost(window, kTrayCallbackMessage, 0, WM_LBUTTONUP));
    EXPECT_TRUE(IsWindowVisible(window));

    // Hidden again first, so that the double click has to show the window by itself.
    ASSERT_TRUE(SendToHost(window, WM_CLOSE));
    ASSERT_TRUE(SendToHost(window, kTrayCallbackMessage, 0, WM_LBUTTONDBLCLK));
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_TRUE(host->Running());
}

TEST_F(WinHostStartup, SecondStartShowsTheHiddenWindowAndEndsWithZero) {
    auto first = StartHost();
    ASSERT_TRUE(first);
    HWND window = first->WaitForVisibleWindow();
    ASSERT_NE(window, nullptr);
    // The window must be hidden before the second start, or its being visible at the end would
    // prove nothing.
    ASSERT_TRUE(SendToHost(window, WM_CLOSE));
    ASSERT_FALSE(IsWindowVisible(window));

    auto second = StartHost();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->WaitForExit(), std::optional<DWORD>(0));
    EXPECT_TRUE(WaitUntil([&] { return IsWindowVisible(window) != FALSE; })) << "the first window was not shown";
    // Counts the windows of all processes, so it also shows that the second instance left none
    // behind.
    EXPECT_EQ(HostWindows().size(), 1u);
    EXPECT_TRUE(first->Running());
}

TEST_F(WinHostStartup, MissingApplicationLibraryEndsWithOne) {
    fs::remove(_folder / "data" / "app.so");
    const fs::path output = _folder / "output.txt";

    auto host = StartHost(output);
    ASSERT_TRUE(host);
    EXPECT_EQ(host->WaitForExit(), std::optional<DWORD>(1));
    EXPECT_TRUE(HostWindows().empty());

    // Read after the process has ended, when nothing more can be added to the output.
    std::ifstream in(output);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_THAT(text, HasSubstr("app.so")) << "the engine tells why it cannot start";
}

TEST_F(WinHostStartup, HostChannelsAndPluginsAnswerTheApplication) {
    const fs::path log = UseAppLog(
        L"tarvo/tun_monitor queryState;tarvo/tun_monitor cancelWait;nivra/tray setConnectionState;"
        L"nivra/tray setConnectionState connected;nivra/tray setLanguage english;nivra/tray setLanguage 5;"
        L"tarvo/tun_monitor ownsListeners 5;tarvo/tun_monitor networkPaths x;tarvo/tun_monitor guardCore 4;"
        L"tarvo/secure_storage noSuchMethod;tarvo/url_launcher noSuchMethod;tarvo/no_such_channel ping");
    auto host = StartHost();
    ASSERT_TRUE(host);
    ASSERT_NE(host->WaitForVisibleWindow(), nullptr);

    // Each of the twelve calls writes one reply line. Replies are matched in any order but one to
    // one, so an extra or missing line fails. The lines do not repeat the argument, which is why
    // setConnectionState and setLanguage each appear with two different results.
    EXPECT_TRUE(WaitUntil([&] { return LogLines(log, "reply ").size() >= 12; }));
    EXPECT_THAT(LogLines(log, "reply "),
                UnorderedElementsAre("reply tarvo/tun_monitor queryState success adapterMissing",
                                     "reply tarvo/tun_monitor cancelWait success null",
                                     "reply nivra/tray setConnectionState notImplemented",
                                     "reply nivra/tray setConnectionState success null",
                                     "reply nivra/tray setLanguage success null",
                                     "reply nivra/tray setLanguage notImplemented",
                                     "reply tarvo/tun_monitor ownsListeners error arguments Expected a list.",
                                     "reply tarvo/tun_monitor networkPaths error arguments Expected a list.",
                                     "reply tarvo/tun_monitor guardCore success false",
                                     "reply tarvo/secure_storage noSuchMethod notImplemented",
                                     "reply tarvo/url_launcher noSuchMethod notImplemented",
                                     "reply tarvo/no_such_channel ping channelMissing"));
}

TEST_F(WinHostStartup, NetworkChangesAndResumeFromSuspendReachTheApplication) {
    const fs::path log = UseAppLog();
    auto host = StartHost();
    ASSERT_TRUE(host);
    HWND window = host->WaitForVisibleWindow();
    ASSERT_NE(window, nullptr);

    ASSERT_TRUE(PostMessageW(window, kNetworkChangeMessage, 0, 0));
    ASSERT_TRUE(PostMessageW(window, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0));
    ASSERT_TRUE(PostMessageW(window, WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, 0));

    // The wait ends at three or more lines, while the match below wants exactly three: one for the
    // network change and one for each of the two resume events.
    EXPECT_TRUE(WaitUntil([&] { return LogLines(log, "call ").size() >= 3; }));
    const std::string event = "call tarvo/tun_monitor networkChanged";
    EXPECT_THAT(LogLines(log, "call "), ElementsAre(event, event, event));
}

// The settings that WriteSystemProxyConnection saved are back and the snapshot is gone.
void ExpectTheSavedProxySettingsBack() {
    EXPECT_FALSE(fixture::RecoveryKeyExists());
    const std::optional<fixture::RegistryData> server = fixture::ReadSetting(L"ProxyServer");
    // Ends this helper if the value is missing, so the line below never reads an empty optional.
    // The calling test goes on after that.
    ASSERT_TRUE(server);
    EXPECT_EQ(server->text, L"proxy.home:3128");
    EXPECT_EQ(fixture::ReadSetting(L"ProxyEnable")->number, 0u);
    // The value must be absent, not just empty: restoring also has to delete what did not exist
    // before the connection.
    EXPECT_FALSE(fixture::ReadSetting(L"ProxyOverride"));
}

TEST_F(WinHostStartup, ASnapshotLeftByAnEndedRunIsRestoredBeforeTheApplicationStarts) {
    // Written before the host starts, to play the part of the run that ended. The check after the
    // first visible window does not poll, so the settings must be back by then.
    ASSERT_TRUE(fixture::WriteSystemProxyConnection());
    auto host = StartHost();
    ASSERT_TRUE(host);
    ASSERT_NE(host->WaitForVisibleWindow(), nullptr);

    ExpectTheSavedProxySettingsBack();
}

// A log-off that is called off (wParam 0) leaves the connection's proxy settings; one that goes
// ahead puts the saved ones back.
TEST_F(WinHostStartup, TheEndOfTheSessionRestoresTheProxyOnlyWhenTheSessionEnds) {
    auto host = StartHost();
    ASSERT_TRUE(host);
    HWND window = host->WaitForVisibleWindow();
    ASSERT_NE(window, nullptr);
    // Written only now, because a host restores a snapshot it finds when it starts; written
    // earlier, it would be gone before the session messages.
    ASSERT_TRUE(fixture::WriteSystemProxyConnection());

    ASSERT_TRUE(SendToHost(window, WM_ENDSESSION, 0));
    EXPECT_TRUE(fixture::RecoveryKeyExists());
    // The empty default turns a missing value into a failed comparison, where reading the optional
    // directly would be undefined.
    EXPECT_EQ(fixture::ReadSetting(L"ProxyServer").value_or(fixture::RegistryData{}).text, L"127.0.0.1:20809");
    EXPECT_EQ(fixture::ReadSetting(L"ProxyEnable").value_or(fixture::RegistryData{}).number, 1u);

    ASSERT_TRUE(SendToHost(window, WM_ENDSESSION, 1));
    ExpectTheSavedProxySettingsBack();
    EXPECT_TRUE(IsWindow(window)) << "the end of the session does not end the program by itself";
    EXPECT_TRUE(host->Running());
}

TEST_F(WinHostStartup, AGuardedCoreEndsWithTheHost) {
    const fs::path core = _folder / "sing-box.exe";
    fs::copy_file(kSleeperPath, core);
    // Names the program for the fake application to start as its child. The word child in the
    // guardCore call refers to that process, and its id comes back in a "child " line of the log.
    SetEnvironmentVariableW(L"TARVO_STUB_APP_CHILD", core.c_str());
    const fs::path log = UseAppLog(L"tarvo/tun_monitor guardCore child");
    auto host = StartHost();
    ASSERT_TRUE(host);
    ASSERT_TRUE(WaitUntil([&] { return !LogLines(log, "reply ").empty(); }));
    EXPECT_THAT(LogLines(log, "reply "), ElementsAre("reply tarvo/tun_monitor guardCore success true"));
    const std::vector<std::string> child = LogLines(log, "child ");
    ASSERT_EQ(child.size(), 1u);
    // substr(6) skips "child " and leaves the process id. The handle is opened while the host
    // still runs, so it keeps naming the same process after the host is gone. SYNCHRONIZE is for
    // the wait, PROCESS_TERMINATE for the clean-up at the end.
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, std::stoul(child[0].substr(6)));
    ASSERT_NE(process, nullptr);

    // The destructor terminates the process, so no ending code of the host runs and it cannot stop
    // the core itself.
    host.reset();  // ended by force, as by a crash
    EXPECT_EQ(WaitForSingleObject(process, kMessageTimeoutMs), static_cast<DWORD>(WAIT_OBJECT_0))
        << "the core outlived the host";
    // Matters only if the core did outlive the host: it would otherwise run on and keep its file
    // in the test folder in use.
    TerminateProcess(process, 0);
    CloseHandle(process);
}

// The tray menu of the host once it has opened at the icon, or null.
HWND WaitForTrayMenu(const HostProcess& host) {
    HWND menu = nullptr;
    WaitUntil([&] {
        // Each poll searches from the first window again. When a search finds nothing, its loop
        // leaves null here, so after a timeout the function returns null and not a window of
        // another process.
        menu = nullptr;
        while ((menu = FindWindowExW(nullptr, menu, L"TarvoTrayMenuWindow", nullptr)) != nullptr) {
            DWORD owner = 0;
            GetWindowThreadProcessId(menu, &owner);
            if (owner == host.Id() && IsWindowVisible(menu)) {
                return true;
            }
        }
        return false;
    });
    return menu;
}

// Opens the menu with a right click on the icon and chooses Exit.
void ChooseExit(const HostProcess& host, HWND window) {
    // Posted, so the test can look for the menu without waiting for the host to finish handling
    // the click. A failed assertion here leaves only this helper; the caller's own checks then
    // fail.
    ASSERT_TRUE(PostMessageW(window, kTrayCallbackMessage, 0, WM_RBUTTONUP));
    HWND menu = WaitForTrayMenu(host);
    ASSERT_NE(menu, nullptr) << "the tray menu did not open";
    const int scale = static_cast<int>(GetDpiForWindow(window));
    // The point (100, 100) in 96-dpi units lies on Exit and is scaled to the window's DPI: at 144
    // dpi it becomes (150, 150).
    ASSERT_TRUE(PostMessageW(menu, WM_LBUTTONUP, 0, MAKELPARAM(MulDiv(100, scale, 96), MulDiv(100, scale, 96))));
}

std::size_t VisibleTrayMenus(const HostProcess& host) {
    std::size_t menus = 0;
    HWND menu = nullptr;
    while ((menu = FindWindowExW(nullptr, menu, L"TarvoTrayMenuWindow", nullptr)) != nullptr) {
        DWORD owner = 0;
        GetWindowThreadProcessId(menu, &owner);
        // The comparison and the visibility check together form the condition, so a menu adds 1
        // only if it belongs to this host and is shown. Unlike WaitForTrayMenu this counts once,
        // without polling.
        menus += owner == host.Id() && IsWindowVisible(menu) ? 1 : 0;
    }
    return menus;
}

TEST_F(WinHostStartup, ConnectInTheMenuShowsTheWindowAndAsksTheApplicationToToggle) {
    const fs::path log = UseAppLog();
    auto host = StartHost();
    ASSERT_TRUE(host);
    HWND window = host->WaitForVisibleWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(SendToHost(window, WM_CLOSE));
    ASSERT_FALSE(IsWindowVisible(window));

    ASSERT_TRUE(PostMessageW(window, kTrayCallbackMessage, 0, WM_RBUTTONUP));
    HWND menu = WaitForTrayMenu(*host);
    ASSERT_NE(menu, nullptr);
    // A second right click while the menu is open opens no menu inside it.
    ASSERT_TRUE(PostMessageW(window, kTrayCallbackMessage, 0, WM_RBUTTONUP));
    ASSERT_TRUE(SendToHost(window, WM_NULL));
    EXPECT_EQ(VisibleTrayMenus(*host), 1u);

    const int dpi = static_cast<int>(GetDpiForWindow(window));
    // The same column as for Exit but higher up, at 60 in 96-dpi units, which is the Connect
    // entry; at 144 dpi the point is (150, 90).
    ASSERT_TRUE(PostMessageW(menu, WM_LBUTTONUP, 0, MAKELPARAM(MulDiv(100, dpi, 96), MulDiv(60, dpi, 96))));
    EXPECT_TRUE(WaitUntil([&] { return !LogLines(log, "call nivra/tray requestToggleConnection").empty(); }));
    EXPECT_TRUE(IsWindowVisible(window)) << "Connect brings the window back";
    EXPECT_EQ(VisibleTrayMenus(*host), 0u);
    EXPECT_TRUE(host->Running());
}

TEST_F(WinHostStartup, ExitEndsTheProgramAsSoonAsTheApplicationAnswers) {
    const fs::path log = UseAppLog();
    auto host = StartHost();
    ASSERT_TRUE(host);
    HWND window = host->WaitForVisibleWindow();
    ASSERT_NE(window, nullptr);
    // Explorer restarted: the icon comes back and the program goes on.
    ASSERT_TRUE(SendToHost(window, RegisterWindowMessageW(L"TaskbarCreated")));
    ASSERT_TRUE(host->Running());

    ChooseExit(*host, window);
    EXPECT_EQ(host->WaitForExit(), std::optional<DWORD>(0));
    // The prefix covers every call on the tray channel, so this also shows that Exit asked once
    // and requested nothing else.
    EXPECT_THAT(LogLines(log, "call nivra/tray"), ElementsAre("call nivra/tray requestExit"));
}

TEST_F(WinHostStartup, ExitWithASilentApplicationEndsAtTheFallbackTimer) {
    const fs::path log = UseAppLog();
    // The fake application still logs this call but gives no answer, which leaves the host waiting
    // for its fallback timer. Like the timer setting below, it must be set before the host starts.
    SetEnvironmentVariableW(L"TARVO_STUB_APP_UNANSWERED", L"nivra/tray requestExit");
    // At the network change below, the fake application finds the timer the host started and
    // lets it fire at once instead of after its 8000 ms.
    SetEnvironmentVariableW(L"TARVO_STUB_APP_TIMER", L"1 50 tarvo/tun_monitor networkChanged");
    auto host = StartHost();
    ASSERT_TRUE(host);
    HWND window = host->WaitForVisibleWindow();
    ASSERT_NE(window, nullptr);

    ChooseExit(*host, window);
    // The logged request shows that the application has received it, so from here on the host runs
    // only because the answer is missing.
    ASSERT_TRUE(WaitUntil([&] { return !LogLines(log, "call nivra/tray requestExit").empty(); }));
    EXPECT_TRUE(host->Running()) << "the program waits for the application's answer";
    EXPECT_FALSE(IsWindowVisible(window)) << "the window is hidden at once";
    // A second Exit while exiting does nothing: the icon is gone, the request is not repeated.
    ASSERT_TRUE(SendToHost(window, WM_NULL));
    EXPECT_EQ(LogLines(log, "call nivra/tray requestExit").size(), 1u);

    // The fallback timer's tick ends the program.
    ASSERT_TRUE(PostMessageW(window, kNetworkChangeMessage, 0, 0));
    EXPECT_EQ(host->WaitForExit(), std::optional<DWORD>(0));
    // The exit code alone would not show that the shortened timer was used, since the 15 s wait is
    // also long enough for the full 8000 ms. This line shows that the host's timer existed when
    // the network change arrived.
    EXPECT_THAT(LogLines(log, "timer "), ElementsAre("timer 1 found"));
}

}  // namespace
}  // namespace tarvo::host
