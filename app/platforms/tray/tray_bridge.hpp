#pragma once

#include <QCoro/QCoroTask>

#include <QString>

#include <functional>
#include <optional>

namespace tarvo::platforms {

// What the user asked for in the tray menu.
enum class TrayAction { requestExit, requestToggleConnection };

// The member name ("requestExit"), the member of a name, and the text form ("TrayAction.requestExit").
[[nodiscard]] QString trayActionName(TrayAction action);
[[nodiscard]] std::optional<TrayAction> trayActionFromName(const QString &name);
[[nodiscard]] QString trayActionText(TrayAction action);

// Runs a tray request; the host is answered once the returned task has finished.
using TrayActionHandler = std::function<QCoro::Task<void>(TrayAction)>;

// The application's side of the tray: it shows the connection state and the interface language
// in the tray and hands the tray's requests to the shell.
class TrayBridge {
public:
    virtual ~TrayBridge() = default;
    virtual void registerHandler(TrayActionHandler handler) = 0;
    virtual void unregister() = 0;
    // The ConnectionState member name. A host without a tray is no failure.
    [[nodiscard]] virtual QCoro::Task<void> notifyConnectionState(QString name) = 0;
    // The AppLanguage member name ("russian", "chinese" or "english").
    [[nodiscard]] virtual QCoro::Task<void> notifyLanguage(QString name) = 0;
};

} // namespace tarvo::platforms
