/*
 * Builds the text of a control-server error from its code, message and optional HTTP status, and
 * keeps all three for callers.
 */
#include "errors/control_api_exception.hpp"

#include <utility>

namespace tarvo {
namespace {

// "ControlApiException(code, HTTP 401): message"; the status part only when there is one.
QString controlText(const QString &code, const QString &message, std::optional<int> httpStatus) {
    QString head = QStringLiteral("ControlApiException(") + code;
    if (httpStatus) {
        head += QStringLiteral(", HTTP ") + QString::number(*httpStatus);
    }
    head += QLatin1Char(')');
    return message.isEmpty() ? head : head + QStringLiteral(": ") + message;
}

} // namespace

// The base is initialised first, so controlText reads code and message before the members move
// them away.
ControlApiException::ControlApiException(QString code, QString message, std::optional<int> httpStatus)
    : AppException(controlText(code, message, httpStatus)), _code(std::move(code)),
      _message(std::move(message)), _httpStatus(httpStatus) {}

} // namespace tarvo
