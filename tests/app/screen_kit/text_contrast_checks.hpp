#pragma once

#include <QImage>
#include <QQuickItem>
#include <QStringList>

namespace tarvo::testing {

// The shown texts below `root` whose colour stands out too little from what they are drawn on: a
// contrast ratio (relative luminance, as the accessibility guidelines define it) under 4.5, or
// under 3 for large text (24 px, or 18.66 px bold). What a text is drawn on is read from `frame`,
// the window's grabbed frame: the most common colour under the text's drawn box, so gradients,
// translucent fills and images count as they look. Disabled texts are left out, as the guidelines
// leave them out, and so is what no one sees: a text wholly hidden by a clipping parent, or one at
// least half under a rectangle painted after it and drawn at least half opaque (a page pushed over the
// screen, a modal backdrop, a notice, a list's edge fade). Each entry names the text, its key and the
// ratio found.
[[nodiscard]] QStringList lowContrastTexts(QQuickItem *root, const QImage &frame);

// The contrast ratio of two opaque colours, from 1 to 21.
[[nodiscard]] double contrastRatio(QColor a, QColor b);

} // namespace tarvo::testing
