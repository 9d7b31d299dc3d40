#pragma once

#include "base/json/json_readers.hpp"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class QTcpSocket;

namespace tarvo::devserver {

using json::Json;

// One API request as the route handlers see it.
struct ApiRequest {
    QByteArray method;
    QString path;                    // percent-encoded, without query
    std::vector<QString> parameters; // decoded path parameters, in the order of the route pattern
    QUrlQuery query;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QHostAddress remoteAddress;

    // The first value of a header, names compared ignoring case.
    [[nodiscard]] std::optional<QByteArray> header(QByteArrayView name) const;
    // The token of an "authorization: Bearer ..." header.
    [[nodiscard]] std::optional<QString> bearerToken() const;
    // The trimmed "X-Support-Guest-Token", when not blank.
    [[nodiscard]] std::optional<QString> guestToken() const;
    // The body as a JSON object ({} for an empty body); anything else is an ApiError 400.
    [[nodiscard]] Json jsonBody() const;
};

// A complete answer.
struct ApiReply {
    int status = 200;
    QByteArray contentType = "application/json; charset=utf-8";
    QByteArray body;
    // Set for an answer that writes itself onto the connection (a streamed package); then the
    // other fields are not sent.
    std::function<void(QTcpSocket *)> stream;

    [[nodiscard]] static ApiReply json(const Json &value, int status = 200);
    [[nodiscard]] static ApiReply error(int status, const std::string &code, const std::string &message);
};

// A refusal that ends a handler; it becomes the error envelope {"error": {"code", "message"}}.
class ApiError : public std::runtime_error {
public:
    ApiError(int status, std::string code, const std::string &message)
        : std::runtime_error(message), _status(status), _code(std::move(code)) {}
    [[nodiscard]] int status() const noexcept { return _status; }
    [[nodiscard]] const std::string &code() const noexcept { return _code; }

    [[nodiscard]] static ApiError unauthorized() {
        return ApiError(401, "unauthorized", "authentication required");
    }
    [[nodiscard]] static ApiError notFound() { return ApiError(404, "not_found", "not found"); }
    [[nodiscard]] static ApiError invalidInput(const std::string &message) {
        return ApiError(400, "invalid_input", message);
    }

private:
    int _status;
    std::string _code;
};

// One line of the server's log on standard error (standard output carries only the URL). Lines
// name methods, paths and outcomes, never tokens, passwords or bodies.
void serverLog(const QString &line);

// Text values of a request body; a missing value or one of another type is an ApiError 400.
[[nodiscard]] std::string requiredText(const Json &body, const char *key);
// A text value trimmed; absent, null or blank gives "".
[[nodiscard]] std::string trimmedText(const Json &body, const char *key);

} // namespace tarvo::devserver
