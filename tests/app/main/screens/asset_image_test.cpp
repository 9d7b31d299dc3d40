// The application's pictures drawn through "image://asset/...": each looks exactly as the same
// resource file drawn by Qt Quick itself, at the size it is asked for; an icon drawn in one colour
// ("?color=") looks as the same file under Qt's colour overlay effect, and one with rounded corners
// ("?corner=") as the same file under an opacity mask of a rounded rectangle.

#include "screen_test_kit.hpp"

#include "ui/asset_image_provider.hpp"

#include <QColor>
#include <QQuickItem>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace tarvo::app {
namespace {

// A picture from the file and the same picture through the provider, side by side at one shown
// size and one asked size (a width or height of 0 leaves it to the picture's proportions).
constexpr const char *kSideBySide = R"(import QtQuick
Row {
    required property string path
    required property size asked
    required property size shown

    Image {
        objectName: "from-file"
        width: shown.width; height: shown.height
        source: "qrc:/" + path
        sourceSize: asked
    }
    Image {
        objectName: "from-asset"
        width: shown.width; height: shown.height
        source: "image://asset/" + path
        sourceSize: asked
    }
}
)";

// An icon drawn in one colour by the provider beside the same file under the colour overlay effect,
// on a dark ground, so that whatever either lets through of the ground shows.
constexpr const char *kTintBesideOverlay = R"(import QtQuick
import Qt5Compat.GraphicalEffects
Rectangle {
    required property string path
    required property color tint

    width: 112; height: 56
    color: "#0A1430"
    Item {
        objectName: "overlaid"
        x: 4; y: 4; width: 48; height: 48
        Image {
            id: glyph
            anchors.fill: parent
            source: "image://asset/" + path
            sourceSize: Qt.size(96, 96)
            visible: false
        }
        ColorOverlay { anchors.fill: parent; source: glyph; color: tint }
    }
    Image {
        objectName: "tinted"
        x: 60; y: 4; width: 48; height: 48
        source: "image://asset/" + path + "?color=" + encodeURIComponent(tint)
        sourceSize: Qt.size(96, 96)
    }
}
)";

// A picture under an opacity mask of a rounded rectangle beside the same picture with its corners
// rounded by the provider, on a dark ground.
constexpr const char *kRoundedBesideMask = R"(import QtQuick
import Qt5Compat.GraphicalEffects
Rectangle {
    id: scene

    required property string path
    required property real side
    required property real corner

    width: 2 * side + 12; height: side + 8
    color: "#0A1430"
    Image {
        objectName: "masked"
        x: 4; y: 4; width: side; height: side
        source: "image://asset/" + path
        sourceSize: Qt.size(2 * side, 2 * side)
        layer.enabled: true
        layer.effect: OpacityMask {
            maskSource: Rectangle { width: scene.side; height: scene.side; radius: scene.corner }
        }
    }
    Image {
        objectName: "rounded"
        x: side + 8; y: 4; width: side; height: side
        source: "image://asset/" + path + "?corner=" + scene.corner / scene.side
        sourceSize: Qt.size(2 * side, 2 * side)
    }
}
)";

