/*
 * Answers HTTP requests from a route table and lets an injected fault replace or delay the normal
 * answer. A request is copied into an ApiRequest, matched to a route, checked for admin access and
 * then either played as a fault or passed to the route's handler. Handlers report failure by
 * throwing, and answer turns what they throw into an error reply. The hook set through onAnswered
 * runs after the reply was written, so it sees the state that the handler left.
 */
#include "http/dev_http_server.hpp"

#include "base/errors/app_exception.hpp"

#include <QHttpServerRequest>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace tarvo::devserver {
namespace {

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
    }
}

// The error code that a server gives with a status of its own accord.
std::string errorCodeFor(int status) {
    switch (status) {
    case 403: return "forbidden";
    case 404: return "not_found";
    case 429: return "rate_limited";
    default: return status >= 500 ? "internal_error" : "request_failed";
    }
}

void write(QTcpSocket *socket, const ApiReply &reply) {
    if (reply.stream) {
        reply.stream(socket);
        return;
    }
    // The reply is written by hand, so Content-Length must be the exact body size: on a connection
    // that stays open it is how the client finds the end.
    QByteArray message = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) +
                         "\r\nContent-Type: " + reply.contentType +
                         "\r\nContent-Length: " + QByteArray::number(reply.body.size()) + "\r\n\r\n";
    socket->write(message + reply.body);
}

QByteArray methodName(QHttpServerRequest::Method method) {
    switch (method) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Patch: return "PATCH";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    default: return "UNKNOWN";
    }
}

// The wrapper {"padding":""} takes 14 bytes and the rest is filled with x: 20 bytes give 6 of
// them. The size must be at least 14, which Fault::fromJson ensures.
ApiReply oversizedReply(qint64 bytes) {
    ApiReply reply;
    reply.body = "{\"padding\":\"" + QByteArray(bytes - 14, 'x') + "\"}";
    return reply;
}

} // namespace

// The route table and the fault injector are held by reference and must outlive the server.
DevHttpServer::DevHttpServer(const RouteTable &routes, FaultInjector &faults, DeviceRevoker revokeDevice)
    : _routes(routes), _faults(faults), _revokeDevice(std::move(revokeDevice)) {}

bool DevHttpServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) {
    ApiRequest exchange;
    exchange.method = methodName(request.method());
    // The path stays percent-encoded for matching, so an encoded slash in a parameter is not
    // mistaken for a separator.
    exchange.path = request.url().path(QUrl::FullyEncoded);
    exchange.query = request.query();
    exchange.headers = request.headers();
    exchange.body = request.body();
    exchange.remoteAddress = request.remoteAddress();

    const auto match = _routes.match(exchange.method, exchange.path);
    if (!match) {
        // Returning false makes QAbstractHttpServer call missingHandler, which writes the 404.
        return false;
    }
    exchange.parameters = match->parameters;
    const Route &route = *match->route;
    const bool admin = route.pattern.startsWith(QLatin1String("/_dev/"));
    // This check comes before the handler and before the hook, so a refused peer changes nothing.
    if (admin && !exchange.remoteAddress.isLoopback()) {
        write(socket, ApiReply::error(403, "forbidden", "admin routes answer loopback peers only"));
        return true;
    }
    // Admin requests never reach take. Otherwise a "*" fault would also hit the route that clears
    // faults, and admin calls would use up its count.
    if (const auto fault = admin ? std::nullopt : _faults.take(exchange.method, route.pattern)) {
        serverLog(QStringLiteral("%1 %2 -> fault %3")
                      .arg(QString::fromLatin1(exchange.method), exchange.path)
                      .arg(fault->id));
        play(*fault, route, exchange, socket);
        // For a slow fault this runs before the answer is due; the timer calls the hook again once
        // the handler has run.
        answered();
        return true;
    }
    const ApiReply reply = answer(route, exchange);
    serverLog(
        QStringLiteral("%1 %2 -> %3").arg(QString::fromLatin1(exchange.method), exchange.path).arg(reply.status));
    write(socket, reply);
    answered();
    return true;
}

void DevHttpServer::answered() const {
    // Calling an empty std::function throws, so a server without a hook has to skip the call.
    if (_answered) {
        _answered();
    }
}

void DevHttpServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) {
    serverLog(QStringLiteral("%1 %2 -> 404")
                  .arg(QString::fromLatin1(methodName(request.method())), request.url().path(QUrl::FullyEncoded)));
    write(socket, ApiReply::error(404, "not_found", "no such route"));
}

// Runs the handler and lets no std::exception out. ApiError derives from std::runtime_error, so
// its catch must stand before the one for std::exception, or each refusal would become a 500.
ApiReply DevHttpServer::answer(const Route &route, const ApiRequest &request) const {
    try {
        return route.handler(request);
    } catch (const ApiError &e) {
        return ApiReply::error(e.status(), e.code(), e.what());
    } catch (const FormatException &e) {
        return ApiReply::error(400, "invalid_input", e.message().toStdString());
    } catch (const std::exception &e) {
        return ApiReply::error(500, "internal_error", e.what());
    }
}

// Acts out one fault that take has already counted. Where the normal answer is still given, it
// comes from answer directly and not through take, so one request uses up one fault.
void DevHttpServer::play(const Fault &fault, const Route &route, const ApiRequest &request, QTcpSocket *socket) {
    switch (fault.kind) {
    case Fault::Kind::slow: {
        // The connection may be gone by the time the answer is due.
        QTimer::singleShot(fault.delay, this, [this, socket = QPointer<QTcpSocket>(socket), &route, request] {
            if (socket && socket->state() == QAbstractSocket::ConnectedState) {
                write(socket, answer(route, request));
                answered();
            }
        });
        return;
    }
    case Fault::Kind::status: {
        // Without a code of its own the fault takes the one for its status: 404 gives "not_found",
        // 409 "request_failed" and 503 "internal_error".
        ApiReply reply = ApiReply::error(fault.status, fault.code.value_or(errorCodeFor(fault.status)), "injected failure");
        // A given body replaces the whole envelope and is sent as HTML, so the code is then not
        // sent.
        if (fault.body) {
            reply.contentType = "text/html; charset=utf-8";
            reply.body = *fault.body;
        }
        write(socket, reply);
        return;
    }
    case Fault::Kind::malformedJson: {
        ApiReply reply;
        // The literal true is cut short, so parsing fails although the status is 200 and the
        // length is right.
        reply.body = "{\"accepted\": tru";
        write(socket, reply);
        return;
    }
    case Fault::Kind::oversized: write(socket, oversizedReply(fault.bytes)); return;
    case Fault::Kind::unauthorized:
        write(socket, ApiReply::error(401, "unauthorized", "the session has expired"));
        return;
    case Fault::Kind::revokedDevice:
        // Revoking must come first, so that the handler already meets the revoked device.
        _revokeDevice(request);
        write(socket, answer(route, request));
        return;
    // abort closes at once and discards unsent data, so the client gets no status line.
    case Fault::Kind::drop: socket->abort(); return;
    }
}

} // namespace tarvo::devserver
