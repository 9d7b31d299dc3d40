/*
 * Maps connection actions to and from their fixed names and builds the connection failures that
 * carry them. All three name functions read one table. The constructors chain from cancellation to
 * advice to the general failure and on to AppException, handing down a message, which code can
 * compare, apart from the text that logs show.
 */
#include "base/errors/connection_exception.hpp"

#include "base/enums/member_names.hpp"

#include <utility>

namespace tarvo {

namespace {

// A new action needs a row here and a higher count. Without the row its name reads "unknown" and
// cannot be looked up; a count above the number of rows leaves an entry with a null name.
constexpr MemberNames<ConnectionAction, 15> actionNames("ConnectionAction", {{
    {ConnectionAction::cancelled, "cancelled"},
    {ConnectionAction::connectNetwork, "connectNetwork"},
    {ConnectionAction::chooseLine, "chooseLine"},
    {ConnectionAction::limitedProxy, "limitedProxy"},
    {ConnectionAction::renewAccess, "renewAccess"},
    {ConnectionAction::companyProxy, "companyProxy"},
    {ConnectionAction::checkProxySettings, "checkProxySettings"},
    {ConnectionAction::releaseSystemProxy, "releaseSystemProxy"},
    {ConnectionAction::changeNetwork, "changeNetwork"},
    {ConnectionAction::officeNetwork, "officeNetwork"},
    {ConnectionAction::disconnectNamedVpn, "disconnectNamedVpn"},
    {ConnectionAction::disconnectProduct, "disconnectProduct"},
    {ConnectionAction::closeTun, "closeTun"},
    {ConnectionAction::disconnectVpn, "disconnectVpn"},
    {ConnectionAction::reconnecting, "reconnecting"},
}});

} // namespace

QString connectionActionName(ConnectionAction action) { return actionNames.name(action); }

std::optional<ConnectionAction> connectionActionFromName(const QString &name) { return actionNames.find(name); }

QString connectionActionText(ConnectionAction action) { return actionNames.text(action); }

ConnectionException::ConnectionException(QString message)
    : AppException(message), _message(std::move(message)) {}

ConnectionException::ConnectionException(QString message, QString text)
    : AppException(std::move(text)), _message(std::move(message)) {}

// `name` stays out of the text: chooseLine with any name gives "ConnectionAdvice(chooseLine)".
ConnectionAdvice::ConnectionAdvice(ConnectionAction action, QString name)
    : ConnectionAdvice(action, std::move(name),
                       QStringLiteral("ConnectionAdvice(") + connectionActionName(action) +
                           QLatin1Char(')')) {}

ConnectionAdvice::ConnectionAdvice(ConnectionAction action, QString name, QString text)
    : ConnectionException(QStringLiteral("connection_advice"), std::move(text)), _action(action),
      _name(std::move(name)) {}

// Passing its own text skips the "ConnectionAdvice(...)" form, while message() remains
// "connection_advice" and name() is empty.
ConnectionCancelled::ConnectionCancelled()
    : ConnectionAdvice(ConnectionAction::cancelled, QString(), QStringLiteral("连接操作已取消。")) {}

} // namespace tarvo
