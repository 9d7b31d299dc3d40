/*
 * Creates a top-level window that hosts one child window as its content. WindowProc ties the
 * handle to the object during WM_NCCREATE and passes later messages to HandleMessage, which keeps
 * the child sized and focused. The end can come from Destroy or from the system through
 * WM_DESTROY, and both paths release the content and try to unregister the window class. That
 * class is shared, so a static count of live objects decides when it may go.
 */
#include "win32_window.h"

#include "host_window_ids.h"

#include "tarvo_engine.h"

#include <dwmapi.h>

namespace tarvo::host {
namespace {

// DWMWA_USE_IMMERSIVE_DARK_MODE; older SDK headers lack the name.
constexpr DWORD kUseImmersiveDarkModeAttribute = 20;
constexpr int kDefaultDpi = 96;

constexpr wchar_t kPersonalizeKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr wchar_t kAppsUseLightThemeValue[] = L"AppsUseLightTheme";

int Scale(int value, double scaleFactor) {
    // The cast drops the fraction: at 120 dpi the factor is 1.25, and 1022 becomes 1277.
    return static_cast<int>(value * scaleFactor);
}

// Scales the non-client area (title bar, frame) with the monitor's DPI where the system offers
// it; the export exists only on newer systems, so it is looked up at run time.
void EnableNonClientDpiScalingIfAvailable(HWND window) {
    HMODULE user32 = LoadLibraryW(L"User32.dll");
    if (user32 == nullptr) {
        return;
    }
    using EnableNonClientDpiScalingFunction = BOOL(WINAPI*)(HWND);
    const auto enable = reinterpret_cast<EnableNonClientDpiScalingFunction>(
        reinterpret_cast<void*>(GetProcAddress(user32, "EnableNonClientDpiScaling")));
    if (enable != nullptr) {
        enable(window);
    }
    // Gives back only the reference taken above; the program's own use of User32 keeps it loaded.
    FreeLibrary(user32);
}

void FillClientArea(HWND window, HWND content) {
    RECT area{};
    GetClientRect(window, &area);
    MoveWindow(content, area.left, area.top, area.right - area.left, area.bottom - area.top, TRUE);
}

}  // namespace

// Counts objects, not window handles, so an object that has no window yet also keeps the class
// registered.
int Win32Window::s_liveWindows = 0;
bool Win32Window::s_classRegistered = false;

Win32Window::Win32Window() {
    ++s_liveWindows;
}

Win32Window::~Win32Window() {
    // The count must drop before Destroy, which unregisters the class only when it finds zero.
    --s_liveWindows;
    Destroy();
}

bool Win32Window::Create(const std::wstring& title, POINT origin, SIZE size) {
    // Releases what an earlier Create built; ReleaseContent thus runs before any window exists.
    Destroy();

    HINSTANCE instance = GetModuleHandleW(nullptr);
    if (!s_classRegistered) {
        WNDCLASSW windowClass{};
        windowClass.style = CS_HREDRAW | CS_VREDRAW;
        windowClass.lpfnWndProc = &Win32Window::WindowProc;
        windowClass.hInstance = instance;
        windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kNormalIconId));
        windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        windowClass.lpszClassName = kMainWindowClassName;
        RegisterClassW(&windowClass);
        s_classRegistered = true;
    }

    HMONITOR monitor = MonitorFromPoint(origin, MONITOR_DEFAULTTONEAREST);
    // No window exists yet, so the DPI comes from the monitor nearest the origin. At 144 dpi the
    // factor is 1.5: x 10 becomes 15 and a width of 1280 becomes 1920.
    const double scaleFactor = static_cast<double>(TarvoGetDpiForMonitor(monitor)) / kDefaultDpi;

    HWND window = CreateWindowExW(0, kMainWindowClassName, title.c_str(), WS_OVERLAPPEDWINDOW,
                                  Scale(origin.x, scaleFactor), Scale(origin.y, scaleFactor),
                                  Scale(size.cx, scaleFactor), Scale(size.cy, scaleFactor), nullptr, nullptr,
                                  instance, this);
    if (window == nullptr) {
        return false;
    }
    ApplyTitleBarTheme(window);
    // When this gives false, the window already exists and stays until Destroy.
    return CreateContent();
}

