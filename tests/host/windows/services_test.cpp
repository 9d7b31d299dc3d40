// The host's Windows services in-process: the registry restore against what reg.exe wrote, the
// listener check over real sockets, the core guard with real child processes, the tray icon,
// the tray menu window and the adapter watcher over the system's tables.

#include "core_guard.h"
#include "host_window_ids.h"
#include "listener_check.h"
#include "proxy_recovery.h"
#include "registry_fixture.h"
#include "tray_icon.h"
#include "tray_menu_window.h"
#include "tun_adapter_watcher.h"
#include "windows_network_paths.h"

#include "host_test_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::host {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using namespace tarvo::host::fixture;

// --- proxy recovery -------------------------------------------------------------------------

class WinProxyRecovery : public ::testing::Test {
protected:
    // Runs after a failed assertion too, so no test finds the snapshot of the one before. The
    // three proxy settings need no such step, because each test begins by importing them anew.
    void TearDown() override { RegDeleteKeyText(kRecoveryKeyText); }
};

TEST_F(WinProxyRecovery, RestoresWhatRegExeSavedAndRemovesTheSnapshot) {
    ASSERT_TRUE(WriteSystemProxyConnection());
    EXPECT_TRUE(RestoreProxyFromRecovery());

    const std::optional<RegistryData> enable = ReadSetting(L"ProxyEnable");
    ASSERT_TRUE(enable);
    EXPECT_EQ(enable->type, static_cast<DWORD>(REG_DWORD));
    // The snapshot holds this number as the text "0x0", so the restore has to parse it and write a
    // DWORD again.
    EXPECT_EQ(enable->number, 0u);
    const std::optional<RegistryData> server = ReadSetting(L"ProxyServer");
    ASSERT_TRUE(server);
    EXPECT_EQ(server->type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(server->text, L"proxy.home:3128");
    EXPECT_FALSE(ReadSetting(L"ProxyOverride")) << "it did not exist before the connection";
    EXPECT_FALSE(RecoveryKeyExists());
    EXPECT_FALSE(RestoreProxyFromRecovery()) << "a second run finds no snapshot";
}

TEST_F(WinProxyRecovery, AnExpandableTextGoesBackUnexpanded) {
    // These lines come after the default ones for the same key, so the import lets them replace
    // the type and the value.
    ASSERT_TRUE(WriteSystemProxyConnection(L"\"ProxyServerType\"=\"REG_EXPAND_SZ\"\r\n\"ProxyServerValue\"=\"%PROXY_HOST%:3128\""));
    EXPECT_TRUE(RestoreProxyFromRecovery());
    const std::optional<RegistryData> server = ReadSetting(L"ProxyServer");
    ASSERT_TRUE(server);
    EXPECT_EQ(server->type, static_cast<DWORD>(REG_EXPAND_SZ));
    // RegQueryValueExW returns the text as stored, without expanding it, so the percent signs show
    // what was really written.
    EXPECT_EQ(server->text, L"%PROXY_HOST%:3128");
}

TEST_F(WinProxyRecovery, AFailedValueKeepsTheSnapshotAndAnInactiveOneIsLeftAlone) {
    // The first two rows are active snapshots whose number cannot be parsed: a stray letter after
    // the hex digits, and a minus sign. The last two have an Active value that is not the DWORD 1:
    // another number, and a text.
    const struct {
        const wchar_t* line;
    } faults[] = {
        {L"\"ProxyEnableValue\"=\"0x1z\""},
        {L"\"ProxyEnableValue\"=\"-1\""},
        {L"\"Active\"=dword:00000002"},
        {L"\"Active\"=\"1\""},
    };
    for (const auto& fault : faults) {
        ASSERT_TRUE(WriteSystemProxyConnection(fault.line));
        EXPECT_FALSE(RestoreProxyFromRecovery()) << fault.line;
        EXPECT_TRUE(RecoveryKeyExists()) << fault.line;
        // The broken value belongs to ProxyEnable, yet ProxyServer must also keep the client's
        // address. A restore that stopped halfway would leave a mix of old and new settings.
        EXPECT_EQ(ReadSetting(L"ProxyServer")->text, L"127.0.0.1:20809") << "nothing is written: " << fault.line;
    }
}

// The settings' ProxyOverride as written, in full; none when it cannot be read as a text.
std::optional<std::wstring> ReadOverride() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", 0,
                      KEY_READ, &key) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    DWORD size = 0;
    std::optional<std::wstring> text;
    // The first query has no buffer and learns the size in bytes; the second reads the data. The
    // fixed 2048-byte buffer of ReadSetting could not hold the long list used below.
    if (RegQueryValueExW(key, L"ProxyOverride", nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
        std::wstring data(size / sizeof(wchar_t), L'\0');
        if (RegQueryValueExW(key, L"ProxyOverride", nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()), &size) ==
            ERROR_SUCCESS) {
            // The stored size includes the terminating null, so building the text from c_str()
            // drops it. Otherwise the result would be one character longer than the saved list.
            text = data.c_str();
        }
    }
    RegCloseKey(key);
    return text;
}

