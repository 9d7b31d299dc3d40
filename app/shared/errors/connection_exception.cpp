/*
 * Builds the connection errors, each carrying two strings: the text given to AppException and a
 * message kept beside it. An advice is such an error with the fixed message "connection_advice",
 * plus an action and a name. Its text is made from the action through connectionActionName.
 */
#include "errors/connection_exception.hpp"

#include <utility>

namespace tarvo {

QString connectionActionName(ConnectionAction action) {
    switch (action) {
    case ConnectionAction::cancelled: return QStringLiteral("cancelled");
    case ConnectionAction::connectNetwork: return QStringLiteral("connectNetwork");
    case ConnectionAction::chooseLine: return QStringLiteral("chooseLine");
    case ConnectionAction::limitedProxy: return QStringLiteral("limitedProxy");
    case ConnectionAction::renewAccess: return QStringLiteral("renewAccess");
    case ConnectionAction::companyProxy: return QStringLiteral("companyProxy");
    case ConnectionAction::checkProxySettings: return QStringLiteral("checkProxySettings");
    case ConnectionAction::releaseSystemProxy: return QStringLiteral("releaseSystemProxy");
    case ConnectionAction::changeNetwork: return QStringLiteral("changeNetwork");
    case ConnectionAction::officeNetwork: return QStringLiteral("officeNetwork");
    case ConnectionAction::disconnectNamedVpn: return QStringLiteral("disconnectNamedVpn");
    case ConnectionAction::disconnectProduct: return QStringLiteral("disconnectProduct");
    case ConnectionAction::closeTun: return QStringLiteral("closeTun");
    case ConnectionAction::disconnectVpn: return QStringLiteral("disconnectVpn");
    case ConnectionAction::reconnecting: return QStringLiteral("reconnecting");
    }
    // The switch has no default, so a compiler can warn about an unhandled member; only a value
    // outside the listed ones gets here.
    return QStringLiteral("unknown");
}

// The base takes a copy because it is initialised before _message; moving here would leave
// _message without its content.
ConnectionException::ConnectionException(QString message)
    : AppException(message), _message(std::move(message)) {}

ConnectionException::ConnectionException(QString message, QString text)
    : AppException(std::move(text)), _message(std::move(message)) {}

// The text shows the action but not the name: closeTun gives "ConnectionAdvice(closeTun)".
ConnectionAdvice::ConnectionAdvice(ConnectionAction action, QString name)
    : ConnectionAdvice(action, std::move(name),
                       QStringLiteral("ConnectionAdvice(") + connectionActionName(action) +
                           QLatin1Char(')')) {}

ConnectionAdvice::ConnectionAdvice(ConnectionAction action, QString name, QString text)
    : ConnectionException(QStringLiteral("connection_advice"), std::move(text)), _action(action),
      _name(std::move(name)) {}

} // namespace tarvo
