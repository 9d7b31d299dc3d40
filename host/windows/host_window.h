#pragma once
// The main window: hosts the engine's view with the application, the host's channels and the
// notification-area icon.

#include "engine_project.h"
#include "engine_view_controller.h"
#include "win32_window.h"

#include "tarvo/channel/method_channel.hpp"

#include <windows.h>
#include <shellapi.h>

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
    void AddTrayIcon();
    // Ends the program: destroying the window ends the message loop.
    void End();

    EngineProject _project;
    std::unique_ptr<EngineViewController> _viewController;
    std::unique_ptr<channel::MethodChannel> _trayChannel;
    std::unique_ptr<channel::MethodChannel> _networkServicesChannel;
    NOTIFYICONDATAW _notifyIcon{};
    bool _iconAdded = false;
};

}  // namespace tarvo::host
