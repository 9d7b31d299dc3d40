// The cards' glow drawn from a shared picture, against the glow effect it stands for.

#include "screen_test_kit.hpp"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace tarvo::app {
namespace {

// The same glow twice on an opaque ground, each in a square margin that holds all of it: the
// effect's on the left, the card's on the right.
constexpr const char *kScene = R"(import QtQuick
import Tarvo.Screens
import Qt5Compat.GraphicalEffects

Row {
    id: scene

    required property size box
    required property real glowRadius
    required property real spread
    required property real cornerRadius
    required property color glowColor

    Rectangle {
        objectName: "effect-glow-ground"
        width: Math.ceil(scene.box.width) + 160
        height: Math.ceil(scene.box.height) + 160
        color: "#203050"

        RectangularGlow {
            x: 80
            y: 80
            width: scene.box.width
            height: scene.box.height
            glowRadius: scene.glowRadius
            spread: scene.spread
            cornerRadius: scene.cornerRadius
            color: scene.glowColor
        }
    }
    Rectangle {
        objectName: "card-glow-ground"
        width: Math.ceil(scene.box.width) + 160
        height: Math.ceil(scene.box.height) + 160
        color: "#203050"

        CardGlow {
            x: 80
            y: 80
            width: scene.box.width
            height: scene.box.height
            glowRadius: scene.glowRadius
            spread: scene.spread
            cornerRadius: scene.cornerRadius
            color: scene.glowColor
        }
    }
}
)";

// Each case loads the scene anew, grabs one frame and cuts both grounds out of it. The two glows
// get the same inputs on the same opaque colour, so a difference between the cut-outs comes from
// how the glow is drawn.
TEST(CardGlowTest, DrawsThePixelsOfTheGlowEffectOfTheSameInputs) {
    struct Case {
        const char *name;
        // Fractional, so that a card may end between pixels. The scene rounds only the ground up:
        // a width of 205.5 gives a ground of 206 + 160 = 366, which keeps the second ground
        // starting on a whole pixel.
        QSizeF box;
        // The scene leaves 80 units on each side of the box, and a glow reaching further would run
        // into the neighbouring ground.
        double glowRadius;
        double spread;
        double cornerRadius;
        // Written as #AARRGGBB: "#40000000" is black at alpha 64 of 255, about a quarter opaque.
        const char *color;
    };
    const Case cases[] = {
        {"a node card", {206, 78}, 10, 0.1, 30, "#40000000"},
        {"a card half a pixel wider", {205.5, 78}, 10, 0.1, 30, "#40000000"},
        {"a large card", {430, 170}, 10, 0.1, 30, "#40000000"},
        {"a card too small for its corner, the sides' glows meeting", {30, 24}, 10, 0.1, 30, "#40000000"},
        {"a coloured glow without spread", {120, 90}, 20, 0, 25, "#8083D7FF"},
        {"a bright glow with a wide spread", {140, 100}, 16, 0.6, 20, "#C0FFFFFF"},
    };
    // Declared before the window and so destroyed after it: the scene file exists for as long as
    // the window may load it.
    QTemporaryDir folder;
    QFile file(folder.filePath(QStringLiteral("GlowScene.qml")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(kScene);
    // Closing flushes the buffered text to disk, which must happen before the scene is loaded by
    // its URL.
    file.close();
    testing::ScreenServices services;
    // Must hold both grounds of the largest case: 2 * (430 + 160) = 1180 wide and 170 + 160 = 330
    // high. QImage::copy fills whatever lies outside the frame with zeros, which would compare as
    // equal.
    testing::ScreenWindow window(services, {1300, 500});
    for (const Case &c : cases) {
        ASSERT_TRUE(window.show(QUrl::fromLocalFile(file.fileName()),
                                {{QStringLiteral("box"), c.box},
                                 {QStringLiteral("glowRadius"), c.glowRadius},
                                 {QStringLiteral("spread"), c.spread},
                                 {QStringLiteral("cornerRadius"), c.cornerRadius},
                                 {QStringLiteral("glowColor"), QColor(QString::fromLatin1(c.color))}}))
            << c.name;
        window.waitForFrame();
        window.waitForFrame();
        const QImage frame = window.grab().convertToFormat(QImage::Format_RGB32);
        const QImage effect = frame.copy(window.rectOf(QStringLiteral("effect-glow-ground")).toRect());
        const QImage card = frame.copy(window.rectOf(QStringLiteral("card-glow-ground")).toRect());
        // The loop below takes its bounds from the effect's picture and reads the card's at the
        // same x and y, so the sizes have to agree.
        ASSERT_EQ(effect.size(), card.size()) << c.name;
        // The effect drew: its middle is not the bare ground of the corner.
        const QPoint middle(effect.width() / 2, effect.height() / 2);
        ASSERT_NE(effect.pixel(middle), effect.pixel(0, 0)) << c.name;
        int worst = 0;
        // Stays at 0,0 when the pictures are identical.
        QPoint where;
        for (int y = 0; y < effect.height(); ++y) {
            for (int x = 0; x < effect.width(); ++x) {
                const QRgb a = effect.pixel(x, y);
                const QRgb b = card.pixel(x, y);
                // The largest channel counts, not the sum: (32, 48, 80) against (33, 50, 79)
                // differs by 1, 2 and 1, which gives 2 and still passes.
                const int difference = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                                 std::abs(qBlue(a) - qBlue(b))});
                // Strictly greater, so the failure message names the first pixel, row by row, that
                // has the largest difference.
                if (difference > worst) {
                    worst = difference;
                    where = {x, y};
                }
            }
        }
        // Rounding to 8-bit levels at a different step may differ by a level or two.
        EXPECT_LE(worst, 2) << c.name << ": at " << where.x() << "," << where.y() << " effect "
                            << qPrintable(QColor(effect.pixel(where)).name()) << " card "
                            << qPrintable(QColor(card.pixel(where)).name());
    }
}

} // namespace
} // namespace tarvo::app
