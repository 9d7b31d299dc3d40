#include "ui/asset_image_provider.hpp"

#include <QColor>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <optional>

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

// What an id asks for: the resource path, and the colour to draw the picture in or the corners to
// round it with, if any.
struct AssetRequest {
    QString path;
    std::optional<QColor> color;
    // The corners' radius as a share of the picture's shorter side.
    std::optional<double> corner;
};

// "<path>", "<path>?color=<#RRGGBB or #AARRGGBB, the '#' percent-encoded or not>" or
// "<path>?corner=<share>", the share above 0 and at most 0.5; nothing else after the path. A value
// in any other form (a colour's name, three digits, a stray character) refuses the request rather
// than guess.
std::optional<AssetRequest> parseRequest(const QString &id) {
    const qsizetype query = id.indexOf(QLatin1Char('?'));
    AssetRequest request{id.left(query), std::nullopt, std::nullopt};
    if (request.path.isEmpty()) {
        return std::nullopt;
    }
    if (query < 0) {
        return request;
    }
    const QString parameter = id.mid(query + 1);
    static const QLatin1String cornerKey("corner=");
    if (parameter.startsWith(cornerKey)) {
        // As many digits as a view writes: a share of 1/48 has eighteen.
        static const QRegularExpression share(QRegularExpression::anchoredPattern(QStringLiteral("0?\\.[0-9]+")));
        const QString value = parameter.mid(cornerKey.size());
        const double corner = value.toDouble();
        if (!share.match(value).hasMatch() || corner <= 0 || corner > 0.5) {
            return std::nullopt;
        }
        request.corner = corner;
        return request;
    }
    static const QLatin1String key("color=");
    if (!parameter.startsWith(key)) {
        return std::nullopt;
    }
    const QString value = QUrl::fromPercentEncoding(parameter.mid(key.size()).toLatin1());
    // Anchored to the very end: a "$" would also let a trailing line feed through.
    static const QRegularExpression hex(
        QRegularExpression::anchoredPattern(QStringLiteral("#([0-9A-Fa-f]{6}|[0-9A-Fa-f]{8})")));
    if (!hex.match(value).hasMatch()) {
        return std::nullopt;
    }
    request.color = QColor(value);
    return request;
}

// Draws the picture in `color` as the colour overlay of Qt's graphical effects does: each pixel's
// own colour is mixed with `color` by the colour's alpha, and the pixel keeps its own alpha (a
// translucent colour lightens a white glyph rather than letting the background through). In
// premultiplied terms: out = pixel × (1 − a) + colour × a × pixel alpha.
void tint(QImage &image, const QColor &color) {
    image.convertTo(QImage::Format_ARGB32_Premultiplied);
    const float share = float(color.alphaF());
    const float keep = 1.0F - share;
    const float red = float(color.redF()) * share;
    const float green = float(color.greenF()) * share;
    const float blue = float(color.blueF()) * share;
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x];
            const int alpha = qAlpha(pixel);
            line[x] = qRgba(qRound(float(qRed(pixel)) * keep + red * float(alpha)),
                            qRound(float(qGreen(pixel)) * keep + green * float(alpha)),
                            qRound(float(qBlue(pixel)) * keep + blue * float(alpha)), alpha);
        }
    }
}

// Clears the picture outside a rectangle of its size with corners of `share` × its shorter side,
// the edge smoothed as a rounded rectangle's.
void roundCorners(QImage &image, double share) {
    image.convertTo(QImage::Format_ARGB32_Premultiplied);
    const double radius = share * std::min(image.width(), image.height());
    QPainterPath outside;
    outside.addRect(QRectF(image.rect()));
    QPainterPath inside;
    inside.addRoundedRect(QRectF(image.rect()), radius, radius);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Each pixel keeps what the rounded rectangle leaves uncovered of it outside its edge.
    painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    painter.fillPath(outside.subtracted(inside), Qt::black);
}

} // namespace

AssetImageProvider::AssetImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage AssetImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize) {
    const std::optional<AssetRequest> request = parseRequest(id);
    if (!request) {
        return {};
    }
    // Only the resources: a ":/" name never reaches the file system, whatever the path holds.
    QFile file(QStringLiteral(":/") + request->path);
    const QByteArray format = QFileInfo(request->path).suffix().toLower().toLatin1();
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
    if (request->color && !image.isNull()) {
        tint(image, *request->color);
    }
    if (request->corner && !image.isNull()) {
        roundCorners(image, *request->corner);
    }
    if (size != nullptr) {
        *size = image.size();
    }
    return image;
}

} // namespace tarvo::ui