// A saved bypass list goes back exactly as it was saved, whatever its length; one that is not
// valid UTF-16 cannot be restored and is not replaced by something else.
TEST_F(WinProxyRecovery, ASavedBypassListGoesBackWholeOrNotAtAll) {
    const std::wstring longList = [] {
        std::wstring list;
        // The list grows past 40,000 characters, more than the 32,767 that a command line for
        // CreateProcessW can hold.
        for (int i = 0; list.size() < 40000; ++i) {
            list += L"host" + std::to_wstring(i) + L".corp.example;";
        }
        return list + L"<local>";
    }();
    // D800 is the first half of a surrogate pair, but a semicolon follows instead of the second
    // half, so the text is not valid UTF-16.
    const std::wstring loneSurrogate = std::wstring(L"a.example;") + wchar_t{0xD800} + L";<local>";
    const struct {
        // A reference, so both strings above must outlive the table.
        const std::wstring& saved;
        bool restored;
    } cases[] = {{longList, true}, {loneSurrogate, false}};
    for (const auto& entry : cases) {
        // The default snapshot says that there was no bypass list. These lines turn that around
        // and give the type, while the value itself is written directly below.
        ASSERT_TRUE(WriteSystemProxyConnection(L"\"ProxyOverridePresent\"=dword:00000001\r\n"
                                               L"\"ProxyOverrideType\"=\"REG_SZ\""));
        HKEY recovery = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Tarvo\\ProxyRecovery", 0, KEY_SET_VALUE, &recovery),
                  ERROR_SUCCESS);
        // The size is in bytes and counts the terminating null: 10 characters would make 22 bytes.
        ASSERT_EQ(RegSetValueExW(recovery, L"ProxyOverrideValue", 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>(entry.saved.c_str()),
                                 static_cast<DWORD>((entry.saved.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
        RegCloseKey(recovery);

        EXPECT_EQ(RestoreProxyFromRecovery(), entry.restored) << entry.saved.size();
        // After a refused restore the setting still holds "<local>" from the import, which shows
        // that the damaged list was neither written nor replaced by an empty one. On failure the
        // message gives the length and not the whole list.
        EXPECT_TRUE(ReadOverride() == (entry.restored ? entry.saved : L"<local>")) << entry.saved.size();
        EXPECT_EQ(RecoveryKeyExists(), !entry.restored) << entry.saved.size();
    }
}

// --- listener check -------------------------------------------------------------------------

class WinListenerCheck : public ::testing::Test {
protected:
    // Winsock has to be started before the first socket call, and TearDown closes the sockets
    // before it ends Winsock.
    void SetUp() override { ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &_winsock), 0); }
    void TearDown() override {
        for (SOCKET socket : _sockets) {
            closesocket(socket);
        }
        WSACleanup();
    }

    // Listens on `address` (an IPv4 or IPv6 literal) at a free port; the port.
    int Listen(const char* address) {
        // The zeroed storage has room for either address family, and its port of 0 makes bind
        // choose a free one. getsockname then writes the chosen port into the same storage. The
        // checks are EXPECT because gtest's ASSERT macros cannot be used in a function that
        // returns a value.
        sockaddr_storage storage{};
        int length = sizeof(storage);
        // A colon occurs in every IPv6 literal and in no IPv4 one.
        const int family = std::string(address).find(':') != std::string::npos ? AF_INET6 : AF_INET;
        storage.ss_family = static_cast<ADDRESS_FAMILY>(family);
        if (family == AF_INET) {
            inet_pton(AF_INET, address, &reinterpret_cast<sockaddr_in*>(&storage)->sin_addr);
            length = sizeof(sockaddr_in);
        } else {
            inet_pton(AF_INET6, address, &reinterpret_cast<sockaddr_in6*>(&storage)->sin6_addr);
            length = sizeof(sockaddr_in6);
        }
        SOCKET listener = socket(family, SOCK_STREAM, IPPROTO_TCP);
        EXPECT_NE(listener, INVALID_SOCKET);
        EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&storage), length), 0);
        EXPECT_EQ(listen(listener, 1), 0);
        EXPECT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&storage), &length), 0);
        _sockets.push_back(listener);
        return ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                       : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
    }

    WSADATA _winsock{};
    std::vector<SOCKET> _sockets;
};

