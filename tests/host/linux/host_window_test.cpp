// The Linux host window in-process, over the Qt engine with the engine tests' application.

#include "host_window.hpp"

#include "engine/plugins/scoped_environment.hpp"
#include "gui_test_support.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

namespace tarvo::host {
namespace {

using tarvo::test::waitUntil;

QWindow* shownWindow() {
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->title() == QLatin1String("Tarvo")) {
            return window;
        }
    }
    return nullptr;
}

class HostWindowTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host.create());
        ASSERT_TRUE(waitUntil([] { return shownWindow() != nullptr && shownWindow()->isVisible(); }));
    }

    // The host restores the proxy recovery snapshot of the per-user folder: this test's own.
    QTemporaryDir dataHome;
    plugins::test::ScopedEnvironment xdgData{"XDG_DATA_HOME", dataHome.path().toStdString()};
    HostWindow host{EngineProject{QStringLiteral("/project/data/assets"), QStringLiteral("/project/data/icudtl.dat"),
                                  QStringLiteral(TARVO_TEST_APP_PATH), {}}};
};

using HostWindowClose = HostWindowTest;
using HostWindowSize = HostWindowTest;

// 470 x 780 logical pixels at (10, 10), whatever the screen's scale.
TEST_F(HostWindowSize, IsTheSameInLogicalPixelsAtEveryScale) {
    QWindow* window = shownWindow();
    if (const QByteArray factor = qgetenv("QT_SCALE_FACTOR"); !factor.isEmpty()) {
        EXPECT_EQ(window->devicePixelRatio(), factor.toDouble()) << "the scale factor did not apply";
    }
    EXPECT_EQ(window->size(), QSize(470, 780));
    EXPECT_EQ(window->position(), QPoint(10, 10));
}

TEST_F(HostWindowClose, EndsTheHostWhileItsOwnTrayIconIsNotShown) {
    host.setTrayIconShown([] { return false; });
    // The close runs inside the loop, so a quit ends exec(); a guard ends it otherwise.
    bool guardFired = false;
    QTimer::singleShot(0, [] { shownWindow()->close(); });
    QTimer::singleShot(20000, [&guardFired] {
        guardFired = true;
        QCoreApplication::exit(2);
    });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_FALSE(guardFired);
}

TEST_F(HostWindowClose, OnlyHidesTheWindowWhileItsOwnTrayIconIsShown) {
    host.setTrayIconShown([] { return true; });
    shownWindow()->close();
    QCoreApplication::processEvents();

    QWindow* window = shownWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->isVisible());
    host.restore();
    EXPECT_TRUE(window->isVisible());
}

}  // namespace
}  // namespace tarvo::host

int main(int argc, char** argv) {
    // The host's tray menu is made of widgets.
    return tarvo::test::runGuiTests<QApplication>(argc, argv);
}
