// The three last resorts: an error in a view binding, an exception thrown in a slot and one that
// escapes a spawned task are recorded as incidents, and the program runs on.

#include "qt_app_fixture.hpp"
#include "main/last_resort_hooks.hpp"

#include "base/async/spawn.hpp"
#include "base/random/secure_random.hpp"
#include "base/testing/fake_clock.hpp"

#include <QDir>
#include <QEventLoop>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace tarvo::app {
namespace {

class LastResortHooksTest : public testing::QtAppTest {
protected:
    QTemporaryDir folder;
    testing::FakeClock clock;
    SecureRandom random;
    StartupRecord record;
    QQmlEngine qml;

    void startDiagnostics() {
        record.runtime = platforms::DiagnosticsRuntime::fromDirectory(folder.path(), QStringLiteral("Test OS"), clock, random);
        record.log = &record.runtime->log();
    }

    // Waits until every incident the log names waits in the upload queue, so that no write outlives
    // the test.
    void TearDown() override {
        if (!record.log) {
            return;
        }
        const auto incidents = logLines().filter(QLatin1String("\"app_incident\"")).size();
        const QDir queue(QDir(folder.path()).filePath(QStringLiteral("queue")));
        EXPECT_TRUE(spinUntil([&] { return queue.entryList({QStringLiteral("*.json")}, QDir::Files).size() >= incidents; }));
    }

    // The application log's lines once every write has finished.
    QStringList logLines() {
        await(record.log->flush());
        return await(record.log->tail());
    }

    // Throws from a slot run by the event loop; answers whether the loop ran the next event.
    bool throwFromTheEventLoop() {
        bool ranAfter = false;
        QTimer::singleShot(0, [] { throw std::runtime_error("slot failed"); });
        QTimer::singleShot(0, [&ranAfter] { ranAfter = true; });
        return spinUntil([&ranAfter] { return ranAfter; });
    }

    static void failInATask() {
        async::spawn([]() -> QCoro::Task<void> {
            throw std::runtime_error("task failed");
            co_return;
        }());
    }

    // One error of each kind; the program must run on after each.
    void raiseOneOfEachKind() {
        loadBrokenView();
        EXPECT_TRUE(throwFromTheEventLoop());
        failInATask();
    }

    void loadBrokenView() {
        QQmlComponent component(&qml);
        component.setData("import QtQuick\nItem { width: missingThing.width }", QUrl(QStringLiteral("qrc:/broken.qml")));
        std::unique_ptr<QObject> view(component.create());
        ASSERT_TRUE(view);
    }
};

bool hasIncident(const QStringList &lines, const char *code, const char *severity) {
    for (const QString &line : lines) {
        if (line.contains(QLatin1String("\"app_incident\"")) &&
            line.contains(QStringLiteral("\"errorCode\":\"%1\"").arg(QLatin1String(code))) &&
            line.contains(QStringLiteral("\"severity\":\"%1\"").arg(QLatin1String(severity)))) {
            return true;
        }
    }
    return false;
}

TEST_F(LastResortHooksTest, RecordsEachKindOfUncaughtErrorAndRunsOn) {
    startDiagnostics();
    const LastResortHooks hooks(record, qml);

    raiseOneOfEachKind();

    const QStringList lines = logLines();
    EXPECT_TRUE(hasIncident(lines, "view_uncaught_error", "error")) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(hasIncident(lines, "platform_uncaught_error", "fatal")) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(hasIncident(lines, "zone_uncaught_error", "fatal")) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines.join(u'\n').contains(QLatin1String("slot failed")));
    EXPECT_TRUE(lines.join(u'\n').contains(QLatin1String("\"library\":\"QtQml\"")));
}

TEST_F(LastResortHooksTest, BeforeDiagnosticsExistErrorsAreDroppedWithoutACrash) {
    const LastResortHooks hooks(record, qml);
    raiseOneOfEachKind();
    EXPECT_TRUE(folder.isValid());
    EXPECT_TRUE(QDir(folder.path()).isEmpty());
}

TEST_F(LastResortHooksTest, DiagnosticsStartedLaterAreUsedByTheHooksAlreadyInstalled) {
    const LastResortHooks hooks(record, qml);
    startDiagnostics();
    EXPECT_TRUE(throwFromTheEventLoop());
    EXPECT_TRUE(hasIncident(logLines(), "platform_uncaught_error", "fatal"));
}

TEST_F(LastResortHooksTest, RemovingTheHooksRestoresTheDefaultSink) {
    startDiagnostics();
    { const LastResortHooks hooks(record, qml); }
    failInATask();
    EXPECT_FALSE(hasIncident(logLines(), "zone_uncaught_error", "fatal"));
}

// What is thrown need not be a standard exception.
TEST_F(LastResortHooksTest, ErrorsOfAnyTypeAreRecorded) {
    startDiagnostics();
    const LastResortHooks hooks(record, qml);
    bool ranAfter = false;
    QTimer::singleShot(0, [] { throw 42; });
    QTimer::singleShot(0, [] { throw QStringLiteral("a text"); });
    QTimer::singleShot(0, [&ranAfter] { ranAfter = true; });
    EXPECT_TRUE(spinUntil([&ranAfter] { return ranAfter; }));
    async::spawn([]() -> QCoro::Task<void> {
        throw 7.5;
        co_return;
    }());

    const QStringList lines = logLines();
    EXPECT_EQ(lines.filter(QLatin1String("\"errorCode\":\"platform_uncaught_error\"")).size(), 2) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(hasIncident(lines, "zone_uncaught_error", "fatal")) << lines.join(u'\n').toStdString();
}

// A slot may run an event loop of its own (a modal wait); what an event inside it throws must not
// leave the loops unable to deliver later events.
TEST_F(LastResortHooksTest, AnErrorInsideANestedEventLoopLeavesTheLoopsWorking) {
    startDiagnostics();
    const LastResortHooks hooks(record, qml);
    bool nestedEnded = false;
    QTimer::singleShot(0, [&nestedEnded] {
        QEventLoop nested;
        QTimer::singleShot(0, [] { throw std::runtime_error("nested slot failed"); });
        QTimer::singleShot(20, &nested, &QEventLoop::quit);
        nested.exec();
        nestedEnded = true;
    });
    EXPECT_TRUE(spinUntil([&nestedEnded] { return nestedEnded; }));
    EXPECT_TRUE(throwFromTheEventLoop());
    EXPECT_TRUE(hasIncident(logLines(), "platform_uncaught_error", "fatal"));
}

} // namespace
} // namespace tarvo::app
