/*
 * Builds the control-server error from a code, a message and an optional HTTP status. The
 * factories fix the code and message for known failures, and each goes through the one public
 * constructor, which has controlText compose the log text. Only invalidResponse and rejected
 * supply a status.
 */
#include "base/errors/control_api_exception.hpp"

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
    // An empty message drops the colon too: code "timeout" alone gives
    // "ControlApiException(timeout)".
    return message.isEmpty() ? head : head + QStringLiteral(": ") + message;
}

} // namespace

// The base is initialised first, so controlText reads both strings before they are moved into the
// members.
ControlApiException::ControlApiException(QString code, QString message, std::optional<int> httpStatus)
    : AppException(controlText(code, message, httpStatus)), _code(std::move(code)),
      _message(std::move(message)), _httpStatus(httpStatus) {}

ControlApiException ControlApiException::invalidResponse(int httpStatus) {
    return {QStringLiteral("invalid_response"), QStringLiteral("控制服务器响应格式无效。"), httpStatus};
}

ControlApiException ControlApiException::responseTooLarge() {
    return {QStringLiteral("response_too_large"), QStringLiteral("控制服务器响应过大。")};
}

ControlApiException ControlApiException::timeout() {
    return {QStringLiteral("timeout"), QStringLiteral("控制服务器响应超时。")};
}

ControlApiException ControlApiException::tlsError() {
    return {QStringLiteral("tls_error"), QStringLiteral("无法建立与控制服务器的安全连接。")};
}

ControlApiException ControlApiException::networkError() {
    return {QStringLiteral("network_error"), QStringLiteral("无法连接控制服务器。")};
}

ControlApiException ControlApiException::invalidDiagnosticReceipt() {
    return {QStringLiteral("invalid_diagnostic_receipt"), QStringLiteral("服务器未确认接收诊断报告。")};
}

ControlApiException ControlApiException::invalidSupportMessage() {
    return {QStringLiteral("invalid_input"), QStringLiteral("客服消息不能为空。")};
}

// Defaults replace only absent values; an empty string that is present is kept. With status 403,
// no code and an empty message, the text is "ControlApiException(request_failed, HTTP 403)".
ControlApiException ControlApiException::rejected(int httpStatus, std::optional<QString> code,
                                                  std::optional<QString> message) {
    return {code.value_or(QStringLiteral("request_failed")),
            message.value_or(QStringLiteral("控制服务器拒绝了请求。")), httpStatus};
}

// Shares its code with the default of rejected(); the absent status tells them apart.
ControlApiException ControlApiException::requestFailed() {
    return {QStringLiteral("request_failed"), QStringLiteral("控制服务器请求失败。")};
}

} // namespace tarvo