// The largest difference of one colour channel between two pictures of one size.
int largestChannelDifference(const QImage &a, const QImage &b) {
    const QImage left = a.convertToFormat(QImage::Format_ARGB32);
    const QImage right = b.convertToFormat(QImage::Format_ARGB32);
    int largest = 0;
    for (int y = 0; y < left.height(); ++y) {
        for (int x = 0; x < left.width(); ++x) {
            const QRgb p = left.pixel(x, y);
            const QRgb q = right.pixel(x, y);
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    }
    return largest;
}

TEST(AssetImageTest, AnIconInOneColourLooksAsTheSameFileUnderTheColourOverlay) {
    struct Case {
        const char *path;
        QColor color;
    };
    const Case cases[] = {
        {"tarvo/app/icons/screens/house.svg", QColor(0x83, 0xD7, 0xFF)},
        {"tarvo/app/icons/screens/power.svg", QColor(255, 255, 255, 240)}, // the connect button's idle icon
        {"tarvo/app/icons/screens/bell.svg", QColor(0x91, 0xA1, 0xC6, 0x4D)}, // mostly the glyph's own white
        {"qt/qml/Tarvo/Ui/icons/gift.svg", QColor(0xFF, 0x40, 0x60, 0x80)},
        {"qt/qml/Tarvo/Ui/icons/back.svg", QColor(0xFF, 0x00, 0x00, 0x00)}, // leaves the glyph as drawn
    };
    QTemporaryDir folder;
    const QUrl view = testing::writeViewFile(folder, QStringLiteral("TintBesideOverlay.qml"), kTintBesideOverlay);
    ASSERT_FALSE(view.isEmpty());

    testing::ScreenServices services;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path + std::string(" in ") + c.color.name(QColor::HexArgb).toStdString());
        testing::ScreenWindow window{services, {200, 120}};
        ASSERT_TRUE(window.show(view, {{QStringLiteral("path"), QString::fromLatin1(c.path)},
                                       {QStringLiteral("tint"), c.color}}));
        const QQuickItem *tinted = window.find(QStringLiteral("tinted"));
        ASSERT_TRUE(tinted != nullptr);
        ASSERT_TRUE(window.waitFor([&] { return tinted->property("status").toInt() != 2; })); // not Loading
        ASSERT_EQ(tinted->property("status").toInt(), 1);                                     // Ready
        const QImage frame = window.grab();
        const QImage overlaid = frame.copy(window.rectOf(QStringLiteral("overlaid")).toRect());
        const QImage drawn = frame.copy(window.rectOf(QStringLiteral("tinted")).toRect());
        // The overlay did draw the icon, so there is something to compare with.
        QImage ground(overlaid.size(), QImage::Format_ARGB32);
        ground.fill(QColor(0x0A, 0x14, 0x30));
        EXPECT_GT(largestChannelDifference(overlaid, ground), 64);
        // The same pixels but for rounding at the glyph's edges.
        EXPECT_LE(largestChannelDifference(drawn, overlaid), 3);
    }
}

TEST(AssetImageTest, APictureWithRoundedCornersLooksAsTheSameFileUnderARoundedMask) {
    struct Case {
        const char *path;
        double side;
        double radius;
    };
    const Case cases[] = {
        {"tarvo/app/assets/branding/tarvo-app-icon.png", 30, 9}, // the brand mark's icon
        {"tarvo/app/assets/branding/tarvo-app-icon.png", 64, 32}, // a circle
        {"qt/qml/Tarvo/Ui/icons/gift.svg", 48, 6},
        {"qt/qml/Tarvo/Ui/icons/gift.svg", 48, 1}, // a share a view writes with eighteen digits
    };
    QTemporaryDir folder;
    const QUrl view = testing::writeViewFile(folder, QStringLiteral("RoundedBesideMask.qml"), kRoundedBesideMask);
    ASSERT_FALSE(view.isEmpty());
    testing::ScreenServices services;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path + std::string(" of ") + std::to_string(c.side));
        testing::ScreenWindow window{services, {160, 80}};
        ASSERT_TRUE(window.show(view, {{QStringLiteral("path"), QString::fromLatin1(c.path)},
                                       {QStringLiteral("side"), c.side},
                                       {QStringLiteral("corner"), c.radius}}));
        window.waitForFrame();
        window.waitForFrame();
        const QImage frame = window.grab().convertToFormat(QImage::Format_RGB32);
        const double dpr = frame.devicePixelRatio();
        const QSize deviceSize = (window.rectOf(QStringLiteral("masked")).size() * dpr).toSize();
        const auto dev = [&](const char *key) {
            return frame.copy(QRect((window.rectOf(QString::fromLatin1(key)).topLeft() * dpr).toPoint(), deviceSize));
        };
        const QImage masked = dev("masked");
        const QImage rounded = dev("rounded");
        const QRgb ground = qRgb(0x0A, 0x14, 0x30);
        // The mask let the picture through, so there is something to compare with, and both show
        // the ground at the very corner.
        QImage bare(masked.size(), QImage::Format_RGB32);
        bare.fill(ground);
        EXPECT_GT(largestChannelDifference(masked, bare), 64);
        EXPECT_EQ(masked.pixel(0, 0), ground);
        EXPECT_EQ(rounded.pixel(0, 0), ground);
        int worst = 0;
        for (int y = 0; y < masked.height(); ++y) {
            for (int x = 0; x < masked.width(); ++x) {
                // The corner's arc is smoothed in another way: a difference of shading, not of shape.
                const double half = c.side / 2;
                const double dx = std::max(0.0, std::abs((x + 0.5) / dpr - half) - (half - c.radius));
                const double dy = std::max(0.0, std::abs((y + 0.5) / dpr - half) - (half - c.radius));
                if (dx > 0 && dy > 0 && std::abs(std::hypot(dx, dy) - c.radius) <= 1.5) {
                    continue;
                }
                const QRgb p = masked.pixel(x, y);
                const QRgb q = rounded.pixel(x, y);
                worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                  std::abs(qBlue(p) - qBlue(q))});
            }
        }
        EXPECT_LE(worst, 3);
    }
}

