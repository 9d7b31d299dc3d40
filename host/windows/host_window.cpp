#include "host_window.h"

#include "host_window_ids.h"
#include "network_services_channel.h"
#include "plugin_registration.h"
#include "proxy_recovery.h"
#include "tray_channel.h"

#include <cwchar>
#include <iterator>
#include <utility>

namespace tarvo::host {
namespace {

constexpr UINT kTrayIconId = 1;
constexpr wchar_t kTrayTip[] = L"Tarvo";

bool IsNetworkEvent(UINT message, WPARAM wParam) {
    return message == kNetworkChangeMessage ||
           (message == WM_POWERBROADCAST && (wParam == PBT_APMRESUMEAUTOMATIC || wParam == PBT_APMRESUMESUSPEND));
}

}  // namespace

HostWindow::HostWindow(EngineProject project) : _project(std::move(project)) {}

HostWindow::~HostWindow() = default;

void HostWindow::RestoreMainWindow() {
    ShowWindow(Handle(), SW_RESTORE);
    SetForegroundWindow(Handle());
}

bool HostWindow::CreateContent() {
    Win32Window::CreateContent();

    const RECT area = ClientArea();
    _viewController = EngineViewController::Create(area.right - area.left, area.bottom - area.top, _project);
    if (!_viewController) {
        return false;
    }

    RegisterHostPlugins(_viewController->Engine());

    _trayChannel = std::make_unique<channel::MethodChannel>(_viewController->Messenger(), kTrayChannelName);
    _trayChannel->setMethodCallHandler(
        [](const channel::MethodCall& call, std::shared_ptr<channel::MethodResponder> reply) {
            DispatchTrayCall(call, *reply);
        });

    _networkServicesChannel =
        std::make_unique<channel::MethodChannel>(_viewController->Messenger(), kNetworkServicesChannelName);
    _networkServicesChannel->setMethodCallHandler(
        [](const channel::MethodCall& call, std::shared_ptr<channel::MethodResponder> reply) {
            DispatchNetworkServicesCall(call, *reply);
        });

    SetContent(_viewController->View());
    AddTrayIcon();

    // The window stays hidden until the application has drawn its first frame.
    _viewController->SetNextFrameCallback([this] { Show(); });
    _viewController->ForceRedraw();
    return true;
}

void HostWindow::AddTrayIcon() {
    _notifyIcon = {};
    _notifyIcon.cbSize = sizeof(_notifyIcon);
    _notifyIcon.hWnd = Handle();
    _notifyIcon.uID = kTrayIconId;
    _notifyIcon.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    _notifyIcon.uCallbackMessage = kTrayCallbackMessage;
    _notifyIcon.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kNormalIconId));
    wcsncpy_s(_notifyIcon.szTip, std::size(_notifyIcon.szTip), kTrayTip, _TRUNCATE);
    _iconAdded = Shell_NotifyIconW(NIM_ADD, &_notifyIcon) != FALSE;
}

void HostWindow::End() {
    KillTimer(Handle(), kExitFallbackTimerId);
    Destroy();
}

void HostWindow::ReleaseContent() {
    if (Handle() != nullptr) {
        KillTimer(Handle(), kExitFallbackTimerId);
    }
    RestoreProxyFromRecovery();
    if (_iconAdded) {
        Shell_NotifyIconW(NIM_DELETE, &_notifyIcon);
        _iconAdded = false;
    }
    _networkServicesChannel.reset();
    _trayChannel.reset();
    _viewController.reset();
}

LRESULT HostWindow::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (_networkServicesChannel && IsNetworkEvent(message, wParam)) {
        _networkServicesChannel->invokeMethod("networkChanged");
    }

    switch (message) {
    case WM_CLOSE:
        // Closing only hides the window: the program goes on in the notification area.
        ShowWindow(window, SW_HIDE);
        return 0;
    case WM_ENDSESSION:
        if (wParam != 0) {
            RestoreProxyFromRecovery();
            return 0;
        }
        break;
    case kEndMessage:
        End();
        return 0;
    case WM_TIMER:
        if (wParam == kExitFallbackTimerId) {
            End();
            return 0;
        }
        break;
    case kTrayCallbackMessage:
        if (lParam == WM_LBUTTONUP || lParam == WM_LBUTTONDBLCLK) {
            RestoreMainWindow();
        }
        return 0;
    default:
        break;
    }

    if (_viewController) {
        if (const std::optional<LRESULT> result =
                _viewController->HandleTopLevelWindowProc(window, message, wParam, lParam)) {
            return *result;
        }
    }
    if (message == WM_FONTCHANGE && _viewController) {
        _viewController->ReloadSystemFonts();
    }
    return Win32Window::HandleMessage(window, message, wParam, lParam);
}

}  // namespace tarvo::host
