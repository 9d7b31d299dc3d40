// The screen tests' main: one QGuiApplication on the display xvfb-run gives, in the Material style
// the engine sets for the application.

#include <QGuiApplication>
#include <QQuickStyle>

#include <gtest/gtest.h>

int main(int argc, char **argv) {
    QGuiApplication application(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
