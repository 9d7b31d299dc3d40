#pragma once

#include "platforms/tray/tray_bridge.hpp"

#include <QCoro/QCoroTask>

namespace tarvo::app {

class ShellContext;

// The shell's side of the tray: it shows the connection state and the language there and runs the
// tray's requests. A tray that fails or does not know a message is written to the log, never
// passed to whoever changed the state.
class ShellTray {
public:
    explicit ShellTray(ShellContext &shell) : _shell(shell) {}

    // Registers the request handler and sends the current state.
    void registerTray();
    void unregisterTray();
    void notifyTrayState();
    // Sends the language and completes when the tray has taken it (or failed, logged).
    [[nodiscard]] QCoro::Task<void> notifyTrayLanguage();
    [[nodiscard]] QCoro::Task<void> handleTrayAction(platforms::TrayAction action);

private:
    [[nodiscard]] QCoro::Task<void> _deliver(QCoro::Task<void> notice, QString what);

    ShellContext &_shell;
};

} // namespace tarvo::app
