// The screen tests' main: one QGuiApplication on the display xvfb-run gives, in the Material style
// the engine sets for the application, with animations stepped by frames.

#include <QGuiApplication>
#include <QQuickStyle>

#include <gtest/gtest.h>

int main(int argc, char **argv) {
    // Each rendered frame moves the animations on by one refresh interval, so tests count time in
    // frames and never wait for it.
    qputenv("QSG_FIXED_ANIMATION_STEP", "1");
    QGuiApplication application(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
