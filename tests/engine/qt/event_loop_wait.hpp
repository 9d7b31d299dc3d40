#pragma once
// Runs the Qt event loop until a condition holds, for tests of code that answers on the loop.

#include <QCoreApplication>
#include <QDeadlineTimer>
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

}  // namespace tarvo::test
