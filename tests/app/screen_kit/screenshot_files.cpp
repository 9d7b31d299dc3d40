#include "screenshot_files.hpp"

#include <QPainter>

#include <algorithm>
#include <cstdio>

namespace tarvo::testing {

bool saveCheckedScreenshot(ScreenWindow &window, bool shown, const QString &file, std::vector<QImage> &sheet,
                           const TextLayoutOptions &options, QStringList faults) {
    const QImage image = window.grab();
    if (!shown || !image.save(file)) {
        std::fprintf(stderr, "cannot draw or save %s\n", qPrintable(file));
        return false;
    }
    sheet.push_back(image);
    const auto report =
        checkTextLayout(qvariant_cast<QQuickItem *>(window.view().rootObject()->property("contentItem")), options);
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
