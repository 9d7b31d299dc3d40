// The contrast check on small scenes: a faint text is found where it is seen, and not where no one
// sees it (hidden by a clipping parent, under a rectangle painted after it, under a page pushed over
// the screen).

#include "screen_test_kit.hpp"
#include "text_contrast_checks.hpp"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarvo::testing {
namespace {

class TextContrastChecksTest : public ::testing::Test {
protected:
    // Shows `body` inside a 300 × 300 dark item of the window's screen layer.
    void showScene(const QString &body) {
        QFile file(folder.filePath(QStringLiteral("Scene%1.qml").arg(++scenes)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(("import QtQuick\nimport QtQuick.Controls.Basic\nRectangle {\n width: 300; height: 300; color: \"#101010\"\n" + body + "\n}\n")
                       .toUtf8());
        file.close();
        ASSERT_TRUE(window.show(QUrl::fromLocalFile(file.fileName()), {}));
        window.waitForFrame();
    }
    // Whether the check names the text with the key `faint`.
    bool faintFound() {
        const QStringList low = lowContrastTexts(window.layers(), window.grab());
        return std::any_of(low.begin(), low.end(), [](const QString &entry) { return entry.contains(QLatin1String("(faint)")); });
    }

    QTemporaryDir folder;
    int scenes = 0;
    ScreenServices services;
    ScreenWindow window{services};
};

// A dark grey text on the dark scene: about 1.2:1.
const char *const kFaint = R"(Text { objectName: "faint"; y: %1; text: "Hardly seen"; color: "#262626"; font.pixelSize: 16 })";

TEST_F(TextContrastChecksTest, AFaintTextIsFoundWhereItIsSeenAndNotWhereItIsHidden) {
    const struct {
        const char *scene;
        int y;
        bool found;
    } cases[] = {
        {"Item { width: 200; height: 100; %1 }", 10, true},
        // On a rectangle of its own, painted before it.
        {"Rectangle { width: 200; height: 100; color: \"#181818\"; %1 }", 10, true},
        // A rectangle listed after it but painted below it.
        {"Item { width: 200; height: 100; %1\n Rectangle { z: -1; anchors.fill: parent; color: \"#181818\" } }", 10,
         true},
        // A control's label over the control's own background.
        {"Button { width: 200; height: 60; background: Rectangle { color: \"#181818\" }\n contentItem: %1 }", 10,
         true},
        // Scrolled out of its list: the frame there shows the same dark scene.
        {"Flickable { width: 200; height: 40; clip: true; contentHeight: 300; %1 }", 120, false},
        // Under a list's opaque edge fade, painted after it.
        {"Item { width: 200; height: 100; %1\n Rectangle { width: 200; height: 40; color: \"#101010\" } }", 10,
         false},
        {"Item { width: 200; height: 100; %1\n Rectangle { width: 200; height: 40; gradient: Gradient { "
         "orientation: Gradient.Horizontal; GradientStop { position: 0; color: \"#00101010\" } "
         "GradientStop { position: 1; color: \"#FF101010\" } } } }",
         10, false},
    };
    for (const auto &c : cases) {
        showScene(QString::fromLatin1(c.scene).arg(QString::fromLatin1(kFaint).arg(c.y)));
        EXPECT_EQ(faintFound(), c.found) << c.scene;
    }
}

TEST_F(TextContrastChecksTest, ATextOfTheScreenUnderAPushedPageIsNotRead) {
    showScene(QString::fromLatin1(kFaint).arg(40));
    ASSERT_TRUE(faintFound());
    window.pushDemoPage();
    ASSERT_TRUE(window.shown(QStringLiteral("demo-page-content")));
    EXPECT_FALSE(faintFound());
    services.navigator.closeAllAboveFirst();
}

} // namespace
} // namespace tarvo::testing
