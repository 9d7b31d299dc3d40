/*
 * Gives each subscription error a stable name and builds the exception's message from that name
 * and the optional status code.
 */
#include "services/subscription/subscription_exception.hpp"

#include "base/enums/member_names.hpp"

namespace tarvo::subscription {
namespace {

// The count must match the entries, so a new member of the enumeration needs a row here and a
// higher count.
constexpr MemberNames<SubscriptionError, 7> errorNames("SubscriptionError", {{
    {SubscriptionError::invalidUrl, "invalidUrl"},
    {SubscriptionError::httpStatus, "httpStatus"},
    {SubscriptionError::contentTooLarge, "contentTooLarge"},
    {SubscriptionError::timeout, "timeout"},
    {SubscriptionError::network, "network"},
    {SubscriptionError::invalidContent, "invalidContent"},
    {SubscriptionError::noNodes, "noNodes"},
}});

QString describe(SubscriptionError error, std::optional<int> statusCode) {
    // `httpStatus` with 404 gives "SubscriptionException(httpStatus, 404)"; `noNodes` without a
    // code gives "SubscriptionException(noNodes)".
    QString text = QStringLiteral("SubscriptionException(") + errorNames.name(error);
    if (statusCode) {
        text += QStringLiteral(", ") + QString::number(*statusCode);
    }
    return text + QLatin1Char(')');
}

} // namespace

QString subscriptionErrorName(SubscriptionError error) { return errorNames.name(error); }

SubscriptionException::SubscriptionException(SubscriptionError error, std::optional<int> statusCode)
    : AppException(describe(error, statusCode)), _error(error), _statusCode(statusCode) {}

} // namespace tarvo::subscription
