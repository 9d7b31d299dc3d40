#include "text_contrast_checks.hpp"

#include <QColor>
#include <QFont>
#include <QHash>

#include <algorithm>
#include <cmath>

namespace tarvo::testing {
namespace {

double channel(double value) {
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

double luminance(QColor colour) {
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

// Shown, opaque enough to be seen, and enabled; with the opacity that reaches the text.
bool shownAndEnabled(const QQuickItem *item, double &opacity) {
    opacity = 1.0;
    for (; item != nullptr; item = item->parentItem()) {
        if (!item->isVisible() || item->opacity() <= 0.0 || !item->isEnabled()) {
            return false;
        }
        opacity *= item->opacity();
    }
    return true;
}

// The text's drawn box in scene coordinates: its painted size placed by its alignment.
QRectF drawnBox(const QQuickItem *text) {
    const double w = text->width();
    const double h = text->height();
    const double pw = std::min(w, text->property("contentWidth").toDouble());
    const double ph = std::min(h, text->property("contentHeight").toDouble());
    const int horizontal = text->property("effectiveHorizontalAlignment").toInt();
    const int vertical = text->property("verticalAlignment").toInt();
    const double x = (horizontal & Qt::AlignHCenter) ? (w - pw) / 2 : (horizontal & Qt::AlignRight) ? w - pw : 0;
    const double y = (vertical & Qt::AlignVCenter) ? (h - ph) / 2 : (vertical & Qt::AlignBottom) ? h - ph : 0;
    return text->mapRectToScene(QRectF(x, y, pw, ph));
}

// The most common colour of the frame inside `box`, colours closer than 8 steps a channel counted
// as one.
QColor dominantColour(const QImage &frame, const QRect &box) {
    QHash<quint32, int> counts;
    QHash<quint32, QRgb> sample;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            const QRgb pixel = frame.pixel(x, y);
            const quint32 bucket = (qRed(pixel) >> 3) << 10 | (qGreen(pixel) >> 3) << 5 | (qBlue(pixel) >> 3);
            ++counts[bucket];
            sample.insert(bucket, pixel);
        }
    }
    quint32 best = 0;
    int bestCount = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > bestCount) {
            best = it.key();
            bestCount = it.value();
        }
    }
    return QColor(sample.value(best));
}

void collect(QQuickItem *item, const QImage &frame, QStringList &found) {
    double opacity = 1.0;
    if (!shownAndEnabled(item, opacity)) {
        return;
    }
    if (item->inherits("QQuickText") && !item->property("text").toString().trimmed().isEmpty()) {
        const QRect box = drawnBox(item).toAlignedRect() & frame.rect();
        if (!box.isEmpty()) {
            const QColor background = dominantColour(frame, box);
            const QColor colour = item->property("color").value<QColor>();
            const double alpha = colour.alphaF() * opacity;
            const QColor drawn = QColor::fromRgbF(colour.redF() * alpha + background.redF() * (1 - alpha),
                                                  colour.greenF() * alpha + background.greenF() * (1 - alpha),
                                                  colour.blueF() * alpha + background.blueF() * (1 - alpha));
            const QFont font = item->property("font").value<QFont>();
            const double pixels = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * 96.0 / 72.0;
            const bool large = pixels >= 24 || (font.bold() && pixels >= 18.66);
            const double needed = large ? 3.0 : 4.5;
            const double ratio = contrastRatio(drawn, background);
            if (ratio < needed) {
                found << QStringLiteral("\"%1\" (%2): %3:1 on %4, needs %5:1")
                             .arg(item->property("text").toString().left(60),
                                  item->objectName().isEmpty() ? QString::fromLatin1(item->metaObject()->className())
                                                               : item->objectName(),
                                  QString::number(ratio, 'f', 2), background.name(), QString::number(needed));
            }
        }
    }
    for (QQuickItem *child : item->childItems()) {
        collect(child, frame, found);
    }
}

} // namespace

double contrastRatio(QColor a, QColor b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QStringList lowContrastTexts(QQuickItem *root, const QImage &frame) {
    QStringList found;
    if (root != nullptr) {
        collect(root, frame, found);
    }
    return found;
}

} // namespace tarvo::testing
