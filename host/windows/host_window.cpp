#include "host_window.h"

#include "host_window_ids.h"
#include "proxy_recovery.h"

#include "tarvo/host/network_services.hpp"
#include "tarvo/plugins/host_plugins.hpp"

#include <utility>

namespace tarvo::host {
namespace {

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
        [this](const channel::MethodCall& call, std::shared_ptr<channel::MethodResponder> reply) {
            DispatchTrayCall(call, *reply);
        });

    // Without change notifications (a failed Start) readiness waits still poll.
    _networkServices.reset();
    _watcher = std::make_unique<TunAdapterWatcher>(Handle());
    _watcher->Start();
    _networkServices = std::make_unique<WindowsNetworkServices>(*_watcher);

    _networkServicesChannel =
        std::make_unique<channel::MethodChannel>(_viewController->Messenger(), kNetworkServicesChannelName);
    _networkServicesChannel->setMethodCallHandler(
        [this](const channel::MethodCall& call, std::shared_ptr<channel::MethodResponder> reply) {
            DispatchNetworkServicesCall(_networkServices.get(), call, reply);
        });

    SetContent(_viewController->View());
    _trayIcon.Add(Handle());

    // The window stays hidden until the application has drawn its first frame.
    _viewController->SetNextFrameCallback([this] { Show(); });
    _viewController->ForceRedraw();
    return true;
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
    _trayIcon.Remove();
    if (_watcher) {
        _watcher->Stop();  // a pending readiness wait is answered "cancelled"
    }
    _networkServicesChannel.reset();
    _networkServices.reset();
    _watcher.reset();
    _trayChannel.reset();
    _viewController.reset();  // shuts the engine down
}

LRESULT HostWindow::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (_networkServicesChannel && IsNetworkEvent(message, wParam)) {
        _networkServicesChannel->invokeMethod("networkChanged");
    }
    if (_watcher && _watcher->HandleWindowMessage(message, wParam)) {
        return 0;
    }
    if (message == _taskbarCreatedMessage) {
        // Explorer restarted and lost the icon, the user's only way to exit: add it again.
        _trayIcon.Readd();
        return 0;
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
        // lParam is the mouse message over the icon.
        if (lParam == WM_LBUTTONUP || lParam == WM_LBUTTONDBLCLK) {
            RestoreMainWindow();
        } else if (lParam == WM_RBUTTONUP) {
            POINT cursor{};
            GetCursorPos(&cursor);
            ShowTrayMenu(cursor);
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
