/*
 * Turns a window into a checked picture on disk. One grab of the window serves the saved file, the
 * contrast check and the sheet, so all three see the same pixels. Layout faults, contrast faults
 * and the caller's own end in one list, which must be empty for the screenshot to pass.
 */
#include "screenshot_files.hpp"

#include <QPainter>

#include <algorithm>
#include <cstdio>

namespace tarvo::testing {

TextLayoutReport checkScreenshotTexts(QQuickItem *layers, const QImage &frame, const TextLayoutOptions &options) {
    TextLayoutReport report = checkTextLayout(layers, options);
    for (const QString &low : lowContrastTexts(layers, frame)) {
        report.faults << QStringLiteral("low contrast: ") + low;
    }
    return report;
}

bool saveCheckedScreenshot(ScreenWindow &window, bool shown, const QString &file, std::vector<QImage> &sheet,
                           const TextLayoutOptions &options, QStringList faults) {
    const QImage image = window.grab();
    if (!shown || !image.save(file)) {
        std::fprintf(stderr, "cannot draw or save %s\n", qPrintable(file));
        return false;
    }
    // Added before the checks run, so a frame with faults still reaches the sheet.
    sheet.push_back(image);
    const auto report = checkScreenshotTexts(window.layers(), image, options);
    faults << report.faults;
    for (const QString &fault : faults) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(file), qPrintable(fault));
    }
    for (const QString &elided : report.elided) {
        std::printf("%s: elides %s\n", qPrintable(file), qPrintable(elided));
    }
    std::printf("screenshot: %s\n", qPrintable(file));
    return faults.isEmpty();
}

QImage sideBySide(const std::vector<QImage> &images) {
    int width = 0;
    int height = 0;
    for (const QImage &image : images) {
        width += image.width() + 8;
        height = std::max(height, image.height());
    }
    // The loop counts a gap after the last image too, so 8 comes off: widths 100 and 50 give 166 -
    // 8 = 158. Without images the lower bound of 1 still gives the painter a valid image.
    QImage sheet(std::max(width - 8, 1), std::max(height, 1), QImage::Format_RGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    int x = 0;
    for (const QImage &image : images) {
        painter.drawImage(x, 0, image);
        x += image.width() + 8;
    }
    return sheet;
}

} // namespace tarvo::testing
