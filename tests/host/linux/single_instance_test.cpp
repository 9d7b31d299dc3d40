// One host per user: the lock and the local socket in the user's runtime folder.

#include "single_instance.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <functional>

namespace {

using tarvo::host::SingleInstance;

// Events for objects of this thread are delivered while this loop runs, in turns of up to 10 ms
// and for 10 seconds at most. The last call of done() counts a condition that came true in the
// final turn.
bool processEventsUntil(const std::function<bool()>& done) {
    const QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done();
}

TEST(SingleInstance, LaterStartIsSecondaryAndAsksTheRunningInstanceToShowItself) {
    const QTemporaryDir folder;
    int activations = 0;
    SingleInstance running(folder.path(), [&] { ++activations; });
    ASSERT_EQ(running.claim(), SingleInstance::Claim::primary);

    SingleInstance later(folder.path(), [] { FAIL() << "a secondary instance serves nothing"; });
    // claim() is the one call made on `later`, so it has to find the first instance and also pass
    // the request on to it.
    EXPECT_EQ(later.claim(), SingleInstance::Claim::secondary);
    EXPECT_TRUE(processEventsUntil([&] { return activations == 1; }));
}

TEST(SingleInstance, NextStartAfterTheRunningInstanceEndedIsPrimary) {
    const QTemporaryDir folder;
    {
        // The inner block destroys the first instance before the next one claims the same folder.
        SingleInstance ended(folder.path(), [] {});
        ASSERT_EQ(ended.claim(), SingleInstance::Claim::primary);
    }
    int activations = 0;
    SingleInstance next(folder.path(), [&] { ++activations; });
    EXPECT_EQ(next.claim(), SingleInstance::Claim::primary);

    // Being primary is not enough: the new instance must also receive requests, which a third
    // start proves.
    SingleInstance later(folder.path(), [] {});
    EXPECT_EQ(later.claim(), SingleInstance::Claim::secondary);
    EXPECT_TRUE(processEventsUntil([&] { return activations == 1; }));
}

TEST(SingleInstance, OnlyTheActivateRequestBringsTheWindowForward) {
    const QTemporaryDir folder;
    int activations = 0;
    SingleInstance running(folder.path(), [&] { ++activations; });
    ASSERT_EQ(running.claim(), SingleInstance::Claim::primary);

    // An unknown word, a known word with more text behind it, and 4096 bytes without a line end.
    const QByteArray requests[] = {"hello\n", "activate and more\n", QByteArray(4096, 'x')};
    for (const QByteArray& request : requests) {
        QLocalSocket socket;
        socket.connectToServer(folder.filePath("tarvo-single-instance"));
        ASSERT_TRUE(socket.waitForConnected(5000));
        socket.write(request);
        ASSERT_TRUE(socket.waitForBytesWritten(5000));
        // The running instance closes the connection without acting on the request.
        EXPECT_TRUE(processEventsUntil([&] {
            // With a timeout of 0 the client socket looks at its connection without blocking. The
            // result is not needed, as the state read next tells whether the other side has
            // closed.
            socket.waitForReadyRead(0);
            return socket.state() == QLocalSocket::UnconnectedState;
        }));
    }
    EXPECT_EQ(activations, 0);
}

TEST(SingleInstance, FolderThatCannotHoldTheLockFails) {
    const QTemporaryDir folder;
    // The parent folder "missing" does not exist either.
    SingleInstance instance(folder.filePath("missing/folder"), [] {});
    EXPECT_EQ(instance.claim(), SingleInstance::Claim::failed);
}

TEST(SingleInstance, UnknownOrRelativeFolderFailsWithoutALockInTheWorkingFolder) {
    const QTemporaryDir working;
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(working.path()));
    // A null path and a relative one could both end up in the current folder, which is why that is
    // an empty temporary folder here.
    for (const QString& folder : {QString(), QStringLiteral("runtime")}) {
        SingleInstance instance(folder, [] {});
        EXPECT_EQ(instance.claim(), SingleInstance::Claim::failed) << folder.toStdString();
    }
    // The Hidden flag makes a lock file whose name starts with a dot count too.
    EXPECT_TRUE(QDir(working.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    // The current folder belongs to the whole process. Without this, later tests would run in a
    // folder that `working` has deleted.
    QDir::setCurrent(previous);
}

}  // namespace

// The tests need an application object for Qt's event processing, so this program has its own
// main.
int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
