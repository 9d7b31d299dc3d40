/*
 * Turns an icon URL into a file on disk. The first lookup of a URL is remembered and later calls
 * get its result; it checks the URL, reuses a non-empty file or else downloads and stores one. A
 * failed download comes out as an empty optional, not as an exception. The map of lookups has no
 * lock, so calls must stay on one thread, the UI thread for the shared cache.
 */
#include "features/payment/payment_icon_cache.hpp"

#include "services/control/official_control_server.hpp"
#include "services/diagnostics/diagnostic_io.hpp"
#include "platforms/folders/app_folders.hpp"
#include "base/http/curl_http_client.hpp"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <utility>

namespace tarvo::app {
namespace {

using namespace std::chrono_literals;

// ".jpg", ".webp" or ".png" by the last path segment's extension, in any case.
QString extensionOf(const QUrl &url) {
    const QString segment = url.path().section(QLatin1Char('/'), -1);
    const qsizetype dot = segment.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot < 0 ? QString() : segment.mid(dot + 1).toLower();
    if (extension == QLatin1String("jpg") || extension == QLatin1String("jpeg")) {
        return QStringLiteral(".jpg");
    }
    return extension == QLatin1String("webp") ? QStringLiteral(".webp") : QStringLiteral(".png");
}

// Writes `bytes` to `path` + ".tmp", flushed to disk, then gives it the final name.
bool store(const QString &path, const QByteArray &bytes) {
    const QString temporary = path + QStringLiteral(".tmp");
    QFile file(temporary);
    // The order matters: the flush hands QFile's buffer to the system, and only then can the sync
    // put those bytes on disk. A short write counts as a failure too.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() ||
        !file.flush() || !diagnostics::io::syncToDisk(file)) {
        file.close();
        QFile::remove(temporary);
        return false;
    }
    file.close();
    QFile::remove(path); // a rename does not replace on every system; the file is empty or absent here
    if (!QFile::rename(temporary, path)) {
        QFile::remove(temporary);
        return false;
    }
    return true;
}

} // namespace

// With no total limit, a slow download may run on as long as chunks keep arriving; the size check
// in _download bounds it.
http::HttpTimeouts PaymentIconCache::downloadTimeouts() {
    return {.connect = 8s, .open = 10s, .response = 12s, .bodyIdle = 12s, .total = std::nullopt};
}

PaymentIconCache::PaymentIconCache(QString folder, std::shared_ptr<http::HttpClientFactory> transports,
                                   http::HttpTimeouts timeouts)
    : _folder(std::move(folder)), _transports(std::move(transports)), _timeouts(timeouts) {}

PaymentIconCache &PaymentIconCache::shared() {
    // Without an application-support folder there is nowhere to keep icons: every lookup gives none.
    const auto support = platforms::applicationSupportFolder();
    static PaymentIconCache cache(support ? QDir(*support).filePath(QStringLiteral("payment-icons")) : QString(),
                                  std::make_shared<http::CurlHttpClientFactory>(control::controlHttpClientSettings()));
    return cache;
}

// The hash covers the URL's text as given, so two spellings of one address get two files. The name
// is 64 hex digits plus the extension.
QString PaymentIconCache::fileFor(const QString &url) const {
    const QByteArray digest = QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QDir(_folder).filePath(QString::fromLatin1(digest) + extensionOf(QUrl(url)));
}

async::Future<std::optional<QString>> PaymentIconCache::load(const QString &url) {
    auto found = _requests.find(url);
    // Entries are never erased, so an empty result stays as well; only a new cache tries that URL
    // again.
    if (found == _requests.end()) {
        found = _requests.emplace(url, async::share(_load(url))).first;
    }
    return found->second;
}

// Takes the URL by value, because the coroutine may go on after the caller's reference is gone.
QCoro::Task<std::optional<QString>> PaymentIconCache::_load(QString url) {
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme() != QLatin1String("https") || parsed.host().isEmpty()) {
        co_return std::nullopt;
    }
    if (_folder.isEmpty() || !QDir().mkpath(_folder)) {
        co_return std::nullopt;
    }
    const QString path = fileFor(url);
    // The size is 0 for a missing file as for an empty one, so both lead to a download.
    if (QFileInfo(path).size() > 0) {
        co_return path;
    }
    std::optional<QByteArray> bytes;
    try {
        auto downloading = _download(parsed);
        bytes = co_await downloading;
    } catch (...) {
        co_return std::nullopt; // every failure shows the placeholder
    }
    if (!bytes || !store(path, *bytes)) {
        co_return std::nullopt;
    }
    co_return path;
}

QCoro::Task<std::optional<QByteArray>> PaymentIconCache::_download(QUrl url) {
    // Closed on every path, so no connection outlives the download.
    const std::shared_ptr<http::HttpClient> client(_transports->create().release(),
                                                   [](http::HttpClient *c) {
                                                       c->close();
                                                       delete c;
                                                   });
    http::HttpRequest request;
    request.url = std::move(url);
    request.timeouts = _timeouts;
    request.maxResponseBytes = kMaxIconBytes;
    auto opening = client->open(std::move(request));
    // Declared after the client, so it is destroyed first and the client is closed only once its
    // stream is gone.
    const std::unique_ptr<http::HttpResponseStream> stream = co_await opening;
    const auto type = stream->head().header("content-type");
    if (stream->head().status != 200 || !type || !type->trimmed().toLower().startsWith("image/")) {
        co_return std::nullopt;
    }
    QByteArray body;
    while (true) {
        auto reading = stream->nextChunk();
        const std::optional<QByteArray> chunk = co_await reading;
        if (!chunk) {
            break;
        }
        body += *chunk;
        // Exactly 1,048,576 bytes still pass; one byte more drops the icon.
        if (body.size() > kMaxIconBytes) {
            co_return std::nullopt; // dropping the stream cancels the rest
        }
    }
    // A stored empty file would count as absent at the next lookup, so an empty body is a failure.
    if (body.isEmpty()) {
        co_return std::nullopt;
    }
    co_return body;
}

} // namespace tarvo::app
