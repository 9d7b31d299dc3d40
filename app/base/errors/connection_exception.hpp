#pragma once

#include "base/errors/app_exception.hpp"

#include <optional>

namespace tarvo {

// What the user can do about a failed connection. The member name after "network_action_" is the
// localisation key of the advice text; names cross the tray channel and the logs, so they are fixed.
enum class ConnectionAction {
    cancelled,
    connectNetwork,
    chooseLine,
    limitedProxy,
    renewAccess,
    companyProxy,
    checkProxySettings,
    releaseSystemProxy,
    changeNetwork,
    officeNetwork,
    disconnectNamedVpn,
    disconnectProduct,
    closeTun,
    disconnectVpn,
    reconnecting,
};

// The member name ("chooseLine").
[[nodiscard]] QString connectionActionName(ConnectionAction action);
// The member, or none for an unknown name.
[[nodiscard]] std::optional<ConnectionAction> connectionActionFromName(const QString &name);
// The text form: "ConnectionAction." and the member name.
[[nodiscard]] QString connectionActionText(ConnectionAction action);

// A connection failure; the message is for the log and for the shell's mapping to a text.
class ConnectionException : public AppException {
public:
    explicit ConnectionException(QString message);
    [[nodiscard]] const char *typeName() const noexcept override { return "ConnectionException"; }
    [[nodiscard]] const QString &message() const noexcept { return _message; }

protected:
    ConnectionException(QString message, QString text);

private:
    QString _message;
};

// A connection failure the user can act on. Its message is always "connection_advice"; its text
// form is "ConnectionAdvice(" + action name + ")". `name` fills the advice text's {name}.
class ConnectionAdvice : public ConnectionException {
public:
    explicit ConnectionAdvice(ConnectionAction action, QString name = {});
    [[nodiscard]] const char *typeName() const noexcept override { return "ConnectionAdvice"; }
    [[nodiscard]] ConnectionAction action() const noexcept { return _action; }
    [[nodiscard]] const QString &name() const noexcept { return _name; }

protected:
    // For kinds of advice with a text form of their own.
    ConnectionAdvice(ConnectionAction action, QString name, QString text);

private:
    ConnectionAction _action;
    QString _name;
};

// The cancellation of a connect, switch or stop: the advice `cancelled`, shown in logs as
// "连接操作已取消。" (the connection operation was cancelled).
class ConnectionCancelled : public ConnectionAdvice {
public:
    ConnectionCancelled();
    [[nodiscard]] const char *typeName() const noexcept override { return "ConnectionCancelled"; }
};

} // namespace tarvo
