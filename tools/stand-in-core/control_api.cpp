/*
 * Serves a small HTTP API with one request per connection. Bytes gather in a buffer per client
 * until the head and the announced body are complete; then answer() picks status and body, and the
 * reply closes the connection. The mode lives in memory, shared by all clients, and a PATCH
 * changes what the next GET returns.
 */
#include "control_api.hpp"

#include <QHostAddress>
#include <QList>
#include <QTcpSocket>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>

namespace tarvo::standin {
namespace {

// Limits the announced body length and also the bytes received in total, head included. With a
// head of 100 bytes, a body of 65536 passes the length check but would need 65636 bytes in the
// buffer, so it is answered with 413 while arriving.
constexpr qsizetype maxRequestBytes = 64 * 1024;

// The default stands for 413, the one other status sent here; a new status needs its own case.
const char *reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    default:
        return "Request Entity Too Large";
    }
}

QByteArray message(const char *text) {
    return QByteArray::fromStdString(nlohmann::json{{"message", text}}.dump());
}

// Compares without stopping at the first difference, so the time taken says nothing of the secret.
bool sameSecret(const QByteArray &given, const std::string &expected) {
    // The loop below indexes both strings with the same i, so their lengths must be equal.
    if (given.size() != static_cast<qsizetype>(expected.size())) {
        return false;
    }
    unsigned char difference = 0;
    for (qsizetype i = 0; i < given.size(); ++i) {
        // OR keeps each differing bit: 'a' against 'b' leaves 3, and no later equal byte can clear
        // it.
        difference |= static_cast<unsigned char>(given[i] ^ expected[static_cast<std::size_t>(i)]);
    }
    return difference == 0;
}

} // namespace

ControlApi::ControlApi(std::string mode, std::string secret, QObject *parent)
    : QObject(parent), _server(this), _mode(std::move(mode)), _secret(std::move(secret)) {
    connect(&_server, &QTcpServer::newConnection, this, [this] {
        // Takes all waiting connections, as several may have queued up by the time the signal is
        // handled.
        while (QTcpSocket *client = _server.nextPendingConnection()) {
            serve(client);
        }
    });
}

bool ControlApi::listen(const QString &host, quint16 port, QString &error) {
    if (_server.listen(QHostAddress(host), port)) {
        return true;
    }
    error = _server.errorString();
    return false;
}

void ControlApi::serve(QTcpSocket *client) {
    client->setParent(this);
    // Shared with the readyRead handler, so that a request arriving in pieces adds up across its
    // calls.
    auto buffer = std::make_shared<QByteArray>();
    connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    connect(client, &QTcpSocket::readyRead, this, [this, client, buffer] {
        *buffer += client->readAll();
        const auto respond = [client](const Answer &reply) {
            QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reason(reply.status) + "\r\n";
            if (!reply.body.isEmpty()) {
                head += "Content-Type: application/json\r\n";
            }
            head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
            client->write(head + reply.body);
            // Closes only after the bytes just queued have been written, so the reply is not cut
            // off.
            client->disconnectFromHost();
        };
        if (buffer->size() > maxRequestBytes) {
            // Done before each reply: bytes that arrive while the socket closes would otherwise
            // run this handler again and send a second answer.
            disconnect(client, &QTcpSocket::readyRead, this, nullptr);
            respond({413, message("request too large")});
            return;
        }
        const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
        if (headEnd < 0) {
            return;
        }
        QList<QByteArray> lines = buffer->left(headEnd).split('\n');
        QByteArray authorization;
        qsizetype contentLength = 0;
        bool lengthValid = true;
        // Starts at 1 to skip the request line. Splitting at '\n' leaves a '\r' on each line,
        // which trimmed() removes, and lower-casing makes header names match in any case.
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "authorization") {
                authorization = value;
            } else if (name == "content-length") {
                // Text that is no number, or a negative one, leads to 400; a number over the limit
                // leads to 413. Without the header the length stays 0 and the request has no body.
                contentLength = value.toLongLong(&lengthValid);
                lengthValid = lengthValid && contentLength >= 0;
            }
        }
        // A length is checked against the limit before any sum with it, so no length can overflow.
        if (!lengthValid || contentLength > maxRequestBytes) {
            disconnect(client, &QTcpSocket::readyRead, this, nullptr);
            respond(lengthValid ? Answer{413, message("request too large")} : Answer{400, message("malformed request")});
            return;
        }
        // The 4 is the blank line's "\r\n\r\n". Until the whole body is here, return and let the
        // next readyRead parse the buffer again from its start.
        if (buffer->size() < headEnd + 4 + contentLength) {
            return;
        }
        disconnect(client, &QTcpSocket::readyRead, this, nullptr);
        const QList<QByteArray> requestLine = lines.front().trimmed().split(' ');
        if (requestLine.size() != 3) {
            respond({400, message("malformed request")});
            return;
        }
        respond(answer(requestLine[0], requestLine[1], authorization, buffer->mid(headEnd + 4, contentLength)));
    });
}

ControlApi::Answer ControlApi::answer(const QByteArray &method, const QByteArray &path,
                                      const QByteArray &authorization, const QByteArray &body) {
    // Checked before path and method, so a caller without the secret gets 401 for any request. An
    // empty secret turns the check off; 7 is the length of "Bearer ".
    if (!_secret.empty() &&
        !(authorization.startsWith("Bearer ") && sameSecret(authorization.mid(7), _secret))) {
        return {401, message("Unauthorized")};
    }
    if (path != "/configs") {
        return {404, message("not found")};
    }
    if (method == "GET") {
        return {200, QByteArray::fromStdString(nlohmann::json{{"mode", _mode}}.dump())};
    }
    if (method != "PATCH") {
        return {405, message("method not allowed")};
    }
    // With exceptions off, malformed JSON gives a discarded value, which is no object and so ends
    // in the 400 below.
    const nlohmann::json request = nlohmann::json::parse(body.toStdString(), nullptr, false);
    const auto mode = request.is_object() ? request.find("mode") : request.end();
    // The order matters: mode is dereferenced only once it is known to exist and to be a string.
    // The body must hold this one key, so {"mode": "Rule", "x": 1} is refused, as is "rule" in
    // lower case.
    if (!request.is_object() || request.size() != 1 || mode == request.end() || !mode->is_string() ||
        (*mode != "Rule" && *mode != "Global" && *mode != "Direct")) {
        return {400, message("the body must be {\"mode\": \"Rule\", \"Global\" or \"Direct\"}")};
    }
    _mode = mode->get<std::string>();
    std::fprintf(stderr, "INFO[0000] stand-in core: mode %s\n", _mode.c_str());
    std::fflush(stderr);
    return {204, {}};
}

} // namespace tarvo::standin
