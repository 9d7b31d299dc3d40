#pragma once
// What the screenshot programs share: each frame saved and given the text checks, and the sheet of
// one state's languages side by side.

#include "screen_test_kit.hpp"
#include "text_contrast_checks.hpp"
#include "text_layout_checks.hpp"

#include <QImage>
#include <QString>

#include <vector>

namespace tarvo::testing {

// The lane's text checks on `frame`, the grabbed frame of the window whose layers are the children
// of `layers`: what the layout checks find, and each text that stands out too little from what is
// drawn behind it ("low contrast: ...").
[[nodiscard]] TextLayoutReport checkScreenshotTexts(QQuickItem *layers, const QImage &frame,
                                                    const TextLayoutOptions &options = {});

// Saves the window's frame as `file` (when `shown`), runs the text checks on it, prints the texts
// that elide and adds the frame to `sheet`. False when the view was not shown, the frame cannot be
// saved or a check found a fault (each printed, with `faults` of the caller's own).
bool saveCheckedScreenshot(ScreenWindow &window, bool shown, const QString &file, std::vector<QImage> &sheet,
                           const TextLayoutOptions &options = {}, QStringList faults = {});

// The images side by side, 8 pixels apart, on white.
[[nodiscard]] QImage sideBySide(const std::vector<QImage> &images);

} // namespace tarvo::testing
