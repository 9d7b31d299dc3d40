/*
 * Walks a QML item tree, works out where each text is really drawn, and reports the ones that a
 * user could not read in full. The recursive collect step goes first: it narrows a text's
 * rectangle by its clipping ancestors, records cuts as faults on the way, and adds what is left to
 * one shared list together with its layer. checkTextLayout then goes over that list twice, once
 * for each text alone and once for pairs that overlap. Item values are read by property name,
 * which needs none of Qt Quick's private headers. Differences of up to half a pixel are tolerated,
 * as rounding can cause them.
 */
#include "text_layout_checks.hpp"

#include <QGlyphRun>
#include <QQuickWindow>
#include <QTextLayout>

#include <vector>

namespace tarvo::testing {
namespace {

struct ShownText {
    // Borrowed from the scene, so the list is usable only while the scene stays alive and
    // unchanged.
    QQuickItem *item;
    QRectF rect; // the drawn text in scene coordinates
    // Index of the top-level child of the root that holds the text; overlaps are compared only
    // within one index.
    int layer;
};

// An item's opacity() is its own value and leaves out its ancestors, so the whole parent chain is
// walked: a text of opacity 1 inside a page of opacity 0 is not visible.
bool effectivelyVisible(const QQuickItem *item) {
    for (; item != nullptr; item = item->parentItem()) {
        if (!item->isVisible() || item->opacity() <= 0.0) {
            return false;
        }
    }
    return true;
}

QString keyOf(const QQuickItem *item) {
    return item->objectName().isEmpty() ? QString::fromLatin1(item->metaObject()->className()) : item->objectName();
}

QString describe(const QQuickItem *item) {
    // Both values go into a single arg() call, so a "%2" inside the shown text is not taken for a
    // placeholder.
    return QStringLiteral("\"%1\" (%2)").arg(item->property("text").toString().left(60), keyOf(item));
}

// Glyph index 0 is the font's "missing" glyph: the text laid out again with the item's font (and
// Qt's fallback fonts) still cannot draw a character.
bool hasMissingGlyph(const QString &text, const QFont &font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    // Each createLine() lays out the next stretch of text and returns an invalid line once none is
    // left. Without lines the layout has no glyph runs, and the check below would find nothing.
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

// The drawn text in the item's own coordinates: its painted size placed inside the padded box as
// its alignment places it.
QRectF paintedRect(const QQuickItem *item) {
    const double left = item->property("leftPadding").toDouble();
    const double top = item->property("topPadding").toDouble();
    const double boxWidth = item->width() - left - item->property("rightPadding").toDouble();
    const double boxHeight = item->height() - top - item->property("bottomPadding").toDouble();
    const double width = item->property("paintedWidth").toDouble();
    const double height = item->property("paintedHeight").toDouble();
    // The effective alignment takes mirroring into account, so a mirrored layout is measured on
    // the side where it is drawn. If none of the tested bits is set, the text stays at the left or
    // top padding.
    const int horizontal = item->property("effectiveHorizontalAlignment").toInt();
    const int vertical = item->property("verticalAlignment").toInt();
    double x = left;
    if ((horizontal & Qt::AlignHCenter) != 0) {
        // With a box 400 wide and text 30 wide, x moves by 185. Text wider than its box gets a
        // negative offset: 120 in a box of 100 starts at -10 and sticks out on both sides.
        x += (boxWidth - width) / 2;
    } else if ((horizontal & Qt::AlignRight) != 0) {
        x += boxWidth - width;
    }
    double y = top;
    if ((vertical & Qt::AlignVCenter) != 0) {
        y += (boxHeight - height) / 2;
    } else if ((vertical & Qt::AlignBottom) != 0) {
        y += boxHeight - height;
    }
    return {x, y, width, height};
}

// A scrolling area that can still move its content by more than half a pixel in the direction
// that shows what lies beyond `side` of it.
bool canScrollTowards(const QQuickItem *flickable, Qt::Edge side) {
    const auto number = [flickable](const char *name) { return flickable->property(name).toDouble(); };
    switch (side) {
    case Qt::TopEdge:
        return number("contentY") > number("originY") - number("topMargin") + 0.5;
    case Qt::BottomEdge:
        // The lower end of the view is compared with the lower end of the content, margin
        // included. originY counts because the content of a view need not start at 0.
        return number("contentY") + number("height") <
               number("originY") + number("contentHeight") + number("bottomMargin") - 0.5;
    case Qt::LeftEdge:
        return number("contentX") > number("originX") - number("leftMargin") + 0.5;
    case Qt::RightEdge:
        return number("contentX") + number("width") <
               number("originX") + number("contentWidth") + number("rightMargin") - 0.5;
    }
    return false;
}

// The sides at which `shown` sticks out of `frame` by more than half a pixel.
std::vector<Qt::Edge> cutSides(const QRectF &shown, const QRectF &frame) {
    std::vector<Qt::Edge> sides;
    if (shown.top() < frame.top() - 0.5) {
        sides.push_back(Qt::TopEdge);
    }
    if (shown.bottom() > frame.bottom() + 0.5) {
        sides.push_back(Qt::BottomEdge);
    }
    if (shown.left() < frame.left() - 0.5) {
        sides.push_back(Qt::LeftEdge);
    }
    if (shown.right() > frame.right() + 0.5) {
        sides.push_back(Qt::RightEdge);
    }
    return sides;
}

void collect(QQuickItem *item, int layer, std::vector<ShownText> &texts, QStringList &faults) {
    // Leaves the whole subtree out, since nothing below a hidden or fully transparent item can be
    // seen.
    if (!effectivelyVisible(item)) {
        return;
    }
    if (item->inherits("QQuickText") && !item->property("text").toString().trimmed().isEmpty()) {
        // For a rotated item this is the upright bounding rectangle in the scene, not the exact
        // outline.
        QRectF shown = item->mapRectToScene(paintedRect(item));
        // Only what lies inside every clipping ancestor is on screen. A text that one of them cuts
        // is a fault, unless a scrolling area between the two can still bring the cut part in.
        for (const QQuickItem *parent = item->parentItem(); parent != nullptr && !shown.isEmpty();
             parent = parent->parentItem()) {
            if (!parent->clip()) {
                continue;
            }
            const QRectF frame = parent->mapRectToScene(QRectF(0, 0, parent->width(), parent->height()));
            // A text wholly outside a clipping ancestor, such as a list row scrolled out of view,
            // is not shown and is no fault by itself. It is dropped and takes no part in the later
            // checks.
            if (!frame.intersects(shown)) {
                shown = QRectF();
                break;
            }
            for (const Qt::Edge side : cutSides(shown, frame)) {
                bool scrolls = false;
                // The walk ends after the clipping parent itself, so a Flickable that clips its
                // own content counts as well as one nested further in.
                for (const QQuickItem *between = item->parentItem(); between != parent->parentItem() && !scrolls;
                     between = between->parentItem()) {
                    scrolls = between->inherits("QQuickFlickable") && canScrollTowards(between, side);
                }
                if (!scrolls) {
                    faults << QStringLiteral("cut by %1: ").arg(keyOf(parent)) + describe(item);
                    // One fault for each clipping parent is enough, even when it cuts several
                    // sides.
                    break;
                }
            }
            // The next ancestor out is judged on what this one left visible, so a part already
            // hidden is not reported again.
            shown &= frame;
        }
        if (!shown.isEmpty()) {
            texts.push_back({item, shown, layer});
        }
    }
    for (QQuickItem *child : item->childItems()) {
        collect(child, layer, texts, faults);
    }
}

} // namespace

TextLayoutReport checkTextLayout(QQuickItem *root, const TextLayoutOptions &options) {
    std::vector<ShownText> texts;
    TextLayoutReport report;
    const auto layers = root->childItems();
    for (int layer = 0; layer < layers.size(); ++layer) {
        collect(layers[layer], layer, texts, report.faults);
    }
    for (const ShownText &shown : texts) {
        QQuickItem *item = shown.item;
        // Qt's default format is AutoText, which may read the string as markup, so a text passes
        // only if it sets PlainText itself.
        if (item->property("textFormat").toInt() != 0 /* Text.PlainText */) {
            report.faults << QStringLiteral("not plain text: ") + describe(item);
        }
        // An elided text is listed even when it may elide. It skips the overflow check, because
        // eliding is how it was made to fit.
        if (item->property("truncated").toBool()) {
            report.elided << describe(item);
            if (!options.mayElide.contains(item->objectName())) {
                report.faults << QStringLiteral("elided: ") + describe(item);
            }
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
        // Needs a root that is shown in a window, as the item's window is dereferenced here.
        const QRectF window(QPointF(0, 0), item->window()->size());
        // Shrinking the text gives the tolerance: in a window 300 wide, a text ending at 300.4
        // counts as 299.9 and passes, while one ending at 300.6 counts as 300.1 and is a fault.
        if (!window.contains(shown.rect.adjusted(0.5, 0.5, -0.5, -0.5))) {
            report.faults << QStringLiteral("outside the window: ") + describe(item);
        }
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
        for (std::size_t j = i + 1; j < texts.size(); ++j) {
            // Starting j after i compares each pair once. Only the first rectangle is shrunk, so
            // texts that share half a pixel or less still pass.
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
