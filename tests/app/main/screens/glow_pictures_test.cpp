// The glows and gradients drawn once as pictures, against the effects they stand for.

#include "ui/glow_pictures.hpp"
#include "screen_test_kit.hpp"

#include <QImage>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>

namespace tarvo::app {
using ui::CardGlowProvider;
using ui::RadialGradientProvider;
namespace {

// The same glow twice on an opaque ground, each in a square margin that holds all of it: the
// effect's with a rectangle over it on the left, the card's picture on the right.
constexpr const char *kScene = R"(import QtQuick
import QtQuick.Window
import Tarvo.Screens
import Tarvo.Ui
import Qt5Compat.GraphicalEffects

Row {
    id: scene

    required property size box
    required property real glowRadius
    required property real spread
    required property real cornerRadius
    required property color glowColor
    required property real radius
    required property color fill
    required property color borderColor
    required property real borderWidth
    required property real share

    // The box on its ground, in a margin that holds all of the glow.
    component Box: Rectangle {
        default property alias content: inner.data

        width: Math.ceil(scene.box.width) + 160
        height: Math.ceil(scene.box.height) + 160
        color: "#203050"

        Item {
            id: inner

            x: 80
            y: 80
            width: scene.box.width
            height: scene.box.height
        }
    }

    Box {
        objectName: "effect-glow-ground"

        RectangularGlow {
            anchors.fill: parent
            glowRadius: scene.glowRadius
            spread: scene.spread
            cornerRadius: scene.cornerRadius
            color: scene.glowColor
        }
        Rectangle {
            anchors.fill: parent
            radius: scene.radius
            color: scene.fill
            border.color: scene.borderColor
            border.width: scene.borderWidth
        }
    }
    Box {
        objectName: "card-glow-ground"

        CardGlow {
            anchors.fill: parent
            glowRadius: scene.glowRadius
            spread: scene.spread
            cornerRadius: scene.cornerRadius
            color: scene.glowColor
            radius: scene.radius
            fill: scene.fill
            borderColor: scene.borderColor
            borderWidth: scene.borderWidth
            pixelRatio: Screen.devicePixelRatio * scene.share
        }
    }
}
)";

// A scene's two grounds in the frame's pixels, the screen's: the effect's and the picture's, of one
// size.
struct Grounds {
    QImage effect;
    QImage picture;
    double dpr = 1;
};

Grounds groundsOf(testing::ScreenWindow &window, const char *effectKey, const char *pictureKey) {
    window.waitForFrame();
    window.waitForFrame();
    const QImage frame = window.grab().convertToFormat(QImage::Format_RGB32);
    const double dpr = frame.devicePixelRatio();
    const QRectF effect = window.rectOf(QString::fromLatin1(effectKey));
    const QSize size = (effect.size() * dpr).toSize();
    const auto copy = [&](QRectF r) { return frame.copy(QRect((r.topLeft() * dpr).toPoint(), size)); };
    return {copy(effect), copy(window.rectOf(QString::fromLatin1(pictureKey))), dpr};
}

// The largest difference of one colour channel between two pixels.
int channelDifference(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// The signed distance of the centre of the pixel at `p` (in the item's units) from the outline of
// a rectangle at (80, 80) of `box` with corners of `radius`, inset by `inset`.
double fromOutline(QPointF p, QSizeF box, double radius, double inset) {
    const double halfWidth = box.width() / 2 - inset;
    const double halfHeight = box.height() / 2 - inset;
    const double r = std::max(0.0, std::min({radius, box.width() / 2, box.height() / 2}) - inset);
    const double dx = std::abs(p.x() + 0.5 - 80 - box.width() / 2) - (halfWidth - r);
    const double dy = std::abs(p.y() + 0.5 - 80 - box.height() / 2) - (halfHeight - r);
    return std::hypot(std::max(dx, 0.0), std::max(dy, 0.0)) + std::min(std::max(dx, dy), 0.0) - r;
}

// Whether pixel `p` lies within a pixel and a half of the rectangle's outline or of its border's
// inner edge: where the two ways of smoothing an edge may differ.
bool nearOutline(QPointF p, QSizeF box, double radius, double border) {
    return std::abs(fromOutline(p, box, radius, 0)) <= 1.5 || std::abs(fromOutline(p, box, radius, border)) <= 1.5;
}

TEST(CardGlowTest, DrawsThePixelsOfTheGlowEffectAndTheRectangleOfTheSameInputs) {
    struct Case {
        const char *name;
        QSizeF box;
        double glowRadius;
        double spread;
        double cornerRadius;
        const char *color;
        double radius = 0;
        const char *fill = "transparent";
        const char *borderColor = "transparent";
        double borderWidth = 0;
        double share = 1; // of the screen's resolution the picture is drawn at
    };
    const Case cases[] = {
        {"a node card", {206, 78}, 10, 0.1, 30, "#40000000", 20, "#B3101B38", "#24FFFFFF", 1},
        {"a card half a pixel wider", {205.5, 78}, 10, 0.1, 30, "#40000000", 20, "#B3101B38", "#24FFFFFF", 1},
        {"a large card with a wide border", {430, 170}, 10, 0.1, 30, "#40000000", 20, "#B3101B38", "#80FFFFFF", 3},
        {"a border wider than half the card, all of it border", {60, 40}, 10, 0.1, 30, "#40000000", 8, "#B3101B38",
         "#80FFFFFF", 25},
        {"a card too small for its corner, the sides' glows meeting", {30, 24}, 10, 0.1, 30, "#40000000"},
        {"a coloured glow without spread", {120, 90}, 20, 0, 25, "#8083D7FF"},
        {"a bright glow with a wide spread", {140, 100}, 16, 0.6, 20, "#C0FFFFFF"},
        {"a card over a wide spread whose glow falls off short of the card's edge", {160, 100}, 20, 0.5, 0,
         "#40000000", 12, "#B3101B38", "#24FFFFFF", 1},
        {"a card rounder than its glow's corner", {120, 80}, 10, 0.5, 10, "#40000000", 16, "#B3101B38", "#24FFFFFF", 2},
        {"a round glow at half the screen's resolution", {40, 40}, 20, 0.2, 40, "#C04C80FF", 0, "transparent",
         "transparent", 0, 0.5},
    };
    const QTemporaryDir folder;
    const QUrl scene = testing::writeViewFile(folder, QStringLiteral("GlowScene.qml"), kScene);
    ASSERT_FALSE(scene.isEmpty());
    testing::ScreenServices services;
    testing::ScreenWindow window(services, {1300, 500});
    for (const Case &c : cases) {
        ASSERT_TRUE(window.show(scene,
                                {{QStringLiteral("box"), c.box},
                                 {QStringLiteral("glowRadius"), c.glowRadius},
                                 {QStringLiteral("spread"), c.spread},
                                 {QStringLiteral("cornerRadius"), c.cornerRadius},
                                 {QStringLiteral("glowColor"), QColor(QString::fromLatin1(c.color))},
                                 {QStringLiteral("radius"), c.radius},
                                 {QStringLiteral("fill"), QColor(QString::fromLatin1(c.fill))},
                                 {QStringLiteral("borderColor"), QColor(QString::fromLatin1(c.borderColor))},
                                 {QStringLiteral("borderWidth"), c.borderWidth},
                                 {QStringLiteral("share"), c.share}}))
            << c.name;
        // The outline is measured in the item's units, the pixels in the screen's.
        const auto [effect, card, dpr] = groundsOf(window, "effect-glow-ground", "card-glow-ground");
        ASSERT_EQ(effect.size(), card.size()) << c.name;
        // The effect drew: its middle is not the bare ground of the corner.
        const QPoint middle(effect.width() / 2, effect.height() / 2);
        ASSERT_NE(effect.pixel(middle), effect.pixel(0, 0)) << c.name;
        int worst = 0;
        int worstOnOutline = 0;
        QPoint where;
        for (int y = 0; y < effect.height(); ++y) {
            for (int x = 0; x < effect.width(); ++x) {
                const int difference = channelDifference(effect.pixel(x, y), card.pixel(x, y));
                const QPointF inItem((x + 0.5) / dpr - 0.5, (y + 0.5) / dpr - 0.5);
                if (c.radius > 0 && nearOutline(inItem, c.box, c.radius, c.borderWidth)) {
                    worstOnOutline = std::max(worstOnOutline, difference);
                } else if (difference > worst) {
                    worst = difference;
                    where = {x, y};
                }
            }
        }
        // The rectangle's outline is smoothed in another way, a difference of shading, not of shape;
        // on a scaled screen over the screen's pixels, a little more of it.
        EXPECT_LE(worstOnOutline, dpr > 1 ? 32 : 24) << c.name;
        // Rounding to 8-bit levels at a different step may differ by a level or two.
        EXPECT_LE(worst, 2) << c.name << ": at " << where.x() << "," << where.y() << " effect "
                            << qPrintable(QColor(effect.pixel(where)).name()) << " card "
                            << qPrintable(QColor(card.pixel(where)).name());
    }
}

// A name a view might write, and whether it makes a picture.
struct NamedId {
    const char *name;
    const char *id;
    bool picture;
};

// Asks `provider` for each name: a picture exactly when the case says, its size as reported, and
// no side longer than `longest`.
template <std::size_t N> void expectPictures(QQuickImageProvider &provider, const NamedId (&cases)[N], int longest) {
    for (const NamedId &c : cases) {
        QSize size;
        const QImage image = provider.requestImage(QString::fromLatin1(c.id), &size, {});
        EXPECT_EQ(!image.isNull(), c.picture) << c.name;
        EXPECT_EQ(size, image.size()) << c.name;
        EXPECT_LE(image.width(), longest) << c.name;
        EXPECT_LE(image.height(), longest) << c.name;
    }
}

// The provider answers whatever name a view writes: a malformed one, or one whose glow reaches
// further than any card's, makes no picture, and a card's picture stays small whatever its size.
TEST(CardGlowTest, MakesNoPictureOfAMalformedOrOutsizedName) {
    const NamedId cases[] = {
        {"a node card", "246/158/10/0.1/30/40000000/20/b3101b38/24ffffff/1", true},
        {"a card as wide as several screens", "60000/40000/10/0.1/30/40000000/20/b3101b38/24ffffff/1", true},
        {"the connected button's round glow on a screen scaled by three",
         "1176/1176/126/0.17857142857142858/294/ff4c80ff/0/00000000/00000000/0", true},
        {"a part missing", "246/158/10/0.1/30/40000000/20/b3101b38/24ffffff", false},
        {"a part too many", "246/158/10/0.1/30/40000000/20/b3101b38/24ffffff/1/1", false},
        {"no width", "/158/10/0.1/30/40000000/20/b3101b38/24ffffff/1", false},
        {"a negative height", "246/-158/10/0.1/30/40000000/20/b3101b38/24ffffff/1", false},
        {"a glow radius not a number", "246/158/nan/0.1/30/40000000/20/b3101b38/24ffffff/1", false},
        {"an endless corner", "246/158/10/0.1/inf/40000000/20/b3101b38/24ffffff/1", false},
        {"a colour that is none", "246/158/10/0.1/30/4000000g/20/b3101b38/24ffffff/1", false},
        {"a glow wider than any card's", "6000/6000/3000/0/0/40000000/0/00000000/00000000/0", false},
        {"a spread that squares into a vast glow", "6000/6000/10/1e3/0/40000000/0/00000000/00000000/0", false},
        {"a glow beyond any whole number of pixels", "1e300/1e300/1e300/0/0/40000000/0/00000000/00000000/0", false},
        {"a size just past a 32-bit half", "4294967290/4294967290/1e10/0/0/40000000/0/00000000/00000000/0", false},
        {"a spread that squares past every number, with no glow for it to scale",
         "40/40/0/1e200/0/40000000/0/00000000/00000000/0", false},
    };
    CardGlowProvider provider;
    // The glow of a card is even beyond its corners: the picture holds the corners and a pixel, no
    // side longer than any screen's.
    expectPictures(provider, cases, 2048);
}


// The same gradient twice on an opaque ground: the effect's on the left, the picture's on the right.
constexpr const char *kRadialScene = R"(import QtQuick
import Tarvo.Ui
import Qt5Compat.GraphicalEffects

Row {
    id: scene

    required property real side
    required property real horizontalOffset
    required property real verticalOffset
    required property real radius
    required property bool round
    required property color innerColor
    required property real outerPosition
    required property color outerColor

    component Ground: Rectangle {
        default property alias content: inner.data

        width: scene.side + 20
        height: scene.side + 20
        color: "#203050"

        Item {
            id: inner

            x: 10
            y: 10
            width: scene.side
            height: scene.side
        }
    }

    Ground {
        objectName: "effect-gradient-ground"

        RadialGradient {
            anchors.fill: parent
            horizontalOffset: scene.horizontalOffset
            verticalOffset: scene.verticalOffset
            horizontalRadius: scene.radius
            verticalRadius: scene.radius
            source: scene.round ? mask : undefined
            gradient: Gradient {
                GradientStop { position: 0; color: scene.innerColor }
                GradientStop { position: scene.outerPosition; color: scene.outerColor }
            }

            Rectangle {
                id: mask

                visible: false
                width: scene.side
                height: scene.side
                radius: width / 2
            }
        }
    }
    Ground {
        objectName: "picture-gradient-ground"

        RadialFade {
            anchors.fill: parent
            centre: Qt.point(0.5 + scene.horizontalOffset / scene.side, 0.5 + scene.verticalOffset / scene.side)
            relativeRadius: scene.radius / scene.side
            round: scene.round
            innerColor: scene.innerColor
            outerPosition: scene.outerPosition
            outerColor: scene.outerColor
        }
    }
}
)";

// The home's fades: the background's orbs, the connect button's ring and its lit core.
TEST(RadialGradientTest, DrawsThePixelsOfTheRadialGradientEffectOfTheSameInputs) {
    struct Case {
        const char *name;
        double side;
        double horizontalOffset;
        double verticalOffset;
        double radius;
        bool round;
        const char *inner;
        double outerPosition;
        const char *outer;
    };
    const Case cases[] = {
        {"an orb fading to transparent at its rim", 240, 0, 0, 120, false, "#473F6BFF", 1, "transparent"},
        {"the ring, opaque from half its radius", 182, 0, 0, 182, true, "#B84C80FF", 0.5, "#0A1A42"},
        {"the core lit from above left", 172, -21.5, -30.1, 172, true, "#1E625D", 0.5, "#09263B"},
    };
    const QTemporaryDir folder;
    const QUrl scene = testing::writeViewFile(folder, QStringLiteral("RadialScene.qml"), kRadialScene);
    ASSERT_FALSE(scene.isEmpty());
    testing::ScreenServices services;
    testing::ScreenWindow window(services, {600, 300});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(window.show(scene,
                                {{QStringLiteral("side"), c.side},
                                 {QStringLiteral("horizontalOffset"), c.horizontalOffset},
                                 {QStringLiteral("verticalOffset"), c.verticalOffset},
                                 {QStringLiteral("radius"), c.radius},
                                 {QStringLiteral("round"), c.round},
                                 {QStringLiteral("innerColor"), QColor(QString::fromLatin1(c.inner))},
                                 {QStringLiteral("outerPosition"), c.outerPosition},
                                 {QStringLiteral("outerColor"), QColor(QString::fromLatin1(c.outer))}}));
        const auto [effect, picture, dpr] = groundsOf(window, "effect-gradient-ground", "picture-gradient-ground");
        ASSERT_EQ(effect.size(), picture.size());
        // The effect drew: its middle is not the bare ground of the corner.
        ASSERT_NE(effect.pixel(effect.width() / 2, effect.height() / 2), effect.pixel(0, 0));
        int worst = 0;
        int worstOnRim = 0;
        for (int y = 0; y < effect.height(); ++y) {
            for (int x = 0; x < effect.width(); ++x) {
                const int difference = channelDifference(effect.pixel(x, y), picture.pixel(x, y));
                const double fromRim =
                    std::hypot((x + 0.5) / dpr - 10 - c.side / 2, (y + 0.5) / dpr - 10 - c.side / 2) - c.side / 2;
                int &largest = c.round && std::abs(fromRim) <= 1.5 ? worstOnRim : worst;
                largest = std::max(largest, difference);
            }
        }
        // The rim is smoothed in another way: a difference of shading, not of shape.
        EXPECT_LE(worstOnRim, 48);
        // The effect looks its colours up in a gradient drawn into 256 levels.
        EXPECT_LE(worst, 3);
    }
}

