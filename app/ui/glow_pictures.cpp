#include "ui/glow_pictures.hpp"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

namespace tarvo::ui {

namespace {

// The largest corner of a picture, beyond any card's glow also on a screen scaled by four (the
// connect button's round glow takes half its picture's side): a name that asks for more makes no
// picture rather than a vast one.
constexpr double kMaxCornerPixels = 1023;
// The longest side of a gradient's picture, beyond any screen's: a name that asks for more makes
// no picture.
constexpr double kMaxGradientSide = 2048;

// The glow's inputs, as the view writes them into the picture's id.
struct GlowShape {
    double width = 0;
    double height = 0;
    double glowRadius = 0;
    double spread = 0;
    double cornerRadius = 0;
    QColor color;
    // The card over its glow; a transparent fill and border draw none.
    double radius = 0;
    QColor fill;
    QColor borderColor;
    double borderWidth = 0;
};

std::optional<double> _number(const QString &text) {
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < 0) {
        return std::nullopt;
    }
    return value;
}

// Reads the numbers of an id's parts into their places; false when one is not a number.
bool _readNumbers(const QStringList &parts, std::initializer_list<std::pair<int, double *>> places) {
    for (const auto &[part, place] : places) {
        const std::optional<double> value = _number(parts[part]);
        if (!value) {
            return false;
        }
        *place = *value;
    }
    return true;
}

// "AARRGGBB" or "RRGGBB", as a view writes a colour without its '#'.
std::optional<QColor> _color(const QString &text) {
    static const QRegularExpression hex(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9A-Fa-f]{6}|[0-9A-Fa-f]{8}")));
    if (!hex.match(text).hasMatch()) {
        return std::nullopt;
    }
    return QColor(QLatin1Char('#') + text);
}

// A share as one of 256 levels, rounded to the nearest.
int _level(double value) {
    return static_cast<int>(std::clamp(value, 0.0, 1.0) * 255 + 0.5);
}

std::optional<GlowShape> _parse(const QString &id) {
    const QStringList parts = id.split(QLatin1Char('/'));
    if (parts.size() != 10) {
        return std::nullopt;
    }
    GlowShape shape;
    if (!_readNumbers(parts, {{0, &shape.width},
                              {1, &shape.height},
                              {2, &shape.glowRadius},
                              {3, &shape.spread},
                              {4, &shape.cornerRadius},
                              {6, &shape.radius},
                              {9, &shape.borderWidth}})) {
        return std::nullopt;
    }
    const std::optional<QColor> color = _color(parts[5]);
    const std::optional<QColor> fill = _color(parts[7]);
    const std::optional<QColor> borderColor = _color(parts[8]);
    if (!color || !fill || !borderColor) {
        return std::nullopt;
    }
    shape.color = *color;
    shape.fill = *fill;
    shape.borderColor = *borderColor;
    return shape;
}

double _smoothstep(double edge, double x) {
    if (edge <= 0) {
        return x > 0 ? 1 : 0;
    }
    const double t = std::clamp(x / edge, 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// For each pixel of one side of the picture, the distance of its centre from the nearer edge of
// the glow's area: the first `half` pixels lie at the start, the last `half` at the end, each one
// to one, and the middle pixel stands for the middle of the area, stretched over what is left.
std::vector<double> _edgeDistances(double length, int half) {
    std::vector<double> distances(static_cast<std::size_t>(2 * half + 1));
    for (int i = 0; i < half; ++i) {
        distances[static_cast<std::size_t>(i)] = i + 0.5;
        distances[static_cast<std::size_t>(2 * half - i)] = i + 0.5;
    }
    distances[static_cast<std::size_t>(half)] = length / 2;
    return distances;
}

// A transparent fill and border draw no card.
bool _drawsCard(const GlowShape &shape) {
    return shape.fill.alpha() > 0 || (shape.borderColor.alpha() > 0 && shape.borderWidth > 0);
}

// The card's edges lie this far inside the picture's.
double _cardReach(const GlowShape &shape) {
    return shape.glowRadius + shape.cornerRadius;
}

// How far the card's rounded corners reach along its sides, its border's inner corners included,
// within what the card's size allows; none when the card draws nothing.
double _cardCornerReach(const GlowShape &shape) {
    if (!_drawsCard(shape)) {
        return 0;
    }
    const double corner = std::min(std::max(shape.radius, shape.borderWidth),
                                   std::min(shape.width, shape.height) / 2 - _cardReach(shape));
    return std::max(0.0, corner);
}

// The card inside its glow: its rounded fill within the border, and the border's ring, as the
// view's rectangle draws them. The card's edges lie the glow's reach inside the picture's, where
// its corners are drawn one to one and its middle row and column stretch.
void _paintCard(QImage &image, const GlowShape &shape) {
    if (!_drawsCard(shape)) {
        return;
    }
    const double reach = _cardReach(shape);
    const QRectF card = QRectF(image.rect()).adjusted(reach, reach, -reach, -reach);
    if (card.isEmpty()) {
        return;
    }
    const double radius = std::min({shape.radius, card.width() / 2, card.height() / 2});
    const double border = std::min({shape.borderWidth, card.width() / 2, card.height() / 2});
    QPainterPath outer;
    outer.addRoundedRect(card, radius, radius);
    QPainterPath inner;
    const double innerRadius = std::max(0.0, radius - border);
    inner.addRoundedRect(card.adjusted(border, border, -border, -border), innerRadius, innerRadius);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(inner, shape.fill);
    painter.fillPath(outer.subtracted(inner), shape.borderColor);
}

// The picture: odd on each side, its middle row and column the part that stretches, its corners
// drawn one to one. A null image when `id` is malformed.
QImage _cardImage(const QString &id) {
    const std::optional<GlowShape> shape = _parse(id);
    if (!shape) {
        return {};
    }
    // The effect's fall-off: the glow rises over `ramp` pixels from each edge of its area, and
    // the product of the two sides' rises, spread, gives its strength.
    const double inverseSpread = 1 - shape->spread;
    const double ramp = inverseSpread * inverseSpread * shape->glowRadius + 2 * shape->cornerRadius;
    const double spreadStart = shape->spread / 2;
    const double spreadLength = 1 - shape->spread;
    // A vast spread over no glow gives no fall-off at all (infinity times zero): no picture.
    if (!std::isfinite(ramp)) {
        return {};
    }
    // Beyond `ramp` from both edges the glow is even, and beyond its rounded corners the card is,
    // so the picture needs no more than one pixel of them between its corners. Worked out before
    // any whole number: a name's values may be vast.
    const double cardCorner = _cardCornerReach(*shape);
    const double corner = std::ceil(cardCorner > 0 ? std::max(ramp, _cardReach(*shape) + cardCorner) : ramp);
    const double halfWidthPixels = std::min(corner, std::floor(shape->width / 2));
    const double halfHeightPixels = std::min(corner, std::floor(shape->height / 2));
    if (std::max(halfWidthPixels, halfHeightPixels) > kMaxCornerPixels) {
        return {};
    }
    const int halfWidth = static_cast<int>(halfWidthPixels);
    const int halfHeight = static_cast<int>(halfHeightPixels);
    // The rise is the product of one for each side: worked out once per column and per row.
    std::vector<double> across = _edgeDistances(shape->width, halfWidth);
    std::vector<double> down = _edgeDistances(shape->height, halfHeight);
    for (std::vector<double> *side : {&across, &down}) {
        for (double &distance : *side) {
            distance = _smoothstep(ramp, distance);
        }
    }

    QImage image(static_cast<int>(across.size()), static_cast<int>(down.size()), QImage::Format_ARGB32_Premultiplied);
    const double red = shape->color.redF() * shape->color.alphaF();
    const double green = shape->color.greenF() * shape->color.alphaF();
    const double blue = shape->color.blueF() * shape->color.alphaF();
    const double alpha = shape->color.alphaF();
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const double rise = across[static_cast<std::size_t>(x)] * down[static_cast<std::size_t>(y)];
            const double strength =
                spreadLength > 0 ? std::clamp((rise - spreadStart) / spreadLength, 0.0, 1.0) : (rise >= spreadStart ? 1 : 0);
            const double cover = strength * strength;
            line[x] = qRgba(_level(red * cover), _level(green * cover), _level(blue * cover), _level(alpha * cover));
        }
    }
    _paintCard(image, *shape);
    return image;
}

// The gradient's inputs, as the view writes them into the picture's id.
struct RadialShape {
    double width = 0;
    double height = 0;
    double centreX = 0;
    double centreY = 0;
    double radius = 0;
    bool round = false;
    QColor inner;
    double outerPosition = 0;
    QColor outer;
};

std::optional<RadialShape> _parseRadial(const QString &id) {
    const QStringList parts = id.split(QLatin1Char('/'));
    if (parts.size() != 9 || (parts[5] != QLatin1String("0") && parts[5] != QLatin1String("1"))) {
        return std::nullopt;
    }
    RadialShape shape;
    if (!_readNumbers(parts, {{0, &shape.width},
                              {1, &shape.height},
                              {2, &shape.centreX},
                              {3, &shape.centreY},
                              {4, &shape.radius},
                              {7, &shape.outerPosition}})) {
        return std::nullopt;
    }
    const std::optional<QColor> inner = _color(parts[6]);
    const std::optional<QColor> outer = _color(parts[8]);
    // The outer colour's distance from the centre divides every pixel's: it must be a length,
    // also where two tiny numbers multiply to nothing.
    if (!inner || !outer || shape.radius * shape.outerPosition <= 0 || shape.outerPosition > 1 ||
        std::max(shape.width, shape.height) > kMaxGradientSide || std::min(shape.width, shape.height) < 1) {
        return std::nullopt;
    }
    shape.round = parts[5] == QLatin1String("1");
    shape.inner = *inner;
    shape.outer = *outer;
    return shape;
}

// The gradient blends the two colours premultiplied, as a rectangle's gradient does: towards a
// transparent outer colour the inner one keeps its hue and only fades.
QImage _gradientImage(const QString &id) {
    const std::optional<RadialShape> shape = _parseRadial(id);
    if (!shape) {
        return {};
    }
    QImage image(static_cast<int>(std::lround(shape->width)), static_cast<int>(std::lround(shape->height)),
                 QImage::Format_ARGB32_Premultiplied);
    const auto premultiplied = [](const QColor &c) {
        return std::array<double, 4>{c.redF() * c.alphaF(), c.greenF() * c.alphaF(), c.blueF() * c.alphaF(), c.alphaF()};
    };
    const std::array<double, 4> inner = premultiplied(shape->inner);
    const std::array<double, 4> outer = premultiplied(shape->outer);
    const double halfWidth = image.width() / 2.0;
    const double halfHeight = image.height() / 2.0;
    const double reach = shape->radius * shape->outerPosition;
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        const double py = y + 0.5;
        for (int x = 0; x < image.width(); ++x) {
            const double px = x + 0.5;
            const double dx = px - shape->centreX;
            const double dy = py - shape->centreY;
            const double share = std::clamp(std::sqrt(dx * dx + dy * dy) / reach, 0.0, 1.0);
            // The ellipse's edge smoothed over a pixel, its distance measured along the shorter axis.
            const double ex = (px - halfWidth) / halfWidth;
            const double ey = (py - halfHeight) / halfHeight;
            const double cover =
                shape->round ? std::clamp((1 - std::sqrt(ex * ex + ey * ey)) * std::min(halfWidth, halfHeight) + 0.5, 0.0, 1.0)
                             : 1.0;
            const auto channel = [&](std::size_t i) { return _level((inner[i] + (outer[i] - inner[i]) * share) * cover); };
            line[x] = qRgba(channel(0), channel(1), channel(2), channel(3));
        }
    }
    return image;
}

} // namespace

QImage RadialGradientProvider::requestImage(const QString &id, QSize *size, const QSize &) {
    QImage image = _gradientImage(id);
    if (size != nullptr) {
        *size = image.size();
    }
    return image;
}

QImage CardGlowProvider::requestImage(const QString &id, QSize *size, const QSize &) {
    QImage image = _cardImage(id);
    if (size != nullptr) {
        *size = image.size();
    }
    return image;
}

} // namespace tarvo::ui
