#include "ui/asset_image_provider.hpp"

#include <QColor>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QRegularExpression>
#include <QUrl>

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

// What an id asks for: the resource path, and the colour to draw the picture in, if any.
struct AssetRequest {
    QString path;
    std::optional<QColor> color;
};

// "<path>" or "<path>?color=<#RRGGBB or #AARRGGBB, the '#' percent-encoded or not>"; nothing else
// after the path. A colour in any other form (a name, three digits, a stray character) refuses the
// request rather than guess.
std::optional<AssetRequest> parseRequest(const QString &id) {
    const qsizetype query = id.indexOf(QLatin1Char('?'));
    AssetRequest request{id.left(query), std::nullopt};
    if (request.path.isEmpty()) {
        return std::nullopt;
    }
    if (query < 0) {
        return request;
    }
    static const QLatin1String key("color=");
    const QString parameter = id.mid(query + 1);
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
    if (size != nullptr) {
        *size = image.size();
    }
    return image;
}

} // namespace tarvo::ui