// The colour comes only as "#RRGGBB" or "#AARRGGBB" (what a QML colour turns into) in the one
// parameter "color"; anything else, and any path that is not a resource, draws nothing.
TEST(AssetImageTest, AColourInAnyOtherFormOrAPathOutsideTheResourcesDrawsNothing) {
    QTemporaryDir folder;
    const QString outside = folder.filePath(QStringLiteral("outside.png"));
    QImage picture(8, 8, QImage::Format_ARGB32);
    picture.fill(Qt::white);
    ASSERT_TRUE(picture.save(outside));
    const QString up = QStringLiteral("../../../../../../../..") + outside;

    const QString house = QStringLiteral("tarvo/app/icons/screens/house.svg");
    const QString refused[] = {
        house + QStringLiteral("?color=red"),
        house + QStringLiteral("?color=%23FFF"),
        house + QStringLiteral("?color=%2383D7FG"),
        house + QStringLiteral("?color=%2383D7FF0"),
        house + QStringLiteral("?color=83D7FF"),
        house + QStringLiteral("?color="),
        house + QStringLiteral("?colour=%2383D7FF"),
        house + QStringLiteral("?color=%2383D7FF&color=%23000000"),
        house + QStringLiteral("?"),
        house + QStringLiteral("?corner=0"),
        house + QStringLiteral("?corner=0.6"),
        house + QStringLiteral("?corner=1"),
        house + QStringLiteral("?corner=-0.3"),
        house + QStringLiteral("?corner=1e-1"),
        house + QStringLiteral("?corner=0.3%0A"),
        house + QStringLiteral("?corner=nan"),
        house + QStringLiteral("?corner=0.3&color=%2383D7FF"),
        house + QStringLiteral("?corner="),
        QStringLiteral("?color=%2383D7FF"),
        outside,
        up,
        up + QStringLiteral("?color=%2383D7FF"),
    };
    ui::AssetImageProvider provider;
    for (const QString &id : refused) {
        SCOPED_TRACE(id.toStdString());
        QSize size;
        EXPECT_TRUE(provider.requestImage(id, &size, {48, 48}).isNull());
    }
    for (const QString &id : {house + QStringLiteral("?color=%2383D7FF"), house + QStringLiteral("?color=%23CC83D7FF"),
                              house + QStringLiteral("?corner=0.3"), house + QStringLiteral("?corner=.5"),
                              house + QStringLiteral("?corner=0.020833333333333332")}) {
        SCOPED_TRACE(id.toStdString());
        QSize size;
        EXPECT_EQ(provider.requestImage(id, &size, {48, 48}).size(), QSize(48, 48));
        EXPECT_EQ(size, QSize(48, 48));
    }
}

