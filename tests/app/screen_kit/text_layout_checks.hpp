#pragma once

#include <QQuickItem>
#include <QSet>
#include <QString>
#include <QStringList>

namespace tarvo::testing {

// What the text checks found in a window: faults (texts that elide without leave, overflow their
// box, are cut by a clipping parent or the window, overlap another text of the same layer, hold a
// glyph the item's font cannot draw, or are not plain text) and every text that elides.
struct TextLayoutReport {
    QStringList faults;
    QStringList elided;
};

struct TextLayoutOptions {
    // View keys (`objectName`) of texts that may elide: the states that hand a screen over-long
    // data of a server or a user (a node name, a device name) on purpose.
    QSet<QString> mayElide;
};

// Checks every visible text item below `root`. Texts of different top-level children of `root`
// (the window's layers: screen, pages, modal views, notices) may overlap. A text that a scrolling
// area cuts at an edge it can still scroll towards is the normal edge of a list and passes.
[[nodiscard]] TextLayoutReport checkTextLayout(QQuickItem *root, const TextLayoutOptions &options = {});

} // namespace tarvo::testing
