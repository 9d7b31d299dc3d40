#pragma once

#include <QQuickItem>
#include <QString>
#include <QStringList>

namespace tarvo::testing {

// What the text checks found in a window: faults (texts that overflow their box, overlap another
// text of the same layer, hold a glyph the item's font cannot draw, or are not plain text) and the
// texts that elide, which are allowed and listed.
struct TextLayoutReport {
    QStringList faults;
    QStringList elided;
};

// Checks every visible text item below `root`. Texts of different top-level children of `root`
// (the window's layers: screen, pages, modal views, notices) may overlap.
[[nodiscard]] TextLayoutReport checkTextLayout(QQuickItem *root);

} // namespace tarvo::testing
