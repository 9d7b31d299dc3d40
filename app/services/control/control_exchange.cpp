#include "services/control/control_exchange.hpp"

#include "base/async/timeout.hpp"
#include "base/errors/control_api_exception.hpp"
#include "base/json/json_writer.hpp"

#include <utility>

namespace tarvo::control {
namespace {

// Every path is absolute: scheme, host and port come from the base URL, its own path is dropped.
QUrl resolvedUrl(const QUrl &baseUri, const QString &path) {
    const QByteArray origin = baseUri.toEncoded(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    return QUrl::fromEncoded(origin + path.toUtf8(), QUrl::StrictMode);
}

http::HttpHeaders headersOf(const ControlExchangeRequest &request) {
    http::HttpHeaders headers;
    if (request.emailReceipt) {
        headers.emplace_back("X-Email-Delivery-Receipt", "1");
    }
    headers.emplace_back("accept", "application/json");
    headers.emplace_back("user-agent", "Tarvo/1.0");
    if (request.token) {
        headers.emplace_back("authorization", "Bearer " + request.token->toUtf8());
    }
    if (request.guestToken) {
        if (const QString guest = request.guestToken->trimmed(); !guest.isEmpty()) {
            headers.emplace_back("X-Support-Guest-Token", guest.toUtf8());
        }
    }
    if (request.body) {
        headers.emplace_back("content-type", "application/json; charset=utf-8");
    }
    return headers;
}

// Failures before the request could be sent; every other failure of the opening happened while
// the request was sent or, once the transport had written all of it, while its reply was awaited.
bool failedWhileOpening(http::HttpFailureKind kind) {
    switch (kind) {
    case http::HttpFailureKind::dns:
    case http::HttpFailureKind::connectTimeout:
    case http::HttpFailureKind::openTimeout:
    case http::HttpFailureKind::tls:
    case http::HttpFailureKind::connectionRefused:
        return true;
    default:
        return false;
    }
}

bool isAuthorisationStatus(int status) { return status == 401 || status == 403; }

// An empty body stands for an empty object. A refused authorisation always ends as a
// ControlApiException, however malformed its body, so callers still sign the user out.
json::Json parsedReply(const QByteArray &body, int status) {
    if (body.isEmpty()) {
        return json::Json::object();
    }
    json::Json reply;
    try {
        reply = json::parse(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
    } catch (const FormatException &) {
        throw ControlApiException::invalidResponse(status);
    }
    if (!reply.is_object() && !isAuthorisationStatus(status)) {
        json::requireObjectValue(reply, "control server reply");
    }
    return reply;
}

// The server's error envelope. A code or message of another type is a format error, except for
// a refused authorisation, where it counts as absent.
ControlApiException rejection(const json::Json &reply, int status) {
    const auto error = reply.is_object() ? reply.find("error") : reply.end();
    if (error == reply.end() || !error->is_object()) {
        return ControlApiException::rejected(status, std::nullopt, std::nullopt);
    }
    const auto text = [&](std::string_view key) {
        return isAuthorisationStatus(status) ? json::textIf(*error, key) : json::optionalText(*error, key);
    };
    return ControlApiException::rejected(status, text("code"), text("message"));
}

// The exchange under its per-phase and idle limits only.
QCoro::Task<json::Json> exchangeInPhases(QUrl baseUri, ControlExchangeRequest request,
                                         std::shared_ptr<http::HttpClient> transport, ControlStageCallback onStage) {
    const auto stage = [&onStage](const char *name) {
        if (onStage) {
            onStage(QString::fromLatin1(name));
        }
    };
    http::HttpRequest http;
    http.method = request.method;
    http.url = resolvedUrl(baseUri, request.path);
    http.headers = headersOf(request);
    if (request.body) {
        http.body = QByteArray::fromStdString(json::writeCompact(*request.body));
    }
    http.timeouts.connect = kControlConnectTimeout;
    http.timeouts.open = kControlOpenTimeout;
    http.timeouts.response = kControlResponseTimeout;
    http.timeouts.bodyIdle = kControlBodyIdleTimeout;
    http.maxRedirects = 0;
    http.proxy = request.proxy;

    std::unique_ptr<http::HttpResponseStream> stream;
    try {
        stream = co_await transport->open(std::move(http));
    } catch (const http::HttpException &e) {
        if (!failedWhileOpening(e.kind())) {
            stage("send_request");
            if (e.requestSent()) {
                stage("wait_response");
            }
        }
        throw;
    }
    stage("send_request");
    stage("wait_response");
    stage("read_response");
    const int status = stream->head().status;
    QByteArray body;
    // Leaving this scope by any failure drops the stream, and with it the connection.
    while (auto chunk = co_await stream->nextChunk()) {
        body += *chunk;
        if (body.size() > kControlMaxReplyBytes) {
            throw ControlApiException::responseTooLarge();
        }
    }
    stream.reset();

    stage("parse_response");
    json::Json reply = parsedReply(body, status);
    stage("response_status");
    if (status >= 200 && status <= 299) {
        co_return reply;
    }
    throw rejection(reply, status);
}

} // namespace

// The phase limits each restart with the next phase and the idle limit with every chunk, so a peer
// that trickles a byte now and then would hold the exchange for ever without the overall limit.
QCoro::Task<json::Json> exchangeControlRequest(QUrl baseUri, ControlExchangeRequest request,
                                               std::shared_ptr<http::HttpClient> transport, Clock &clock,
                                               ControlStageCallback onStage) {
    auto exchange = exchangeInPhases(std::move(baseUri), std::move(request), std::move(transport), std::move(onStage));
    co_return co_await async::withTimeout(clock, kControlExchangeTimeout, std::move(exchange));
}

} // namespace tarvo::control