void Win32Window::Destroy() {
    // The content goes first, while its parent window still exists. DestroyWindow then sends
    // WM_DESTROY, whose handler calls ReleaseContent again, so releasing must bear being repeated.
    ReleaseContent();
    if (_window != nullptr) {
        DestroyWindow(_window);
        _window = nullptr;
    }
    UnregisterClassWhenUnused();
}

// Needs a window that Create has built. The handle is kept so that WM_SIZE and WM_ACTIVATE can
// resize and focus the content later.
void Win32Window::SetContent(HWND content) {
    _content = content;
    SetParent(content, _window);
    FillClientArea(_window, content);
    SetFocus(content);
}

void Win32Window::SetQuitOnDestroy(bool quitOnDestroy) {
    _quitOnDestroy = quitOnDestroy;
}

void Win32Window::Show() {
    ShowWindow(_window, SW_SHOWNORMAL);
}

HWND Win32Window::Handle() const {
    return _window;
}

RECT Win32Window::ClientArea() const {
    // Without a window GetClientRect fails and the zeroed rectangle is returned, an empty area.
    RECT area{};
    GetClientRect(_window, &area);
    return area;
}

LRESULT Win32Window::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_DESTROY:
        // Cleared at once so that a later Destroy does not try to destroy a window the system has
        // already taken down.
        _window = nullptr;
        ReleaseContent();
        UnregisterClassWhenUnused();
        if (_quitOnDestroy) {
            PostQuitMessage(0);
        }
        return 0;
    case WM_SIZE:
        if (_content != nullptr) {
            FillClientArea(window, _content);
        }
        return 0;
    case WM_ACTIVATE:
        if (_content != nullptr) {
            SetFocus(_content);
        }
        return 0;
    case WM_DPICHANGED: {
        // The system suggests a rectangle already scaled for the new DPI. Applying it changes the
        // size, and the WM_SIZE that follows refits the content.
        const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
        SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    // A change of the system colours serves as the cue to read the light or dark setting again.
    case WM_DWMCOLORIZATIONCOLORCHANGED:
        ApplyTitleBarTheme(window);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

// Called as the last step of Create, whose result it decides; with nothing to build, it succeeds.
bool Win32Window::CreateContent() {
    return true;
}

void Win32Window::ReleaseContent() {}

LRESULT CALLBACK Win32Window::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        auto* self = static_cast<Win32Window*>(creation->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        // The system accepts this request only while WM_NCCREATE is being handled.
        EnableNonClientDpiScalingIfAvailable(window);
        self->_window = window;
        return DefWindowProcW(window, message, wParam, lParam);
    }
    if (auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
        return self->HandleMessage(window, message, wParam, lParam);
    }
    // Reached by messages that come before WM_NCCREATE, such as WM_GETMINMAXINFO, when no object
    // is stored yet.
    return DefWindowProcW(window, message, wParam, lParam);
}

void Win32Window::ApplyTitleBarTheme(HWND window) {
    DWORD lightTheme = 0;
    DWORD size = sizeof(lightTheme);
    // If the setting is missing or is not a DWORD, the title bar keeps its present look.
    if (RegGetValueW(HKEY_CURRENT_USER, kPersonalizeKey, kAppsUseLightThemeValue, RRF_RT_REG_DWORD, nullptr,
                     &lightTheme, &size) != ERROR_SUCCESS) {
        return;
    }
    const BOOL dark = lightTheme == 0 ? TRUE : FALSE;
    DwmSetWindowAttribute(window, kUseImmersiveDarkModeAttribute, &dark, sizeof(dark));
}

// Unregistering fails while a window of the class still exists (on WM_DESTROY of the last one);
// the flag then stays set, so the call after that window is gone unregisters the class.
void Win32Window::UnregisterClassWhenUnused() {
    if (s_liveWindows == 0 && s_classRegistered &&
        UnregisterClassW(kMainWindowClassName, GetModuleHandleW(nullptr)) != FALSE) {
        s_classRegistered = false;
    }
}

}  // namespace tarvo::host
