#include "features/payment/payment_icon_provider.hpp"

#include "features/payment/payment_icon_cache.hpp"

#include "base/async/spawn.hpp"

#include <QCoreApplication>
#include <QImageReader>
#include <QMutex>
#include <QMutexLocker>
#include <QQuickTextureFactory>
#include <QUrl>

#include <QCoro/QCoroTask>

namespace tarvo::app {
namespace {

// One icon's answer: settled on the UI thread once the cache has its file and it is decoded.
class PaymentIconResponse final : public QQuickImageResponse {
public:
    void finish(QImage image) {
        {
            const QMutexLocker lock(&_mutex);
            _image = std::move(image);
            _done = true;
        }
        emit finished();
    }

    QQuickTextureFactory *textureFactory() const override {
        const QMutexLocker lock(&_mutex);
        return QQuickTextureFactory::textureFactoryForImage(_image);
    }
    QString errorString() const override {
        const QMutexLocker lock(&_mutex);
        return _done && _image.isNull() ? QStringLiteral("no icon") : QString();
    }

private:
    mutable QMutex _mutex;
    QImage _image;
    bool _done = false;
};

QCoro::Task<void> answer(PaymentIconCache &cache, QString url, QSize size, PaymentIconResponse *response) {
    std::optional<QString> file;
    try {
        auto lookup = cache.load(url);
        file = co_await lookup;
    } catch (...) {
        // No file: the placeholder.
    }
    response->finish(file ? decodePaymentIcon(*file, size) : QImage());
}

} // namespace

QImage decodePaymentIcon(const QString &path, const QSize &size) {
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    const QByteArray format = reader.format();
    if (format != "png" && format != "jpeg" && format != "webp") {
        return {};
    }
    if (size.isValid() && !size.isEmpty() && reader.size().isValid()) {
        reader.setScaledSize(reader.size().scaled(size, Qt::KeepAspectRatio));
    }
    return reader.read();
}

QQuickImageResponse *PaymentIconProvider::requestImageResponse(const QString &id, const QSize &requestedSize) {
    auto *response = new PaymentIconResponse;
    const QString url = QUrl::fromPercentEncoding(id.toUtf8());
    PaymentIconCache *cache = &_cache;
    // The cache lives on the UI thread; the response may be asked for from the image loader's. The
    // engine keeps the response until it has finished.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [cache, url, requestedSize, response] {
        async::spawn(answer(*cache, url, requestedSize, response));
    });
    return response;
}

} // namespace tarvo::app