// Whether the system names the owners of listening sockets (Wine 8 reports every owner as 0).
bool SystemReportsSocketOwners() {
    DWORD size = 0;
    GetExtendedTcpTable(nullptr, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0);
    // The table can grow between the two calls, so there are 4096 bytes to spare for new rows.
    std::vector<unsigned char> buffer(size + 4096);
    size = static_cast<DWORD>(buffer.size());
    if (GetExtendedTcpTable(buffer.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0) != NO_ERROR) {
        return false;
    }
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        // One row with an owner is enough. The caller asks while its own listeners are open, so a
        // system that reports owners has at least those rows to show.
        if (table->table[i].dwOwningPid != 0) {
            return true;
        }
    }
    return false;
}

TEST_F(WinListenerCheck, FindsBothLoopbackListenersOfTheProcessOnly) {
    const int mixed = Listen("127.0.0.1");
    const int control = Listen("127.0.0.1");
    const int anyAddress = Listen("0.0.0.0");
    const int ipv6 = Listen("::1");
    const DWORD self = GetCurrentProcessId();
    // The refusals come before the skip because they must hold even where the system reports no
    // owners. Only the two positive checks at the end depend on that.
    EXPECT_FALSE(ProcessOwnsListeners(self, mixed, anyAddress)) << "0.0.0.0 is not 127.0.0.1";
    EXPECT_FALSE(ProcessOwnsListeners(self, mixed, ipv6)) << "IPv6 listeners do not count";
    EXPECT_FALSE(ProcessOwnsListeners(self, mixed, 1));
    // Windows process ids are multiples of 4, so this is a possible id of another process. Whether
    // one has it or not, it does not own these ports.
    EXPECT_FALSE(ProcessOwnsListeners(self + 4, mixed, control)) << "another process";
    if (!SystemReportsSocketOwners()) {
        GTEST_SKIP() << "this system reports no owners of listening sockets";
    }
    EXPECT_TRUE(ProcessOwnsListeners(self, mixed, control));
    // The two ports may be given in either order.
    EXPECT_TRUE(ProcessOwnsListeners(self, control, mixed));
}

// --- core guard -----------------------------------------------------------------------------

class ChildProcess {
public:
    // Starts the program at once. If that fails, Id() stays 0, which the guard test asserts
    // against before using it. The command line is a separate string because CreateProcessW may
    // write to it.
    explicit ChildProcess(const fs::path& program) {
        std::wstring commandLine = L"\"" + program.wstring() + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION started{};
        if (CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                           &started)) {
            CloseHandle(started.hThread);
            // The open handle also keeps the system from giving the id to another process while
            // this object lives.
            _process = started.hProcess;
            _id = started.dwProcessId;
        }
    }
    ~ChildProcess() {
        if (_process != nullptr) {
            // TerminateProcess does not wait for the end, so the program file may still be in use
            // for a moment afterwards.
            TerminateProcess(_process, 0);
            CloseHandle(_process);
        }
    }
    DWORD Id() const { return _id; }

private:
    HANDLE _process = nullptr;
    DWORD _id = 0;
};

