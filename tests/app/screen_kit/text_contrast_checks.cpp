#include "text_contrast_checks.hpp"

#include <QColor>
#include <QFont>
#include <QHash>
#include <QJSValue>
#include <QQmlListReference>

#include <algorithm>
#include <cmath>
#include <vector>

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

// `box` less what the text's clipping ancestors hide.
QRectF unclipped(const QQuickItem *text, QRectF box) {
    for (const QQuickItem *parent = text->parentItem(); parent != nullptr && !box.isEmpty();
         parent = parent->parentItem()) {
        if (parent->clip()) {
            box &= parent->mapRectToScene(QRectF(0, 0, parent->width(), parent->height()));
        }
    }
    return box;
}

// The children in the order they are painted: by z, then as listed. Those below zero are painted
// before the item itself (a label's own background), the others after it.
QList<QQuickItem *> paintOrder(const QQuickItem *item) {
    QList<QQuickItem *> children = item->childItems();
    std::stable_sort(children.begin(), children.end(),
                     [](const QQuickItem *a, const QQuickItem *b) { return a->z() < b->z(); });
    return children;
}

// How opaque a rectangle's fill is at its most opaque: its colour, or its gradient's most opaque stop
// (a preset gradient is opaque).
double fillAlpha(const QQuickItem *rectangle) {
    const QJSValue gradient = rectangle->property("gradient").value<QJSValue>();
    if (gradient.isNumber()) {
        return 1.0;
    }
    if (QObject *object = gradient.toQObject()) {
        QQmlListReference stops(object, "stops");
        double alpha = 0.0;
        for (qsizetype i = 0; i < stops.count(); ++i) {
            alpha = std::max<double>(alpha, stops.at(i)->property("color").value<QColor>().alphaF());
        }
        return alpha;
    }
    return rectangle->property("color").value<QColor>().alphaF();
}

// The opacity `cover` is drawn with over `text`: that of the items above it up to the first that also
// holds the text, whose opacity both share.
double opacityOver(const QQuickItem *cover, const QQuickItem *text) {
    double opacity = 1.0;
    for (; cover != nullptr && !cover->isAncestorOf(text); cover = cover->parentItem()) {
        opacity *= cover->opacity();
    }
    return opacity;
}

struct Painted {
    QQuickItem *item = nullptr;
    bool text = false; // a text, or a rectangle that may paint over the texts before it
    QRectF box;        // in scene coordinates, less what clipping parents hide
};

// The shown texts and rectangles below `item`, in the order they are painted.
void collect(QQuickItem *item, std::vector<Painted> &painted) {
    if (!item->isVisible() || item->opacity() <= 0.0) {
        return;
    }
    const QList<QQuickItem *> children = paintOrder(item);
    auto child = children.begin();
    for (; child != children.end() && (*child)->z() < 0; ++child) {
        collect(*child, painted);
    }
    if (item->inherits("QQuickText") && !item->property("text").toString().trimmed().isEmpty()) {
        painted.push_back({item, true, unclipped(item, drawnBox(item))});
    } else if (item->inherits("QQuickRectangle")) {
        painted.push_back({item, false, unclipped(item, item->mapRectToScene(QRectF(0, 0, item->width(), item->height())))});
    }
    for (; child != children.end(); ++child) {
        collect(*child, painted);
    }
}

// Whether `later`, painted after `text`, hides it: a rectangle drawn at least half opaque over at
// least half of the text, and so over its middle (a page's background, a modal backdrop, a notice's
// card, a list's edge fade; not a frame drawn by its border, a faint press tint or a small badge).
bool hides(const Painted &later, const Painted &text) {
    if (later.text) {
        return false;
    }
    const QRectF overlap = later.box & text.box;
    return overlap.width() * overlap.height() >= text.box.width() * text.box.height() / 2 &&
           fillAlpha(later.item) * opacityOver(later.item, text.item) >= 0.5;
}

// Adds `text` to `found` when it stands out too little from the frame under `box`.
void check(const QQuickItem *text, const QRect &box, const QImage &frame, QStringList &found) {
    double opacity = 1.0;
    if (!shownAndEnabled(text, opacity)) {
        return;
    }
    const QColor background = dominantColour(frame, box);
    const QColor colour = text->property("color").value<QColor>();
    const auto alpha = static_cast<float>(colour.alphaF() * opacity);
    const QColor drawn = QColor::fromRgbF(colour.redF() * alpha + background.redF() * (1 - alpha),
                                          colour.greenF() * alpha + background.greenF() * (1 - alpha),
                                          colour.blueF() * alpha + background.blueF() * (1 - alpha));
    const QFont font = text->property("font").value<QFont>();
    const double pixels = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * 96.0 / 72.0;
    const bool large = pixels >= 24 || (font.bold() && pixels >= 18.66);
    const double needed = large ? 3.0 : 4.5;
    const double ratio = contrastRatio(drawn, background);
    if (ratio < needed) {
        found << QStringLiteral("\"%1\" (%2): %3:1 on %4, needs %5:1")
                     .arg(text->property("text").toString().left(60),
                          text->objectName().isEmpty() ? QString::fromLatin1(text->metaObject()->className())
                                                       : text->objectName(),
                          QString::number(ratio, 'f', 2), background.name(), QString::number(needed));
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
    if (root == nullptr) {
        return found;
    }
    std::vector<Painted> painted;
    for (QQuickItem *child : paintOrder(root)) {
        collect(child, painted);
    }
    // A text is read where nothing painted after it covers most of it: the screen under a pushed
    // page or a modal backdrop, or a chip under a list's edge fade, is not what the user reads.
    for (auto text = painted.begin(); text != painted.end(); ++text) {
        const QRect box = text->box.toAlignedRect() & frame.rect();
        if (!text->text || box.isEmpty()) {
            continue;
        }
        const bool covered =
            std::any_of(text + 1, painted.end(), [&](const Painted &later) { return hides(later, *text); });
        if (!covered) {
            check(text->item, box, frame, found);
        }
    }
    return found;
}

} // namespace tarvo::testing
