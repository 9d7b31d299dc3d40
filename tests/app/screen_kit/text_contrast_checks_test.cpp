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
        // Under a modal backdrop, black at 0.6.
        {"Item { width: 200; height: 100; %1\n Rectangle { width: 200; height: 40; color: \"#99000000\" } }", 10,
         false},
        // Under an opaque rectangle, both inside a page drawn at 0.4 (the page fading in).
        {"Item { opacity: 0.4; width: 200; height: 100; %1\n Rectangle { width: 200; height: 40; color: \"#101010\" } }",
         10, false},
    };
    for (const auto &c : cases) {
        showScene(QString::fromLatin1(c.scene).arg(QString::fromLatin1(kFaint).arg(c.y)));
        EXPECT_EQ(faintFound(), c.found) << c.scene;
    }
}

// Small text needs 4.5:1 and large text (24 px, or 18.66 px bold) 3:1, on the dark scene, in the
// colour it is drawn with.
TEST_F(TextContrastChecksTest, SmallTextNeedsMoreContrastThanLargeText) {
    const struct {
        const char *colour; // on #101010
        const char *properties;
        bool found;
    } cases[] = {
        {"#7C7C7C", "font.pixelSize: 16", false}, // 4.56:1
        {"#787878", "font.pixelSize: 16", true},  // 4.3:1
        {"#707070", "font.pixelSize: 18; font.bold: true", true}, // 3.8:1
        {"#707070", "font.pixelSize: 19; font.bold: true", false},
        {"#707070", "font.pixelSize: 19", true},
        {"#707070", "font.pixelSize: 22", true},
        {"#707070", "font.pixelSize: 24", false},
        {"#585858", "font.pixelSize: 24", true}, // 2.7:1
        // White drawn at a third, or a quarter opaque: about #5A5A5A and #4C4C4C.
        {"#FFFFFF", "font.pixelSize: 16", false},
        {"#FFFFFF", "font.pixelSize: 16; opacity: 0.3", true},
        {"#40FFFFFF", "font.pixelSize: 16", true},
    };
    for (const auto &c : cases) {
        showScene(QStringLiteral("Text { objectName: \"faint\"; y: 10; text: \"Hardly seen\"; color: \"%1\"; %2 }")
                      .arg(QLatin1String(c.colour), QLatin1String(c.properties)));
        EXPECT_EQ(faintFound(), c.found) << c.colour << " " << c.properties;
    }
}

// What is painted after a faint text but leaves it to be read does not hide it from the check.
TEST_F(TextContrastChecksTest, AFaintTextIsFoundUnderWhatLeavesItSeen) {
    const QString faint = QString::fromLatin1(kFaint).arg(10);
    const QString views[] = {
        // A label's own background, a child of the label drawn below its glyphs.
        QStringLiteral("Label { objectName: \"faint\"; y: 10; text: \"Hardly seen\"; color: \"#262626\"; "
                       "font.pixelSize: 16; background: Rectangle { color: \"#181818\" } }"),
        // A frame drawn only by its border.
        QStringLiteral("Item { width: 200; height: 100; %1\n Rectangle { width: 200; height: 40; color: "
                       "\"transparent\"; border.color: \"#303030\" } }")
            .arg(faint),
        // A press tint, opaque in colour but drawn at a tenth.
        QStringLiteral("Item { width: 200; height: 100; %1\n Rectangle { width: 200; height: 40; color: "
                       "\"#FFFFFF\"; opacity: 0.1 } }")
            .arg(faint),
        // A sheen whose gradient is nearly clear everywhere.
        QStringLiteral("Item { width: 200; height: 100; %1\n Rectangle { width: 200; height: 40; gradient: "
                       "Gradient { GradientStop { position: 0; color: \"#00FFFFFF\" } GradientStop { position: 1; "
                       "color: \"#18FFFFFF\" } } } }")
            .arg(faint),
        // A small dot over the middle of the line.
        QStringLiteral("Item { width: 200; height: 100; %1\n Rectangle { x: 35; y: 16; width: 10; height: 10; "
                       "radius: 5; color: \"#4C80FF\" } }")
            .arg(faint),
    };
    for (const QString &scene : views) {
        showScene(scene);
        EXPECT_TRUE(faintFound()) << scene.toStdString();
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
