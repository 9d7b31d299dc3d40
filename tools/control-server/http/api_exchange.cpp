/*
 * Reads tokens and typed values out of a request and builds the JSON replies to it. Input that a
 * helper cannot use either comes back as an empty result or is thrown as an ApiError, which the
 * server turns into the envelope that ApiReply::error builds.
 */
#include "http/api_exchange.hpp"

#include "base/errors/app_exception.hpp"
#include "base/json/json_writer.hpp"

#include <QTextStream>

namespace tarvo::devserver {

std::optional<QByteArray> ApiRequest::header(QByteArrayView name) const {
    for (const auto &[key, value] : headers) {
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

std::optional<QString> ApiRequest::bearerToken() const {
    const auto value = header("authorization");
    if (!value || !value->startsWith("Bearer ")) {
        return std::nullopt;
    }
    // Skips the 7 characters of "Bearer ", so "Bearer abc" gives "abc". The prefix is matched with
    // its exact case, and nothing after it gives an empty token, not a missing one.
    return QString::fromUtf8(value->mid(7));
}

std::optional<QString> ApiRequest::guestToken() const {
    const auto value = header("x-support-guest-token");
    if (!value || value->trimmed().isEmpty()) {
        return std::nullopt;
    }
    return QString::fromUtf8(value->trimmed());
}

Json ApiRequest::jsonBody() const {
    if (body.trimmed().isEmpty()) {
        return Json::object();
    }
    try {
        Json value = json::parse(std::string_view(body.constData(), static_cast<size_t>(body.size())));
        if (value.is_object()) {
            return value;
        }
    } catch (const FormatException &) {
        throw ApiError(400, "invalid_json", "the body is not valid JSON");
    }
    // Reached by a body that parses but is no object, such as [1].
    throw ApiError(400, "invalid_json", "the body is not a JSON object");
}

ApiReply ApiReply::json(const Json &value, int status) {
    ApiReply reply;
    reply.status = status;
    reply.body = QByteArray::fromStdString(json::writeCompact(value));
    return reply;
}

ApiReply ApiReply::error(int status, const std::string &code, const std::string &message) {
    return json(Json{{"error", Json{{"code", code}, {"message", message}}}}, status);
}

void serverLog(const QString &line) {
    QTextStream err(stderr);
    err << line << Qt::endl;
}

std::string requiredText(const Json &body, const char *key) {
    const auto it = body.find(key);
    // An empty string passes; a caller that needs content has to check for it.
    if (it == body.end() || !it->is_string()) {
        throw ApiError::invalidInput(std::string(key) + " is required");
    }
    return it->get<std::string>();
}

std::string trimmedText(const Json &body, const char *key) {
    const auto it = body.find(key);
    // Unlike in requiredText, a value of another type is no error: the number 5 gives "".
    if (it == body.end() || !it->is_string()) {
        return {};
    }
    return QString::fromStdString(it->get<std::string>()).trimmed().toStdString();
}

} // namespace tarvo::devserver
