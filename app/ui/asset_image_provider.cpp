#include "ui/asset_image_provider.hpp"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>

namespace tarvo::ui {
namespace {

// The decoded size Qt Quick picks for a file shown by a stretching Image with a `sourceSize`: a
// drawing is rendered at the asked size; a bitmap is scaled down by the smaller of the asked
// ratios, never up. Without an asked size the picture keeps its own.
QSize loadSize(QSize original, QSize requested, bool scalable) {
    if ((requested.width() <= 0 && requested.height() <= 0) || original.isEmpty()) {
        return {};
    }
    if (scalable && !requested.isEmpty()) {
        return requested;
    }
    qreal ratio = 0.0;
    if (requested.width() > 0 && (scalable || requested.width() < original.width())) {
        ratio = qreal(requested.width()) / original.width();
    }
    if (requested.height() > 0 && (scalable || requested.height() < original.height())) {
        const qreal byHeight = qreal(requested.height()) / original.height();
        if (ratio == 0.0 || byHeight < ratio) {
            ratio = byHeight;
        }
    }
    if (ratio <= 0.0) {
        return {};
    }
    return {qRound(original.width() * ratio), qRound(original.height() * ratio)};
}

} // namespace

AssetImageProvider::AssetImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage AssetImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize) {
    QFile file(QStringLiteral(":/") + id);
    const QByteArray format = QFileInfo(id).suffix().toLower().toLatin1();
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // The reader of the named format only: with detection on, Qt would load plug-in after plug-in
    // asking each whether it reads this format.
    QImageReader reader(&file, format);
    reader.setAutoDetectImageFormat(false);
    const bool scalable = format == "svg" || format == "svgz";
    const QSize scaled = loadSize(reader.size(), requestedSize, scalable);
    if (scaled.isValid()) {
        reader.setScaledSize(scaled);
    }
    QImage image = reader.read();
    if (size != nullptr) {
        *size = image.size();
    }
    return image;
}

} // namespace tarvo::ui
