#pragma once
// The host's main window: the engine's view with the application, its plug-ins and the two
// host channels. It is shown when the application has drawn its first frame.

#include "tarvo_engine.h"

#include "network/linux_network_services.hpp"
#include "network/network_change_monitor.hpp"
#include "tray/linux_tray.hpp"

#include "tarvo/channel/method_channel.hpp"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QQuickWindow;

namespace tarvo::host {

// The engine project: the folder "data" beside the program and the entry's arguments.
struct EngineProject {
    static EngineProject besideProgram(std::vector<std::string> arguments);

    QString assetsPath;
    QString icuDataPath;
    QString appLibraryPath;
    std::vector<std::string> arguments;
};

class HostWindow : public QObject {
public:
    explicit HostWindow(EngineProject project);
    ~HostWindow() override;

    // Creates the engine and its view, registers the plug-ins and installs the channels;
    // false when the engine or its view cannot be created (the engine says why on stderr).
    bool create();
    // Brings the window to the front; before the first frame it is shown at that frame.
    void restore();
    // Whether the host's own tray icon is shown (closing the window may then only hide it).
    bool trayIconShown() const { return _trayIcon && _trayIcon->iconShown(); }

    // Tells whether the host's own notification-area icon is shown. Closing the window only
    // hides it while the icon is shown (the icon brings it back); otherwise closing ends the
    // host. Without a function set, no icon is shown.
    void setTrayIconShown(std::function<bool()> shown);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct ControllerDeleter {
        void operator()(TarvoViewController* controller) const { TarvoViewControllerDestroy(controller); }
    };

    static void _onFirstFrame(void* self);
    void _releaseContent();
    bool _trayIconIsShown() const;

    EngineProject _project;
    std::unique_ptr<TarvoViewController, ControllerDeleter> _controller;
    QQuickWindow* _window = nullptr;
    std::unique_ptr<channel::BinaryMessenger> _messenger;
    std::unique_ptr<channel::MethodChannel> _tray;
    std::unique_ptr<LinuxTray> _trayIcon;
    std::unique_ptr<LinuxNetworkServices> _services;
    std::unique_ptr<channel::MethodChannel> _networkServices;
    std::unique_ptr<NetworkChangeMonitor> _networkChanges;
    bool _firstFrameShown = false;
    std::function<bool()> _trayIconShown;
};

}  // namespace tarvo::host
