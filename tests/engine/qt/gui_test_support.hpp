#pragma once
// For test programs with views: their main, and waits on the Qt event loop.

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QThread>

#include <functional>

namespace tarvo::test {

// True once `done` holds; false when it still does not after 20 s (a guard against a hang).
inline bool waitUntil(const std::function<bool()>& done) {
    const QDeadlineTimer deadline(20000);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return done();
}

// The test program's main: views need no display, so they draw offscreen unless the caller
// chose a platform. Programs with widgets pass QApplication.
template <class Application = QGuiApplication>
int runGuiTests(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    Application application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

}  // namespace tarvo::test
