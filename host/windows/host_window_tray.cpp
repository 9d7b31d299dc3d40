// The main window's tray: the application's calls on "nivra/tray", the menu at the icon and
// the exit flow.

#include "host_window.h"

#include "host_window_ids.h"
#include "tray_menu_window.h"

#include <functional>
#include <utility>

namespace tarvo::host {
namespace {

// The reply handler of "requestExit": success, error and not implemented all run its action.
class TrayExitResult {
public:
    explicit TrayExitResult(std::function<void()> action) : _action(std::move(action)) {}
    void operator()(const channel::MethodResult&) const { _action(); }

private:
    std::function<void()> _action;
};

}  // namespace

void HostWindow::DispatchTrayCall(const channel::MethodCall& call, channel::MethodResponder& reply) {
    if (AnswerTrayCall(call, _tray, reply) == TrayCallEffect::stateChanged) {
        _trayIcon.ShowPicture(_tray.state.connected ? kConnectedIconId : kNormalIconId);
    }
}

void HostWindow::ShowTrayMenu(POINT point) {
    // A right click while the menu is open must not open a second menu inside the first.
    if (_menuOpen) {
        return;
    }
    TrayRow row = TrayRow::none;
    {
        TrayMenuWindow menu(Handle(), point, _tray.state, MenuTexts(_tray.language, _tray.state));
        if (!menu.Create()) {
            return;
        }
        _menuOpen = true;
        row = menu.Run();
        _menuOpen = false;
    }
    // The flags may have changed while the menu was open.
    const TrayChoice choice = ChoiceFor(row, _tray.state);
    if (choice.showWindow) {
        RestoreMainWindow();
    }
    if (choice.toggle && _trayChannel) {
        _trayChannel->invokeMethod(kRequestToggleConnectionMethod);
    }
    if (choice.exit) {
        BeginExit();
    }
}

void HostWindow::BeginExit() {
    if (_exiting) {
        return;
    }
    _exiting = true;
    ShowWindow(Handle(), SW_HIDE);
    _trayIcon.Remove();
    SetTimer(Handle(), kExitFallbackTimerId, kExitFallbackMs, nullptr);
    const auto end = [this] {
        if (Handle() != nullptr) {
            PostMessageW(Handle(), kEndMessage, 0, 0);
        }
    };
    if (_trayChannel) {
        _trayChannel->invokeMethod(kRequestExitMethod, {}, TrayExitResult(end));
    } else {
        end();
    }
}

}  // namespace tarvo::host