TEST(WinCoreGuard, GuardsOnlyTheHostsOwnSingBoxChild) {
    const fs::path folder = fs::temp_directory_path() / ("tarvo-guard-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(folder);
    // Both files are copies of the same program, so the name is what sets the two children apart.
    // The process id in the folder name keeps test runs at the same time from sharing it.
    fs::copy_file(kSleeperPath, folder / "sing-box.exe", fs::copy_options::overwrite_existing);
    fs::copy_file(kSleeperPath, folder / "other.exe", fs::copy_options::overwrite_existing);
    {
        const ChildProcess core(folder / "sing-box.exe");
        const ChildProcess other(folder / "other.exe");
        ASSERT_NE(core.Id(), 0u);
        ASSERT_NE(other.Id(), 0u);
        EXPECT_FALSE(GuardCoreProcess(other.Id())) << "not named sing-box.exe";
        EXPECT_FALSE(GuardCoreProcess(GetCurrentProcessId())) << "not a child of the host";
        EXPECT_FALSE(GuardCoreProcess(0xFFFFFFF0)) << "no such process";
        EXPECT_TRUE(GuardCoreProcess(core.Id()));
    }
    std::error_code ignored;
    // A child that is still ending can hold its file open. The error goes into `ignored`, so a
    // folder that cannot be removed does not fail the test.
    fs::remove_all(folder, ignored);
}

TEST(WinCoreGuard, TheJobEndsItsProcessesWhenItIsClosed) {
    HANDLE job = CreateCoreJob();
    ASSERT_NE(job, nullptr);
    const ChildProcess child(kSleeperPath);
    // Assigning a process to a job needs the quota and terminate rights, and waiting for it needs
    // SYNCHRONIZE.
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, child.Id());
    ASSERT_NE(process, nullptr);
    ASSERT_TRUE(AssignProcessToJobObject(job, process));
    // A wait of 0 ms only asks whether the process still runs. Without this check, a child that
    // ended by itself would look as if the job had ended it.
    EXPECT_EQ(WaitForSingleObject(process, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    // This is the test's handle to the job, and closing the last handle is what must end the
    // child. The wait that follows allows 15 seconds for it.
    CloseHandle(job);
    EXPECT_EQ(WaitForSingleObject(process, 15000), static_cast<DWORD>(WAIT_OBJECT_0));
    CloseHandle(process);
}

// --- address text ---------------------------------------------------------------------------

TEST(WinAddressText, FormatsSocketAddresses) {
    SOCKADDR_IN6 v6{};
    v6.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "fe80::1", &v6.sin6_addr);
    // The scope id tells which interface a link-local address belongs to and is added after a
    // percent sign.
    v6.sin6_scope_id = 12;
    EXPECT_EQ(FormatAddress(reinterpret_cast<const SOCKADDR*>(&v6)), "fe80::1%12");
    SOCKADDR_IN v4{};
    v4.sin_family = AF_INET;
    inet_pton(AF_INET, "192.0.2.7", &v4.sin_addr);
    EXPECT_EQ(FormatAddress(reinterpret_cast<const SOCKADDR*>(&v4)), "192.0.2.7");
    // An address of another family and a null pointer both give an empty text.
    SOCKADDR other{};
    other.sa_family = AF_UNSPEC;
    EXPECT_EQ(FormatAddress(&other), "");
    EXPECT_EQ(FormatAddress(static_cast<const SOCKADDR*>(nullptr)), "");
}

// --- network paths ------------------------------------------------------------------------

TEST(WinNetworkPaths, AnswersWithTheAdaptersThatAreUpAndARouteMapPerDestination) {
    // This reads the real adapters of the machine, so the test checks the form of the answer and
    // not its particular values.
    WindowsNetworkPathSource source;
    const channel::Value reply =
        QueryNetworkPaths(channel::Value::List{"1.1.1.1", "example.com", std::int32_t{4}}, source);
    const channel::Value* routes = reply.find("routes");
    const channel::Value* adapters = reply.find("adapters");
    ASSERT_NE(routes, nullptr);
    ASSERT_NE(adapters, nullptr);
    ASSERT_TRUE(adapters->is<channel::Value::List>());
    EXPECT_EQ(routes->as<channel::Value::Map>().size(), 2u) << "the number is ignored";
    // A name that is not an address still gets its entry, but an empty one, so each text that was
    // asked about can be found in the reply.
    EXPECT_EQ(*routes->find("example.com"), channel::Value::Map{});
    // A machine without a listed adapter passes, since the loop then has nothing to check.
    for (const channel::Value& adapter : adapters->as<channel::Value::List>()) {
        ASSERT_EQ(adapter.as<channel::Value::Map>().size(), 5u);
        const channel::Value* kind = adapter.find("kind");
        ASSERT_NE(kind, nullptr);
        EXPECT_THAT(kind->as<std::string>(), ::testing::AnyOf("tarvo", "ras", "tunnel", "uplink", "other"));
        for (const channel::Value& dns : adapter.find("dns")->as<channel::Value::List>()) {
            EXPECT_FALSE(dns.as<std::string>().empty());
        }
    }
}

// --- tray icon ------------------------------------------------------------------------------

struct ShellCall {
    DWORD message;
    UINT flags;
    HICON icon;
};
// The recorder is a plain function and cannot carry state, so the calls and the answer to give are
// kept in globals. Each tray icon test sets both before it creates its icon.
std::vector<ShellCall> g_shellCalls;
BOOL g_shellAnswer = TRUE;

// Takes the place of the shell's notification function and copies the fields that the tests
// compare. Its answer is what TrayIcon learns about success or failure.
BOOL WINAPI RecordShellCall(DWORD message, PNOTIFYICONDATAW data) {
    g_shellCalls.push_back({message, data->uFlags, data->hIcon});
    return g_shellAnswer;
}

TEST(WinTrayIcon, IsAddedAgainWithItsPictureWhenTheTaskbarComesBack) {
    g_shellCalls.clear();
    g_shellAnswer = TRUE;
    TrayIcon icon(&RecordShellCall);
    icon.Add(nullptr);
    ASSERT_TRUE(icon.added());
    icon.ShowPicture(kConnectedIconId);
    icon.Readd();
    icon.Remove();
    icon.Readd();  // after the exit began: stays away
    // LoadIconW returns a shared handle, so loading the same picture again gives the same value
    // and the handles can be compared.
    const HICON connected = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kConnectedIconId));
    // Five calls on the icon make four shell calls: add, modify, add and delete. The Readd after
    // Remove must not reach the shell.
    ASSERT_EQ(g_shellCalls.size(), 4u);
    EXPECT_EQ(g_shellCalls[0].message, static_cast<DWORD>(NIM_ADD));
    EXPECT_EQ(g_shellCalls[0].flags, static_cast<UINT>(NIF_MESSAGE | NIF_ICON | NIF_TIP));
    EXPECT_EQ(g_shellCalls[1].message, static_cast<DWORD>(NIM_MODIFY));
    EXPECT_EQ(g_shellCalls[1].flags, static_cast<UINT>(NIF_ICON));
    EXPECT_EQ(g_shellCalls[2].message, static_cast<DWORD>(NIM_ADD));
    // The second add must carry the picture set by ShowPicture. With the first one, a taskbar
    // restart would show the wrong state.
    EXPECT_EQ(g_shellCalls[2].icon, connected);
    EXPECT_EQ(g_shellCalls[3].message, static_cast<DWORD>(NIM_DELETE));
}

