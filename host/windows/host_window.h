#pragma once
// The main window: hosts the engine's view with the application, the host's channels and the
// notification-area icon.

#include "engine_project.h"
#include "engine_view_controller.h"
#include "tray_icon.h"
#include "tun_adapter_watcher.h"
#include "win32_window.h"
#include "windows_network_services.h"

#include "tarvo/channel/method_channel.hpp"
#include "tarvo/host/tray_menu_model.hpp"

#include <windows.h>

#include <memory>

namespace tarvo::host {

class HostWindow : public Win32Window {
public:
    explicit HostWindow(EngineProject project);
    ~HostWindow() override;

    // Shows the window restored and brings it to the foreground.
    void RestoreMainWindow();

protected:
    LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    bool CreateContent() override;
    void ReleaseContent() override;

private:
    // The tray (host_window_tray.cpp): the application's calls, the menu and the exit.
    void DispatchTrayCall(const channel::MethodCall& call, channel::MethodResponder& reply);
    void ShowTrayMenu(POINT point);
    // Hides the program at once, asks the application to stop and ends when it answers, at the
    // latest when the exit fallback timer fires.
    void BeginExit();

    // Ends the program: destroying the window ends the message loop.
    void End();

    EngineProject _project;
    std::unique_ptr<EngineViewController> _viewController;
    std::unique_ptr<channel::MethodChannel> _trayChannel;
    std::unique_ptr<channel::MethodChannel> _networkServicesChannel;
    std::unique_ptr<TunAdapterWatcher> _watcher;
    std::unique_ptr<WindowsNetworkServices> _networkServices;
    TrayIcon _trayIcon;
    TrayModel _tray;
    bool _exiting = false;
    bool _menuOpen = false;
    // Broadcast when the taskbar is created again (Explorer restarted).
    const UINT _taskbarCreatedMessage = RegisterWindowMessageW(L"TaskbarCreated");
};

}  // namespace tarvo::host
