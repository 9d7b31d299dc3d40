/*
 * Holds the parts of the HTTP interface that need no transport: parsing a proxy route, looking up
 * a header, describing failures and collecting a whole response. An HttpException composes its
 * message once, at construction, from the kind's name, the system error code and the detail.
 * send() relies only on the virtual open() and nextChunk(), so it works over any client
 * implementation.
 */
#include "base/http/http_client.hpp"

namespace tarvo::http {

std::optional<ProxyRoute> ProxyRoute::fromText(const QString &text) {
    if (text == QLatin1String("DIRECT")) {
        return direct();
    }
    static const QLatin1String kPrefix("PROXY ");
    if (!text.startsWith(kPrefix)) {
        return std::nullopt;
    }
    const QString authority = text.mid(kPrefix.size());
    // The last colon is the separator because an IPv6 host has colons of its own: "[::1]:8080"
    // splits into "[::1]" and "8080". No colon (-1) or an empty host (0) gives none.
    const qsizetype colon = authority.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0) {
        return std::nullopt;
    }
    QString host = authority.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) {
        host = host.mid(1, host.size() - 2);
    }
    bool ok = false;
    const uint port = authority.mid(colon + 1).toUInt(&ok);
    // The port is parsed as a wider uint so that 70000 is rejected here; the cast below would wrap
    // it to 4464. The host is checked again because "[]" is empty once its brackets are gone.
    if (!ok || port == 0 || port > 65535 || host.isEmpty()) {
        return std::nullopt;
    }
    return httpProxy(host, static_cast<quint16>(port));
}

std::optional<QByteArray> HttpResponseHead::header(QByteArrayView name) const {
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

QString httpFailureKindName(HttpFailureKind kind) {
    switch (kind) {
    case HttpFailureKind::dns: return QStringLiteral("dns");
    case HttpFailureKind::connectTimeout: return QStringLiteral("connectTimeout");
    case HttpFailureKind::openTimeout: return QStringLiteral("openTimeout");
    case HttpFailureKind::responseTimeout: return QStringLiteral("responseTimeout");
    case HttpFailureKind::tls: return QStringLiteral("tls");
    case HttpFailureKind::connectionRefused: return QStringLiteral("connectionRefused");
    case HttpFailureKind::connectionReset: return QStringLiteral("connectionReset");
    case HttpFailureKind::protocol: return QStringLiteral("protocol");
    case HttpFailureKind::bodyTooLarge: return QStringLiteral("bodyTooLarge");
    case HttpFailureKind::tooManyRedirects: return QStringLiteral("tooManyRedirects");
    case HttpFailureKind::cancelled: return QStringLiteral("cancelled");
    case HttpFailureKind::other: return QStringLiteral("other");
    }
    // Reached only by a value that matches no enumerator.
    return QStringLiteral("other");
}

namespace {

QString failureText(HttpFailureKind kind, const QString &detail, std::optional<int> systemErrorCode) {
    QString text = QStringLiteral("HTTP request failed (") + httpFailureKindName(kind);
    if (systemErrorCode) {
        text += QStringLiteral(", os error ") + QString::number(*systemErrorCode);
    }
    text += QLatin1Char(')');
    return detail.isEmpty() ? text : text + QStringLiteral(": ") + detail;
}

} // namespace

// The base class is initialized before the members, so failureText reads detail before it is moved
// into _detail.
HttpException::HttpException(HttpFailureKind kind, QString detail, int libraryCode,
                             std::optional<int> systemErrorCode, bool requestSent)
    : AppException(failureText(kind, detail, systemErrorCode)), _kind(kind), _detail(std::move(detail)),
      _libraryCode(libraryCode), _systemErrorCode(systemErrorCode), _requestSent(requestSent) {}

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request,
                                           std::optional<async::CancellationToken> cancellation) {
    auto stream = co_await open(std::move(request), std::move(cancellation));
    HttpResponse response{stream->head(), {}};
    // Only an absent chunk ends the loop; an empty one does not. If nextChunk() throws, the
    // partial body is discarded with the stream.
    while (auto chunk = co_await stream->nextChunk()) {
        response.body += *chunk;
    }
    co_return response;
}

} // namespace tarvo::http
