#include "text_layout_checks.hpp"

#include <QGlyphRun>
#include <QQuickWindow>
#include <QTextLayout>

#include <vector>

namespace tarvo::testing {
namespace {

struct ShownText {
    QQuickItem *item;
    QRectF rect; // the drawn text in scene coordinates
    int layer;
};

bool effectivelyVisible(const QQuickItem *item) {
    for (; item != nullptr; item = item->parentItem()) {
        if (!item->isVisible() || item->opacity() <= 0.0) {
            return false;
        }
    }
    return true;
}

QString describe(const QQuickItem *item) {
    const QString text = item->property("text").toString();
    return QStringLiteral("\"%1\" (%2)")
        .arg(text.left(60), item->objectName().isEmpty() ? QString::fromLatin1(item->metaObject()->className())
                                                        : item->objectName());
}

// Glyph index 0 is the font's "missing" glyph: the text laid out again with the item's font (and
// Qt's fallback fonts) still cannot draw a character.
bool hasMissingGlyph(const QString &text, const QFont &font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    while (layout.createLine().isValid()) {
    }
    layout.endLayout();
    for (const QGlyphRun &run : layout.glyphRuns()) {
        for (const quint32 glyph : run.glyphIndexes()) {
            if (glyph == 0) {
                return true;
            }
        }
    }
    return false;
}

void collect(QQuickItem *item, int layer, std::vector<ShownText> &texts) {
    if (!effectivelyVisible(item)) {
        return;
    }
    if (item->inherits("QQuickText") && !item->property("text").toString().trimmed().isEmpty()) {
        const QRectF painted(0, 0, item->property("paintedWidth").toDouble(),
                             item->property("paintedHeight").toDouble());
        QRectF drawn = item->mapRectToScene(painted);
        // Only what lies inside every clipping ancestor (a scrolled list) is on screen.
        for (const QQuickItem *parent = item->parentItem(); parent != nullptr; parent = parent->parentItem()) {
            if (parent->clip()) {
                drawn &= parent->mapRectToScene(QRectF(0, 0, parent->width(), parent->height()));
            }
        }
        if (!drawn.isEmpty()) {
            texts.push_back({item, drawn, layer});
        }
    }
    for (QQuickItem *child : item->childItems()) {
        collect(child, layer, texts);
    }
}

} // namespace

TextLayoutReport checkTextLayout(QQuickItem *root) {
    std::vector<ShownText> texts;
    const auto layers = root->childItems();
    for (int layer = 0; layer < layers.size(); ++layer) {
        collect(layers[layer], layer, texts);
    }
    TextLayoutReport report;
    for (const ShownText &shown : texts) {
        QQuickItem *item = shown.item;
        if (item->property("textFormat").toInt() != 0 /* Text.PlainText */) {
            report.faults << QStringLiteral("not plain text: ") + describe(item);
        }
        if (item->property("truncated").toBool()) {
            report.elided << describe(item);
        } else {
            const double width = item->width();
            const double height = item->height();
            if (item->property("paintedWidth").toDouble() > width + 0.5 ||
                item->property("paintedHeight").toDouble() > height + 0.5) {
                report.faults << QStringLiteral("overflows its box: ") + describe(item);
            }
        }
        if (hasMissingGlyph(item->property("text").toString(), item->property("font").value<QFont>())) {
            report.faults << QStringLiteral("missing glyph: ") + describe(item);
        }
        const QRectF window(QPointF(0, 0), item->window()->size());
        if (!window.contains(shown.rect.adjusted(0.5, 0.5, -0.5, -0.5))) {
            report.faults << QStringLiteral("outside the window: ") + describe(item);
        }
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
        for (std::size_t j = i + 1; j < texts.size(); ++j) {
            if (texts[i].layer == texts[j].layer &&
                texts[i].rect.adjusted(0.5, 0.5, -0.5, -0.5).intersects(texts[j].rect)) {
                report.faults << QStringLiteral("overlap: ") + describe(texts[i].item) + QStringLiteral(" and ") +
                                     describe(texts[j].item);
            }
        }
    }
    return report;
}

} // namespace tarvo::testing
