#pragma once
// The Linux host's tray: the application's calls on "nivra/tray", an icon with the tray menu
// where the desktop has a system tray, and the exit flow.

#include "tarvo/channel/method_channel.hpp"
#include "tarvo/host/tray_menu_model.hpp"

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>

#include <functional>
#include <memory>

namespace tarvo::host {

class LinuxTray : public QObject {
public:
    struct Hooks {
        std::function<void()> showWindow;  // bring the main window back
        std::function<void()> hideWindow;  // the exit hides the program at once
        std::function<void()> end;         // end the program
    };

    LinuxTray(channel::MethodChannel& channel, Hooks hooks);

    // Answers one call of the application exactly once.
    void dispatch(const channel::MethodCall& call, channel::MethodResponder& reply);
    // Whether the tray icon is shown, so closing the window may only hide it.
    bool iconShown() const;
    // Hides the program, asks the application to stop and ends when it answers, at the latest
    // after the exit fallback time.
    void beginExit();

private:
    void _fillMenu();
    void _choose(TrayRow row);
    void _showPicture();

    channel::MethodChannel& _channel;
    Hooks _hooks;
    TrayModel _model;
    bool _exiting = false;
    QMenu _menu;
    QAction* _status = nullptr;
    QAction* _toggle = nullptr;
    QAction* _exit = nullptr;
    std::unique_ptr<QSystemTrayIcon> _icon;
    QTimer _exitFallback;
};

}  // namespace tarvo::host
