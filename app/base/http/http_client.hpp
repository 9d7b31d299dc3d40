#pragma once

#include "base/async/cancellation_token.hpp"
#include "base/errors/app_exception.hpp"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tarvo::http {

using Milliseconds = std::chrono::milliseconds;

// How one request reaches its server. The system proxy settings are never consulted.
class ProxyRoute {
public:
    enum class Kind {
        environment, // the proxy the standard variables name (http_proxy, https_proxy, no_proxy...)
        direct,      // no proxy, whatever the environment says
        httpProxy,   // through the given HTTP proxy
    };

    [[nodiscard]] static ProxyRoute fromEnvironment() { return ProxyRoute(Kind::environment, {}, 0); }
    [[nodiscard]] static ProxyRoute direct() { return ProxyRoute(Kind::direct, {}, 0); }
    [[nodiscard]] static ProxyRoute httpProxy(QString host, quint16 port) {
        return ProxyRoute(Kind::httpProxy, std::move(host), port);
    }
    // "PROXY host:port" (an IPv6 host in brackets) or "DIRECT"; none for any other text.
    [[nodiscard]] static std::optional<ProxyRoute> fromText(const QString &text);

    [[nodiscard]] Kind kind() const noexcept { return _kind; }
    [[nodiscard]] const QString &host() const noexcept { return _host; }
    [[nodiscard]] quint16 port() const noexcept { return _port; }

    bool operator==(const ProxyRoute &) const = default;

private:
    ProxyRoute(Kind kind, QString host, quint16 port) : _kind(kind), _host(std::move(host)), _port(port) {}
    Kind _kind;
    QString _host;
    quint16 _port;
};

// Time limits of one exchange; an absent limit does not apply. When redirects are followed, the
// connect and open limits count again from the start of each hop.
struct HttpTimeouts {
    std::optional<Milliseconds> connect;  // from the start until the TCP connection is made
    std::optional<Milliseconds> open;     // from the start until the request can be sent (name
                                          // lookup, connection, TLS handshake, proxy tunnel)
    std::optional<Milliseconds> response; // from sending the request until the response head
    std::optional<Milliseconds> bodyIdle; // longest wait for the next body chunk
    std::optional<Milliseconds> total;    // the whole exchange, body included
};

using HttpHeaders = std::vector<std::pair<QByteArray, QByteArray>>;

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    HttpHeaders headers;
    std::optional<QByteArray> body; // none: no body and no content length
    HttpTimeouts timeouts;
    int maxRedirects = 0;           // 0: a redirect is returned like any other response
    ProxyRoute proxy = ProxyRoute::fromEnvironment();
    std::optional<qint64> maxResponseBytes; // more body than this fails with bodyTooLarge
};

struct HttpResponseHead {
    int status = 0;
    HttpHeaders headers; // names in lower case, in the order received
    std::optional<qint64> contentLength;
    // The IP address of the connection's remote end (the proxy's when one is used), when known.
    std::optional<QString> remoteAddress;

    // The first value of a header (name compared ignoring case).
    [[nodiscard]] std::optional<QByteArray> header(QByteArrayView name) const;
};

struct HttpResponse {
    HttpResponseHead head;
    QByteArray body;
};

enum class HttpFailureKind {
    dns,
    connectTimeout,
    openTimeout,
    responseTimeout,
    tls,
    connectionRefused,
    connectionReset,
    protocol, // a reply that is not well-formed HTTP
    bodyTooLarge,
    tooManyRedirects,
    cancelled,
    other,
};

[[nodiscard]] QString httpFailureKindName(HttpFailureKind kind);

// A failed exchange: which kind of failure, with the library's and the operating system's codes,
// and whether the request (its head and all of its body; after redirects, the last hop's) had
// been written when it failed.
class HttpException : public AppException {
public:
    HttpException(HttpFailureKind kind, QString detail, int libraryCode = 0,
                  std::optional<int> systemErrorCode = std::nullopt, bool requestSent = true);
    [[nodiscard]] const char *typeName() const noexcept override { return "HttpException"; }
    [[nodiscard]] HttpFailureKind kind() const noexcept { return _kind; }
    [[nodiscard]] const QString &detail() const noexcept { return _detail; }
    [[nodiscard]] int libraryCode() const noexcept { return _libraryCode; }
    [[nodiscard]] std::optional<int> systemErrorCode() const noexcept { return _systemErrorCode; }
    [[nodiscard]] bool requestSent() const noexcept { return _requestSent; }

private:
    HttpFailureKind _kind;
    QString _detail;
    int _libraryCode;
    std::optional<int> _systemErrorCode;
    bool _requestSent;
};

// An answer whose head has arrived and whose body is read chunk by chunk. Destroying it before the
// end drops the connection.
class HttpResponseStream {
public:
    virtual ~HttpResponseStream() = default;
    [[nodiscard]] virtual const HttpResponseHead &head() const = 0;
    // The next part of the body; none at its end. Fails with HttpException.
    [[nodiscard]] virtual QCoro::Task<std::optional<QByteArray>> nextChunk() = 0;
};

// An HTTP/HTTPS client. Certificates are always verified. Cancelling a request's token drops its
// connection and fails its waits with the kind `cancelled`; so does closing the client.
class HttpClient {
public:
    virtual ~HttpClient() = default;

    // Sends the request and completes when the response head has arrived.
    [[nodiscard]] virtual QCoro::Task<std::unique_ptr<HttpResponseStream>>
    open(HttpRequest request, std::optional<async::CancellationToken> cancellation = std::nullopt) = 0;

    // Drops every open connection; waits of its requests fail with the kind `cancelled`.
    virtual void close() = 0;

    // The whole exchange: head and complete body.
    [[nodiscard]] QCoro::Task<HttpResponse>
    send(HttpRequest request, std::optional<async::CancellationToken> cancellation = std::nullopt);
};

// Creates clients; injected where code needs fresh clients, so tests can substitute fakes.
class HttpClientFactory {
public:
    virtual ~HttpClientFactory() = default;
    [[nodiscard]] virtual std::unique_ptr<HttpClient> create() = 0;
};

} // namespace tarvo::http