TEST(WinTrayIcon, AnIconTheShellRefusedIsNotChangedButComesWithTheNextTaskbar) {
    g_shellCalls.clear();
    g_shellAnswer = FALSE;
    TrayIcon icon(&RecordShellCall);
    icon.Add(nullptr);
    EXPECT_FALSE(icon.added());
    icon.ShowPicture(kConnectedIconId);
    icon.Remove();
    // The one call is the refused add. ShowPicture and Remove have no icon to act on and stay
    // silent.
    EXPECT_EQ(g_shellCalls.size(), 1u) << "neither changed nor deleted";

    g_shellAnswer = TRUE;
    // A refused add does not block a later one, even after Remove.
    icon.Add(nullptr);
    EXPECT_TRUE(icon.added());
    g_shellAnswer = TRUE;
}

// --- tray menu window -----------------------------------------------------------------------

COLORREF PixelOf(const TrayMenuWindow& menu, int x, int y) {
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    // The bitmap is made from the screen's context because a new memory context starts out
    // monochrome, which would lose the colours. Painting into memory also makes the result
    // independent of what covers the window.
    HBITMAP bitmap = CreateCompatibleBitmap(screen, menu.Width(), menu.Height());
    HGDIOBJ old = SelectObject(dc, bitmap);
    menu.Paint(dc);
    const COLORREF colour = GetPixel(dc, x, y);
    // A bitmap cannot be deleted properly while it is selected, so the old one goes back first.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return colour;
}

