#pragma once

#include "errors/app_exception.hpp"

#include <optional>

namespace tarvo {

// The one error of every control-server call: the server's error code or one of the client's own
// codes, a message (for logs; screens map the code), and the HTTP status when a reply was rejected.
class ControlApiException : public AppException {
public:
    ControlApiException(QString code, QString message, std::optional<int> httpStatus = std::nullopt);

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
