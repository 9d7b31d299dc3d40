/*
 * Joins the shell to the tray bridge in both directions. Tray requests arrive through the
 * registered handler and end in handleTrayAction; notices of state and language go out through
 * _deliver, which turns a failure into a log entry. State notices are spawned, while the language
 * notice is returned for the caller to await.
 */
#include "main/shell/shell_tray.hpp"

#include "main/shell/shell_context.hpp"

#include "base/async/spawn.hpp"

namespace tarvo::app {

void ShellTray::registerTray() {
    // The bridge may outlive the shell (the host answers late); a request after the shell's end
    // finds the handler gone with it.
    const auto token = _shell.token();
    // The lambda is not a coroutine itself but returns the task of one, so nothing reads its
    // captures after a suspension.
    _shell.services.trayBridge->registerHandler([this, token](platforms::TrayAction action) -> QCoro::Task<void> {
        if (!token.isAlive()) {
            return []() -> QCoro::Task<void> { co_return; }();
        }
        return handleTrayAction(action);
    });
    notifyTrayState();
}

void ShellTray::unregisterTray() { _shell.services.trayBridge->unregister(); }

void ShellTray::notifyTrayState() {
    const auto bridge = _shell.services.trayBridge;
    async::spawn(_deliver(bridge->notifyConnectionState(connection::connectionStateName(_shell.state._connectionState)),
                          QStringLiteral("state")));
}

QCoro::Task<void> ShellTray::notifyTrayLanguage() {
    const auto bridge = _shell.services.trayBridge;
    return _deliver(bridge->notifyLanguage(ui::appLanguageName(_shell.state._language)), QStringLiteral("language"));
}

QCoro::Task<void> ShellTray::_deliver(QCoro::Task<void> notice, QString what) {
    const auto token = _shell.token();
    try {
        co_await notice;
    } catch (...) {
        // The log belongs to the shell, so a failure that arrives after its end is dropped.
        if (token.isAlive()) {
            _shell.diagnostics.logDiagnostic(QStringLiteral("tray_notify_failed"), QStringLiteral("warn"),
                                             {{QStringLiteral("message"), what}}, std::current_exception());
        }
    }
}

QCoro::Task<void> ShellTray::handleTrayAction(platforms::TrayAction action) {
    switch (action) {
    case platforms::TrayAction::requestToggleConnection: {
        auto toggle = _shell.connection.pressConnection();
        co_await toggle;
        break;
    }
    case platforms::TrayAction::requestExit: {
        // Has to come before the stop: ConnectionStateSync asks for this mark when the disconnect
        // is reported and would otherwise treat it as a drop and start a recovery.
        _shell.stops.expectDisconnect();
        // The engine stays alive until its stop has ended, also when the shell goes meanwhile.
        const auto engine = _shell.engine();
        co_await engine->stop();
        break;
    }
    }
}

} // namespace tarvo::app
