#include "features/payment/payment_icon_provider.hpp"

#include "features/payment/payment_icon_cache.hpp"

#include "base/async/spawn.hpp"

#include <QCoreApplication>
#include <QImageReader>
#include <QMutex>
#include <QMutexLocker>
#include <QPainter>
#include <QQuickTextureFactory>
#include <QThreadPool>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <algorithm>

namespace tarvo::app {
namespace {

// One icon's answer: settled on a pool thread once the cache has its file and it is decoded.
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
    if (!file) {
        response->finish({});
        co_return;
    }
    // Decoding takes longer than a frame for a large file; the cache's lookup above stays on the UI
    // thread.
    QThreadPool::globalInstance()->start([path = *file, size, response] {
        const QImage icon = decodePaymentIcon(path, size);
        response->finish(icon.isNull() ? icon : roundedPaymentTile(icon, size));
    });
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

QImage roundedPaymentTile(const QImage &icon, const QSize &size) {
    const int side = size.isValid() && !size.isEmpty() ? std::max(size.width(), size.height())
                                                       : std::max(icon.width(), icon.height());
    QImage centred(side, side, QImage::Format_ARGB32_Premultiplied);
    centred.fill(Qt::transparent);
    {
        QPainter painter(&centred);
        painter.drawImage((side - icon.width()) / 2, (side - icon.height()) / 2, icon);
    }
    QImage tile(side, side, QImage::Format_ARGB32_Premultiplied);
    tile.fill(Qt::transparent);
    QPainter painter(&tile);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QBrush(centred));
    const qreal radius = side * kPaymentIconRadius / kPaymentIconSide;
    painter.drawRoundedRect(QRectF(0, 0, side, side), radius, radius);
    return tile;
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
