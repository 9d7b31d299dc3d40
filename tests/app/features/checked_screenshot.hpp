#pragma once
// Saves the window's frame as "<shot>.png" in the build's "screenshots" folder (TARVO_SCREENSHOT_DIR)
// once it passes the lane's text checks (no text elided, cut, overflowing, overlapping, missing a
// glyph, drawn as rich text or standing out too little from what is behind it), and fails the test
// with what it found otherwise.

#include "screen_test_kit.hpp"
#include "screenshot_files.hpp"

#include <QDir>

#include <gtest/gtest.h>

namespace tarvo::testing {

inline QStringList textFaultsOf(ScreenWindow &window, const TextLayoutOptions &options = {}) {
    return checkScreenshotTexts(window.layers(), window.grab(), options).faults;
}

// `options` names the texts that may elide: those of a state made with over-long data on purpose.
inline void saveCheckedScreenshot(ScreenWindow &window, const QString &shot, const TextLayoutOptions &options = {}) {
    // Once laid out: a text may be measured against a width its layout has not settled yet.
    window.waitFor([&] { return window.waitForFrame() && textFaultsOf(window, options).isEmpty(); },
                   std::chrono::seconds(5));
    const QStringList faults = textFaultsOf(window, options);
    EXPECT_TRUE(faults.isEmpty()) << shot.toStdString() << ": " << faults.join(QStringLiteral("; ")).toStdString();
    const QDir folder(QStringLiteral(TARVO_SCREENSHOT_DIR));
    ASSERT_TRUE(QDir().mkpath(folder.path()));
    EXPECT_TRUE(window.grab().save(folder.filePath(shot + QStringLiteral(".png")))) << shot.toStdString();
}

} // namespace tarvo::testing
