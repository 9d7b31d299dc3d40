#pragma once

#include "base/errors/app_exception.hpp"

#include <optional>

namespace tarvo {

// The one error of every control-server call: the server's error code or one of the client's own
// codes, a message (for logs; screens map the code), and the HTTP status when a reply was rejected.
class ControlApiException : public AppException {
public:
    ControlApiException(QString code, QString message, std::optional<int> httpStatus = std::nullopt);

    // The client's own failures, each with its fixed code and message.
    [[nodiscard]] static ControlApiException invalidResponse(int httpStatus);
    [[nodiscard]] static ControlApiException responseTooLarge();
    [[nodiscard]] static ControlApiException timeout();
    [[nodiscard]] static ControlApiException tlsError();
    [[nodiscard]] static ControlApiException networkError();
    [[nodiscard]] static ControlApiException invalidDiagnosticReceipt();
    [[nodiscard]] static ControlApiException invalidSupportMessage();
    // A rejected request: the server's code and message when it gave them, else "request_failed"
    // and the standard rejection text.
    [[nodiscard]] static ControlApiException rejected(int httpStatus, std::optional<QString> code,
                                                      std::optional<QString> message);
    // Stands in a failure report for a failure that is not a ControlApiException; never raised.
    [[nodiscard]] static ControlApiException requestFailed();

    [[nodiscard]] const char *typeName() const noexcept override { return "ControlApiException"; }
    [[nodiscard]] const QString &code() const noexcept { return _code; }
    [[nodiscard]] const QString &message() const noexcept { return _message; }
    [[nodiscard]] std::optional<int> httpStatus() const noexcept { return _httpStatus; }

private:
    QString _code;
    QString _message;
    std::optional<int> _httpStatus;
};

} // namespace tarvo