const TrayMenuTexts kTexts{"Not connected", "Connect", "Exit"};

TEST(WinTrayMenu, PaintsItsRowsSeparatorsBorderAndHoveredRow) {
    TrayMenuWindow menu(nullptr, POINT{100, 100}, TrayState{}, kTexts);
    ASSERT_TRUE(menu.Create());
    ASSERT_EQ(menu.Width(), 236);
    ASSERT_EQ(menu.Height(), 129);
    // The points follow the layout from top to bottom: the text row, the separators at y 44 and
    // 84, the left border at x 0, and the exit row at y 104.
    EXPECT_EQ(PixelOf(menu, 230, 20), RGB(255, 255, 255));
    EXPECT_EQ(PixelOf(menu, 100, 44), RGB(229, 232, 237));
    EXPECT_EQ(PixelOf(menu, 100, 84), RGB(229, 232, 237));
    EXPECT_EQ(PixelOf(menu, 0, 64), RGB(218, 222, 228));
    EXPECT_EQ(PixelOf(menu, 200, 104), RGB(255, 255, 255));
    // SendMessageW returns after the window has handled the move, so the next painting already
    // shows the hover. The pixel lies 100 to the right of the pointer, which shows that the row is
    // filled across.
    SendMessageW(menu.Handle(), WM_MOUSEMOVE, 0, MAKELPARAM(100, 100));
    EXPECT_EQ(PixelOf(menu, 200, 104), RGB(236, 245, 255)) << "the hovered exit row is highlighted";
}

TEST(WinTrayMenu, RowsUnderPoints) {
    TrayMenuWindow idle(nullptr, POINT{0, 0}, TrayState{}, kTexts);
    TrayMenuWindow busy(nullptr, POINT{0, 0}, TrayState{false, true, false}, kTexts);
    ASSERT_TRUE(idle.Create());
    ASSERT_TRUE(busy.Create());
    // The points lie on both sides of the edges. The separators at y 44 and 84 enclose the toggle
    // row from 45 to 83, and x 236 is the first column outside a window 236 wide. In the busy
    // state the toggle row cannot be hit, while exit still can.
    const struct {
        POINT point;
        TrayRow idle;
        TrayRow busy;
    } cases[] = {
        {{10, 20}, TrayRow::none, TrayRow::none},    {{10, 45}, TrayRow::toggle, TrayRow::none},
        {{10, 83}, TrayRow::toggle, TrayRow::none},  {{10, 85}, TrayRow::exit, TrayRow::exit},
        {{235, 122}, TrayRow::exit, TrayRow::exit},  {{10, 124}, TrayRow::none, TrayRow::none},
        {{236, 100}, TrayRow::none, TrayRow::none},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(idle.HitTest(c.point), c.idle) << c.point.x << "," << c.point.y;
        EXPECT_EQ(busy.HitTest(c.point), c.busy) << c.point.x << "," << c.point.y;
    }
}

TEST(WinTrayMenu, OpensInsideTheWorkAreaAboveAndLeftOfABottomRightAnchor) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor));
    const POINT corner{monitor.rcWork.right - 2, monitor.rcWork.bottom - 2};
    TrayMenuWindow menu(nullptr, corner, TrayState{}, kTexts);
    ASSERT_TRUE(menu.Create());
    RECT area{};
    GetWindowRect(menu.Handle(), &area);
    // With a work area of 1920 by 1040 the anchor is at 1918, 1038. Opening to the right would
    // reach 2154, so the left edge moves to 1684, flush with the work area. The top is 909, which
    // puts the bottom edge at the anchor.
    EXPECT_EQ(area.left, monitor.rcWork.right - 236);
    EXPECT_EQ(area.top, corner.y - 129);
}

