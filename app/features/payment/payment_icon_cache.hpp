#pragma once

#include "base/async/future.hpp"
#include "base/http/http_client.hpp"

#include <QString>

#include <QCoro/QCoroTask>

#include <map>
#include <memory>
#include <optional>

namespace tarvo::app {

// The payment methods' icons, downloaded once and kept on disk in a folder of their own, one file
// per URL named by the lower-case SHA-256 of the URL's UTF-8 bytes and ".jpg", ".webp" or ".png".
// Every URL is looked up at most once per cache: all views of one URL share its lookup, and a
// failure is not tried again. Only https URLs with a host are fetched; an answer counts only with
// status 200, an "image/" type and a body of 1 to 1,048,576 bytes. Bytes go to a ".tmp" file that
// is flushed and then renamed, so a half-written icon never carries the final name. Files are
// never deleted or refreshed.
class PaymentIconCache {
public:
    static constexpr qint64 kMaxIconBytes = 1'048'576;

    // The limits of one download: connected within 8 s, the request open within 10 s, the head
    // within 12 s of sending it, and at most 12 s between two body chunks.
    [[nodiscard]] static http::HttpTimeouts downloadTimeouts();

    // `folder`: where the icons lie; `transports`: a new HTTP client for each download.
    PaymentIconCache(QString folder, std::shared_ptr<http::HttpClientFactory> transports,
                     http::HttpTimeouts timeouts = downloadTimeouts());

    // The process's cache: "payment-icons" in the application-support folder, over the platform's
    // HTTP clients. Made at first use on the UI thread and kept for the process's life.
    [[nodiscard]] static PaymentIconCache &shared();

    // The icon file of `url`, or none; the same pending result for every call with that URL.
    [[nodiscard]] async::Future<std::optional<QString>> load(const QString &url);

    // The file an icon of `url` is kept in.
    [[nodiscard]] QString fileFor(const QString &url) const;
    [[nodiscard]] const QString &folder() const noexcept { return _folder; }

private:
    [[nodiscard]] QCoro::Task<std::optional<QString>> _load(QString url);
    [[nodiscard]] QCoro::Task<std::optional<QByteArray>> _download(QUrl url);

    QString _folder;
    std::shared_ptr<http::HttpClientFactory> _transports;
    http::HttpTimeouts _timeouts;
    std::map<QString, async::Future<std::optional<QString>>> _requests;
};

} // namespace tarvo::app
