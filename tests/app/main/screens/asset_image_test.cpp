// The application's pictures drawn through "image://asset/...": each looks exactly as the same
// resource file drawn by Qt Quick itself, at the size it is asked for.

#include "screen_test_kit.hpp"

#include <QFile>
#include <QQuickItem>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
    QFile view(folder.filePath(QStringLiteral("SideBySide.qml")));
    ASSERT_TRUE(view.open(QIODevice::WriteOnly) && view.write(kSideBySide) > 0);
    view.close();

    testing::ScreenServices services;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        testing::ScreenWindow window{services, {200, 120}};
        ASSERT_TRUE(window.show(QUrl::fromLocalFile(view.fileName()), {{QStringLiteral("path"), QString::fromLatin1(c.path)},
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
