#include "host_window.h"

#include "host_window_ids.h"
#include "network_services_channel.h"
#include "proxy_recovery.h"
#include "tray_channel.h"

#include "tarvo/plugins/host_plugins.hpp"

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

    plugins::registerHostPlugins(_viewController->Engine());

    _trayChannel = std::make_unique<channel::MethodChannel>(_viewController->Messenger(), kTrayChannelName);
    _trayChannel->setMethodCallHandler(
        [](const channel::MethodCall& call, std::shared_ptr<channel::MethodResponder> reply) {
            DispatchTrayCall(call, *reply);
        });

    // The TUN adapter watcher belongs here, created with this window's handle and started before
    // the network-services channel opens; this host has none yet, so that channel reports the
    // watcher missing.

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

// Runs at the start of every Create (before any window exists), in Destroy and once more on
// WM_DESTROY, so every step tolerates members that are already gone. The proxy restore here
// therefore also undoes, at start-up, what a crashed run left in the recovery snapshot.
void HostWindow::ReleaseContent() {
    if (Handle() != nullptr) {
        KillTimer(Handle(), kExitFallbackTimerId);
    }
    RestoreProxyFromRecovery();
    if (_iconAdded) {
        Shell_NotifyIconW(NIM_DELETE, &_notifyIcon);
        _iconAdded = false;
    }
    // A TUN adapter watcher would be stopped here (answering a pending wait "cancelled") and
    // released right after the network-services channel.
    _networkServicesChannel.reset();
    _trayChannel.reset();
    _viewController.reset();  // shuts the engine down
}

LRESULT HostWindow::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (_networkServicesChannel && IsNetworkEvent(message, wParam)) {
        _networkServicesChannel->invokeMethod("networkChanged");
    }
    // Next the TUN adapter watcher would consume the network-change message and its readiness
    // timer; without a watcher both go on to the host's own handling.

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
        // lParam is the mouse message over the icon. A right-button release is where the tray
        // menu opens, at the cursor; this host has no menu yet, so it is ignored like the rest.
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