// The fade's picture itself: its colour's alpha at the centre, nothing at the rim and beyond, the
// outer colour past its position, the ellipse's outside clear when round, sized as asked.
TEST(RadialGradientTest, FadesFromTheInnerColourAtTheCentreToTheOuterAtItsPosition) {
    RadialGradientProvider provider;
    QSize size;
    const QImage orb = provider.requestImage(QStringLiteral("101/101/50.5/50.5/50/0/473f6bff/1/00000000"), &size, {});
    ASSERT_EQ(orb.size(), QSize(101, 101));
    EXPECT_EQ(size, orb.size());
    const QColor centre = QColor::fromRgba(qUnpremultiply(orb.pixel(50, 50)));
    EXPECT_NEAR(centre.alpha(), 0x47, 1);
    EXPECT_NEAR(centre.blue(), 0xFF, 4);
    EXPECT_NEAR(centre.red(), 0x3F, 4);
    // Half way out, half the alpha in the same hue.
    EXPECT_NEAR(qAlpha(orb.pixel(75, 50)), 0x47 / 2, 2);
    EXPECT_NEAR(QColor::fromRgba(qUnpremultiply(orb.pixel(75, 50))).blue(), 0xFF, 8);
    EXPECT_EQ(qAlpha(orb.pixel(100, 50)), 0);
    EXPECT_EQ(qAlpha(orb.pixel(0, 0)), 0);

    const QImage ring = provider.requestImage(QStringLiteral("100/100/50/50/80/1/b84c80ff/0.5/ff0a1a42"), &size, {});
    ASSERT_EQ(ring.size(), QSize(100, 100));
    // From half the radius (40 pixels) on, the outer colour, opaque, up to the round edge.
    EXPECT_EQ(QColor::fromRgba(ring.pixel(50, 5)), QColor(0x0A, 0x1A, 0x42));
    EXPECT_EQ(qAlpha(ring.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(ring.pixel(3, 3)), 0);
    EXPECT_NEAR(qAlpha(ring.pixel(50, 50)), 0xB8, 1);

    // An offset centre: the brightest pixel is there, not in the middle.
    const QImage core = provider.requestImage(QStringLiteral("100/100/30/20/100/0/ffffffff/0.5/ff000000"), &size, {});
    EXPECT_GT(qRed(core.pixel(30, 20)), qRed(core.pixel(50, 50)));
}

// The provider answers whatever name a view writes: a malformed one, or one larger than any
// screen, makes no picture.
TEST(RadialGradientTest, MakesNoPictureOfAMalformedOrOutsizedName) {
    const NamedId cases[] = {
        {"an orb", "240/240/120/120/120/0/473f6bff/1/00000000", true},
        {"a ring of six-digit colours", "182/182/91/91/182/1/4c80ff/0.5/0a1a42", true},
        {"a fractional size", "120.5/60.25/60/30/60/0/473f6bff/1/00000000", true},
        {"a part missing", "240/240/120/120/120/0/473f6bff/1", false},
        {"a part too many", "240/240/120/120/120/0/473f6bff/1/00000000/0", false},
        {"round neither 0 nor 1", "240/240/120/120/120/yes/473f6bff/1/00000000", false},
        {"no radius", "240/240/120/120/0/0/473f6bff/1/00000000", false},
        {"an outer position past the rim", "240/240/120/120/120/0/473f6bff/1.5/00000000", false},
        {"an outer position at the centre", "240/240/120/120/120/0/473f6bff/0/00000000", false},
        {"a negative centre", "240/240/-1/120/120/0/473f6bff/1/00000000", false},
        {"no width", "0/240/120/120/120/0/473f6bff/1/00000000", false},
        {"a side larger than any screen", "60000/240/120/120/120/0/473f6bff/1/00000000", false},
        {"an endless side", "inf/240/120/120/120/0/473f6bff/1/00000000", false},
        {"a size not a number", "nan/nan/120/120/120/0/473f6bff/1/00000000", false},
        {"a colour by name", "240/240/120/120/120/0/red/1/00000000", false},
        {"a colour with a line feed", "240/240/120/120/120/0/473f6bff\n/1/00000000", false},
        {"a colour of three digits", "240/240/120/120/120/0/fff/1/00000000", false},
        {"a radius and outer position whose product is no length", "240/240/0.5/0.5/1e-200/0/473f6bff/1e-200/00000000",
         false},
    };
    RadialGradientProvider provider;
    expectPictures(provider, cases, 2048);
}

} // namespace
} // namespace tarvo::app
