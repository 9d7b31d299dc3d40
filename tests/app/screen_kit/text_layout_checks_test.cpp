// The lane's text checks on small scenes: what a clipping parent, a scrolling area and an eliding
// text each count as.

#include "screen_test_kit.hpp"
#include "text_layout_checks.hpp"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarvo::testing {
namespace {

// Writes a QML snippet to a temporary file, shows it in a real window and runs the checks on it,
// so the measured sizes come from Qt's own text layout.
class TextLayoutChecksTest : public ::testing::Test {
protected:
    // The faults of a scene: `body` inside a 300 × 300 item of the window's screen layer.
    QStringList faultsOf(const QString &body, const TextLayoutOptions &options = {}) {
        // Each scene gets a new file name, because the QML engine caches components by URL and
        // could show the previous scene again under an old name.
        QFile file(folder.filePath(QStringLiteral("Scene%1.qml").arg(++scenes)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(("import QtQuick\nItem {\n width: 300; height: 300\n" + body + "\n}\n").toUtf8());
        // Closing flushes the text to disk before the window loads it.
        file.close();
        EXPECT_TRUE(window.show(QUrl::fromLocalFile(file.fileName()), {}));
        window.waitForFrame();
        // The direct children of contentItem become the layers, so the texts of one snippet share
        // a layer and may not overlap.
        return checkTextLayout(qvariant_cast<QQuickItem *>(window.view().rootObject()->property("contentItem")),
                               options)
            .faults;
    }

    QTemporaryDir folder;
    int scenes = 0;
    // Must stay above the window: members are built in the order of declaration and destroyed in
    // reverse, and the window is constructed from the services.
    ScreenServices services;
    ScreenWindow window{services};
};

bool mentions(const QStringList &faults, const QString &part) {
    return std::any_of(faults.begin(), faults.end(), [&](const QString &fault) { return fault.contains(part); });
}

std::string listed(const QStringList &faults) { return faults.join(QLatin1Char('\n')).toStdString(); }

TEST_F(TextLayoutChecksTest, ATextHalfUnderAClippingParentIsCutAndOneWhollyOutsideIsNotShown) {
    const QStringList half = faultsOf(QStringLiteral(R"(
        Item { objectName: "box"; width: 200; height: 30; clip: true
            Text { textFormat: Text.PlainText; objectName: "half"; y: 15; text: "Half of me is hidden"; font.pixelSize: 20 } })"));
    // The message names the clipping parent first, then the text and its key. The text starts at
    // 15 in a box 30 high, so a 20 pixel font reaches past the lower edge.
    EXPECT_TRUE(mentions(half, QStringLiteral("cut by box: \"Half of me is hidden\" (half)"))) << listed(half);

    const QStringList below = faultsOf(QStringLiteral(R"(
        Item { width: 200; height: 30; clip: true
            Text { textFormat: Text.PlainText; y: 40; text: "Below the box"; font.pixelSize: 20 } })"));
    EXPECT_TRUE(below.isEmpty()) << listed(below);
}

TEST_F(TextLayoutChecksTest, AScrollingAreaMayCutATextAtAnEdgeItCanStillScrollTowards) {
    const QString list = QStringLiteral(R"(
        Flickable { id: list; objectName: "list"; width: 200; height: 30; clip: true
            contentHeight: 36; contentY: %1
            Text { textFormat: Text.PlainText; y: 15; text: "At the edge"; font.pixelSize: 20 } })");
    // The view ends at 0 + 30, short of 36 - 0.5, so the list can still scroll down and the cut is
    // accepted.
    const QStringList edge = faultsOf(list.arg(0));
    EXPECT_TRUE(edge.isEmpty()) << "more lies below: the list scrolls down to it\n" << listed(edge);
    // The view now ends at 6 + 30 = 36, which is not below 35.5, so the same cut becomes a fault.
    const QStringList end = faultsOf(list.arg(6));
    EXPECT_TRUE(mentions(end, QStringLiteral("cut by list"))) << "scrolled to the end, nothing brings it in\n" << listed(end);
}

TEST_F(TextLayoutChecksTest, CenteredTextIsCheckedWhereItIsDrawn) {
    // The painted text sits in the middle of a wide box whose left half lies outside the clip.
    const QStringList middle = faultsOf(QStringLiteral(R"(
        Item { width: 200; height: 40; clip: true
            Text { textFormat: Text.PlainText; x: -100; width: 400; horizontalAlignment: Text.AlignHCenter; text: "Mid"; font.pixelSize: 20 } })"));
    // The item spans -100 to 300 and its centre is at 100, in the middle of the visible 0 to 200.
    // A check of the item's box instead of its painted text would report a cut here.
    EXPECT_TRUE(middle.isEmpty()) << listed(middle);
    const QStringList right = faultsOf(QStringLiteral(R"(
        Item { objectName: "box"; width: 200; height: 40; clip: true
            Text { textFormat: Text.PlainText; x: -100; width: 330; horizontalAlignment: Text.AlignRight; text: "Right"; font.pixelSize: 20 } })"));
    // The item ends at -100 + 330 = 230, and so does the right-aligned text, 30 past the clip edge
    // at 200. It has to begin before 200, or it would count as not shown and give no fault.
    EXPECT_TRUE(mentions(right, QStringLiteral("cut by box"))) << listed(right);
}

TEST_F(TextLayoutChecksTest, AnElidedTextIsAFaultUnlessItsKeyMayElide) {
    const QString scene = QStringLiteral(R"(
        Text { textFormat: Text.PlainText; objectName: "node-name"; width: 60; elide: Text.ElideRight; text: "A node name far too long for its cell" })");
    const QStringList strict = faultsOf(scene);
    EXPECT_TRUE(mentions(strict, QStringLiteral("elided: \"A node name"))) << listed(strict);
    // The same scene passes without any fault, so the permission also leaves the other checks
    // satisfied: the text is plain, inside the window and alone in its layer.
    const QStringList allowed = faultsOf(scene, {.mayElide = {QStringLiteral("node-name")}});
    EXPECT_TRUE(allowed.isEmpty()) << listed(allowed);
}

} // namespace
} // namespace tarvo::testing