// Ids no view writes: a colour with a stray character after it, encoded tricks in the path, a
// folder of the resources, a missing file, a very long id. Each draws nothing and reads nothing
// outside the resources.
TEST(AssetImageTest, AHostileIdDrawsNothing) {
    const QString house = QStringLiteral("tarvo/app/icons/screens/house.svg");
    const QString refused[] = {
        house + QStringLiteral("?color=%2383D7FF%0A"),
        house + QStringLiteral("?color=%23CC83D7FF%0A"),
        house + QStringLiteral("?color=%2383D7FF%00"),
        house + QStringLiteral("?color=%2383D7FF%0D%0A"),
        house + QStringLiteral("?color=%252383D7FF"),
        house + QStringLiteral("?color=%23\u0663\u0663D7FF"),
        house + QStringLiteral("?color=%23\uFF18\uFF13D7FF"),
        QStringLiteral("tarvo/app/icons/screens/%2e%2e/screens/house.svg"),
        QStringLiteral("tarvo/app/icons/screens/house.svg%00.png"),
        QStringLiteral("tarvo/app/icons/screens?color=%2383D7FF/house.svg"),
        QStringLiteral("tarvo/app/icons/screens"),
        QStringLiteral("tarvo/app/icons/screens/"),
        QStringLiteral("tarvo/app/icons/screens/no-such-icon.svg"),
        QStringLiteral("tarvo/app/icons/screens/\u0434\u043E\u043C.svg?color=%2383D7FF"),
        QString(200000, QLatin1Char('a')) + QStringLiteral(".svg?color=%2383D7FF"),
        house + QStringLiteral("?color=%23") + QString(200000, QLatin1Char('F')),
    };
    ui::AssetImageProvider provider;
    for (const QString &id : refused) {
        SCOPED_TRACE(id.left(120).toStdString());
        QSize size;
        EXPECT_TRUE(provider.requestImage(id, &size, {48, 48}).isNull());
    }
}

TEST(AssetImageTest, APictureLooksAsTheSameFileDrawnByQtQuick) {
    struct Case {
        const char *path;
        QSize asked;
        QSize shown;
    };
    const Case cases[] = {
        {"tarvo/app/icons/screens/power.svg", {134, 134}, {67, 67}}, // a drawing rendered at twice its shown size
        {"tarvo/app/icons/screens/house.svg", {48, 48}, {24, 24}},
        {"tarvo/app/assets/branding/tarvo-app-icon.png", {60, 60}, {30, 30}}, // a bitmap scaled down
        {"tarvo/app/assets/branding/support-agent-avatar.png", {176, 0}, {44, 44}}, // by its width only
    };
    QTemporaryDir folder;
    const QUrl view = testing::writeViewFile(folder, QStringLiteral("SideBySide.qml"), kSideBySide);
    ASSERT_FALSE(view.isEmpty());

    testing::ScreenServices services;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        testing::ScreenWindow window{services, {200, 120}};
        ASSERT_TRUE(window.show(view, {{QStringLiteral("path"), QString::fromLatin1(c.path)},
                                                                       {QStringLiteral("asked"), c.asked},
                                                                       {QStringLiteral("shown"), c.shown}}));
        const QQuickItem *fromFile = window.find(QStringLiteral("from-file"));
        const QQuickItem *fromAsset = window.find(QStringLiteral("from-asset"));
        ASSERT_TRUE(fromFile != nullptr && fromAsset != nullptr);
        ASSERT_TRUE(window.waitFor([&] {
            return fromFile->property("status").toInt() != 2 && fromAsset->property("status").toInt() != 2; // not Loading
        }));
        EXPECT_EQ(fromFile->property("status").toInt(), 1); // Ready
        EXPECT_EQ(fromAsset->property("status").toInt(), 1);
        // A view that gives the picture no size of its own shows it at the same size.
        EXPECT_EQ(fromAsset->implicitWidth(), fromFile->implicitWidth());
        EXPECT_EQ(fromAsset->implicitHeight(), fromFile->implicitHeight());
        const QImage frame = window.grab();
        const QImage drawnFromFile = frame.copy(window.rectOf(QStringLiteral("from-file")).toRect());
        const QImage drawnFromAsset = frame.copy(window.rectOf(QStringLiteral("from-asset")).toRect());
        EXPECT_FALSE(drawnFromFile.isNull());
        EXPECT_EQ(drawnFromAsset, drawnFromFile);
    }
}

} // namespace
} // namespace tarvo::app
