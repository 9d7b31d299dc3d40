// The icons, glows and fades of the screens and the shared views as a machine without a usable
// graphics driver draws them: Qt Quick's software renderer, which draws no shader effects. The program runs with
// QT_QUICK_BACKEND=software (the renderer is chosen once per process).

#include "screen_test_kit.hpp"

#include <QColor>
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

// The window's background glow and the brand mark on the home's ground.
constexpr const char *kGlows = R"(import QtQuick
import Tarvo.Ui
import Tarvo.Screens
Rectangle {
    width: 360; height: 200
    color: "#0A1430"
    GlowOrb { objectName: "orb"; x: 8; y: 8; glowColor: "#3F6BFF"; diameter: 160 }
    BrandMark { objectName: "brand-mark"; x: 220; y: 40 }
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
    const QUrl view = testing::writeViewFile(folder, QStringLiteral("Icons.qml"), kIcons);
    ASSERT_FALSE(view.isEmpty());

    testing::ScreenServices services;
    testing::ScreenWindow window{services, {400, 320}};
    ASSERT_TRUE(window.show(view, {}));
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

TEST(SoftwareIconsTest, TheGlowsAndTheBrandIconAreDrawn) {
    QTemporaryDir folder;
    const QUrl view = testing::writeViewFile(folder, QStringLiteral("Glows.qml"), kGlows);
    ASSERT_FALSE(view.isEmpty());

    testing::ScreenServices services;
    testing::ScreenWindow window{services, {360, 200}};
    ASSERT_TRUE(window.show(view, {}));
    ASSERT_EQ(window.view().rendererInterface()->graphicsApi(), QSGRendererInterface::Software)
        << "run with QT_QUICK_BACKEND=software";
    const QImage frame = window.grab();
    const QColor ground(0x0A, 0x14, 0x30);
    const auto at = [&](QPointF p) { return frame.pixelColor((p * frame.devicePixelRatio()).toPoint()); };

    // The orb: its colour at 28 % over the ground in the middle, fading to the bare ground at its rim.
    const QColor middle = at({88, 88});
    EXPECT_NEAR(middle.blue(), 0.28 * 255 + 0.72 * ground.blue(), 6);
    EXPECT_NEAR(middle.red(), 0.28 * 0x3F + 0.72 * ground.red(), 6);
    EXPECT_EQ(at({9, 9}), ground);

    // The brand mark: the icon's glow around it.
    const QRectF mark = window.rectOf(QStringLiteral("brand-mark"));
    const QRectF icon(mark.x(), mark.center().y() - 15, 30, 30);
    EXPECT_GT(at({icon.left() - 3, icon.center().y()}).blue(), ground.blue() + 20) << "the glow left of the icon";
    EXPECT_GT(at({icon.center().x(), icon.top() - 3}).blue(), ground.blue() + 20) << "the glow above the icon";
    // The icon itself, its light blue inside and the dark ground at its cut corner.
    EXPECT_GT(at({icon.left() + 4, icon.center().y()}).green(), 110);
    EXPECT_LT(at(icon.topLeft() + QPointF(0.5, 0.5)).green(), 90);
}

} // namespace
} // namespace tarvo::app
