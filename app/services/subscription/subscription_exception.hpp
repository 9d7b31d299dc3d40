#pragma once

#include "base/errors/app_exception.hpp"

#include <optional>

namespace tarvo::subscription {

// Why a subscription gave no nodes. The parser raises only `noNodes`; the shell maps each member
// to a text.
enum class SubscriptionError { invalidUrl, httpStatus, contentTooLarge, timeout, network, invalidContent, noNodes };

[[nodiscard]] QString subscriptionErrorName(SubscriptionError error);

class SubscriptionException : public AppException {
public:
    explicit SubscriptionException(SubscriptionError error, std::optional<int> statusCode = std::nullopt);
    [[nodiscard]] const char *typeName() const noexcept override { return "SubscriptionException"; }
    [[nodiscard]] SubscriptionError error() const noexcept { return _error; }
    // Set only with `httpStatus`.
    [[nodiscard]] std::optional<int> statusCode() const noexcept { return _statusCode; }

private:
    SubscriptionError _error;
    std::optional<int> _statusCode;
};

} // namespace tarvo::subscription
