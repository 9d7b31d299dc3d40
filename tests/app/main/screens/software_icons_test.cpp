// The icons of the screens and the shared views as a machine without a usable graphics driver
// draws them: Qt Quick's software renderer, which draws no shader effects. The program runs with
// QT_QUICK_BACKEND=software (the renderer is chosen once per process).

#include "screen_test_kit.hpp"

#include <QColor>
#include <QFile>
#include <QQuickItem>
#include <QSGRendererInterface>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace tarvo::app {
namespace {

constexpr const char *kIcons = R"(import QtQuick
import Tarvo.Ui
import Tarvo.Screens
Rectangle {
    width: 360; height: 280
    color: "#0A1430"
    Column {
        x: 8; y: 8
        spacing: 8
        AppIcon { objectName: "screen-icon"; name: "house"; color: "#83D7FF" }
        AppIcon { objectName: "translucent-screen-icon"; name: "power"; size: 67; color: Qt.rgba(1, 0.5, 0.5, 0.94) }
        ActionButton {
            objectName: "action-button"
            kind: "text"
            text: ""
            tone: "#FF8FB1"
            iconPath: "tarvo/app/icons/screens/refresh.svg"
        }
        PageBackButton {}
        TrialOfferBanner { width: 300; offerText: ""; detailText: "" }
    }
}
)";

// How many pixels of `image` are `color`, but for anti-aliasing and smoothing.
int pixelsOf(const QImage &image, QColor color) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - color.red()) <= 24 && std::abs(pixel.green() - color.green()) <= 24 &&
                std::abs(pixel.blue() - color.blue()) <= 24) {
                ++count;
            }
        }
    }
    return count;
}

TEST(SoftwareIconsTest, EveryIconIsDrawnInItsColour) {
    QTemporaryDir folder;
    QFile view(folder.filePath(QStringLiteral("Icons.qml")));
    ASSERT_TRUE(view.open(QIODevice::WriteOnly) && view.write(kIcons) > 0);
    view.close();

    testing::ScreenServices services;
    testing::ScreenWindow window{services, {400, 320}};
    ASSERT_TRUE(window.show(QUrl::fromLocalFile(view.fileName()), {}));
    ASSERT_EQ(window.view().rendererInterface()->graphicsApi(), QSGRendererInterface::Software)
        << "run with QT_QUICK_BACKEND=software";
    const QImage frame = window.grab();

    struct Case {
        const char *key;
        QColor color; // as drawn over the glyph's white
    };
    const Case cases[] = {
        {"screen-icon", QColor(0x83, 0xD7, 0xFF)},
        {"translucent-screen-icon", QColor(255, 135, 135)}, // a translucent colour still covers the glyph
        {"action-button", QColor(0xFF, 0x8F, 0xB1)},
        {"secondary-page-back-button", QColor(0xF2, 0xF6, 0xFF)},
        {"trial-offer-gift", QColor(0x8E, 0xE6, 0xB0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        const QRect area = window.rectOf(QString::fromLatin1(c.key)).toRect();
        ASSERT_FALSE(area.isEmpty());
        // More than a stray edge: the glyph's strokes in its colour.
        EXPECT_GE(pixelsOf(frame.copy(area), c.color), 12);
    }
}

} // namespace
} // namespace tarvo::app