TEST(WinTrayMenu, ClosesWithTheChosenRowOrWithoutOne) {
    // The left button chooses the row under it: y 100 is exit and y 60 is toggle. The other
    // buttons close the menu without a choice even over the exit row.
    const struct {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        TrayRow chosen;
    } cases[] = {
        {WM_LBUTTONUP, 0, MAKELPARAM(100, 100), TrayRow::exit},
        {WM_LBUTTONUP, 0, MAKELPARAM(100, 60), TrayRow::toggle},
        {WM_KEYDOWN, VK_ESCAPE, 0, TrayRow::none},
        {WM_RBUTTONUP, 0, MAKELPARAM(100, 100), TrayRow::none},
        {WM_MBUTTONUP, 0, MAKELPARAM(100, 100), TrayRow::none},
        {WM_CLOSE, 0, 0, TrayRow::none},
    };
    for (const auto& c : cases) {
        TrayMenuWindow menu(nullptr, POINT{100, 100}, TrayState{}, kTexts);
        ASSERT_TRUE(menu.Create());
        // The message is posted, not sent, so it waits in the queue until Run starts its loop and
        // takes it from there.
        PostMessageW(menu.Handle(), c.message, c.wParam, c.lParam);
        EXPECT_EQ(menu.Run(), c.chosen) << c.message;
        EXPECT_EQ(menu.Handle(), nullptr) << "the menu window is gone";
    }
}

TEST(WinTrayMenu, TheQuitMessageEndsTheMenuAndIsPostedAgain) {
    TrayMenuWindow menu(nullptr, POINT{100, 100}, TrayState{}, kTexts);
    ASSERT_TRUE(menu.Create());
    // Run takes the quit message out of the queue to end itself. It has to post it again with the
    // same exit code, or the message loop around the menu would never learn that the program
    // should end.
    PostQuitMessage(7);
    EXPECT_EQ(menu.Run(), TrayRow::none);
    MSG message;
    // PM_REMOVE also clears the message, so menus in later tests do not end at once.
    ASSERT_TRUE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(message.wParam, 7u);
}

// --- TUN adapter watcher --------------------------------------------------------------------

TEST(WinTunAdapterWatcher, ReadsTheSystemTablesAndStoppingCancelsAWait) {
    // A message-only window can receive timers and posted messages without being shown. STATIC is
    // a system class, so no class has to be registered.
    HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    // Declared outside the block because the callbacks hold a reference to it and the watcher must
    // not outlive it.
    std::vector<TunReadiness> answers;
    {
        TunAdapterWatcher watcher(window);
        watcher.Start();  // the change notifications may be missing here; waits still poll
        EXPECT_EQ(watcher.QueryTunReadiness(), TunReadiness::adapterMissing) << "no interface is called tarvo";
        watcher.WaitForReady(8000, [&](TunReadiness readiness) { answers.push_back(readiness); });
        EXPECT_TRUE(answers.empty());
        // The messages are handed over directly, as a window procedure would do. The watcher
        // claims its own timer and the network change, but leaves the timer of another part alone.
        // The adapter is still missing, so neither check ends the wait.
        EXPECT_TRUE(watcher.HandleWindowMessage(WM_TIMER, kReadinessTimerId));
        EXPECT_TRUE(watcher.HandleWindowMessage(kNetworkChangeMessage, 0));
        EXPECT_FALSE(watcher.HandleWindowMessage(WM_TIMER, kExitFallbackTimerId));
        // Stop answers the pending wait itself, so its caller is not left without a result.
        watcher.Stop();
        EXPECT_THAT(answers, ElementsAre(TunReadiness::cancelled));
        watcher.WaitForReady(8000, [&](TunReadiness readiness) { answers.push_back(readiness); });
        EXPECT_THAT(answers, ElementsAre(TunReadiness::cancelled, TunReadiness::checkFailed))
            << "without its window the wait cannot start its timer";
    }
    // The watcher uses this window, so it is destroyed first, at the end of the block.
    DestroyWindow(window);
}

}  // namespace
}  // namespace tarvo::host
