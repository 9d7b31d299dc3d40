#pragma once

#include "base/errors/control_api_exception.hpp"

#include <QString>

#include <cstdint>
#include <optional>

namespace tarvo::control {

// What a failed sign-in, account, device or support request hands to the client's failure hook.
// Stack traces are not collected, so the record has none.
struct ControlRequestFailure {
    QString method;   // "GET", "POST"
    QString endpoint; // see redactedControlEndpoint
    // What the caller receives, or the "request_failed" stand-in when that is another failure.
    ControlApiException exception;
    std::int64_t durationMs = 0; // from the start of the operation, retries included
    QString failureStage;        // the last stage the exchange reached ("connect" … "response_status")
    QString targetHost;
    QString transportErrorType;         // the failure's type name before mapping ("SocketException")
    std::optional<int> systemErrorCode; // the operating system's code of a socket failure
    std::optional<QString> reportedUsername;
};

// The request path without query, with a support conversation id (the first segment after
// "/support/conversation/") and then an issue id (after "/issues/") replaced by ":id", so reports
// never carry those ids.
[[nodiscard]] QString redactedControlEndpoint(const QString &path);

} // namespace tarvo::control
