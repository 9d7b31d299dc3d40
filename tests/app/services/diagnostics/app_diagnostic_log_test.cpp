/*
 * Exercises the diagnostic log: the line format, rotation by size, the tail kept in memory and
 * what happens when the disk refuses a write. Tests prepare files in a temporary folder, log
 * through `log` and compare bytes or file names. A line goes to the current file and to memory, so
 * it can be lost on disk and still appear in `tail`. The fake clock keeps timestamps fixed, which
 * makes line sizes exact.
 */
#include "services/diagnostics/app_diagnostic_log.hpp"

#include "qt_app_fixture.hpp"
#include "base/testing/fake_clock.hpp"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

namespace tarvo::diagnostics {
namespace {

constexpr qint64 kMax = AppDiagnosticLog::kMaxFileBytes;

class AppDiagnosticLogTest : public testing::QtAppTest {
protected:
    QString path(const QString &name) const { return QDir(folder.path()).filePath(name); }
    // A file that is missing or cannot be opened reads as empty.
    QByteArray read(const QString &name) const {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Needs a size of at least 1, as the last byte becomes the LF. That LF makes the content end
    // as a whole line, so a logged line starts on its own.
    void fill(const QString &name, qint64 size, char marker) const {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray bytes(size, marker);
        bytes.back() = '\n';
        file.write(bytes);
    }
    // A line whose encoded size, with its LF, is exactly `size` bytes.
    void writeLineOfSize(qint64 size) {
        const QByteArray base = R"({"timestamp":"2026-01-01T00:00:00.000Z","level":"info","event":"e","metadata":{"p":""}})";
        // The 1 is for the LF. For a size of 600 the frame takes 87 bytes, which leaves 512
        // characters of padding, one byte each in UTF-8.
        const qint64 pad = size - base.size() - 1;
        ASSERT_GE(pad, 0);
        await(log.info(QStringLiteral("e"), {{QStringLiteral("p"), QString(pad, u'x')}}));
    }
    QStringList files() const { return QDir(folder.path()).entryList(QDir::Files, QDir::Name); }

    QTemporaryDir folder;
    tarvo::testing::FakeClock clock;
    // Built from `folder` and `clock`, so it is declared after them.
    AppDiagnosticLog log{folder.path(), clock};
};

TEST_F(AppDiagnosticLogTest, LineFormat) {
    // Line breaks become spaces, spaces in the event name become underscores, and the token's
    // value is masked inside the error text. The `password` entry is dropped together with its
    // key.
    await(log.error(QStringLiteral("control request failed"), DiagnosticError(QStringLiteral("first\nsecond token=abc")),
                    {{QStringLiteral("endpoint"), QStringLiteral("/api/v1/me")}, {QStringLiteral("password"), 1}},
                    QStringLiteral("#0 a\n#1 b")));
    // The only entry is a secret one, so the whole `metadata` field is left out instead of
    // appearing empty.
    await(log.warn(QStringLiteral("quiet"), std::nullopt, {{QStringLiteral("secret"), QStringLiteral("x")}}));
    EXPECT_EQ(read(QStringLiteral("app-current.log")),
              R"({"timestamp":"2026-01-01T00:00:00.000Z","level":"error","event":"control_request_failed",)"
              R"("error":"first second token=[REDACTED]","stackTrace":"#0 a #1 b","metadata":{"endpoint":"/api/v1/me"}})"
              "\n"
              R"({"timestamp":"2026-01-01T00:00:00.000Z","level":"warn","event":"quiet"})"
              "\n");
}

TEST_F(AppDiagnosticLogTest, RotatesBeforeALineThatDoesNotFit) {
    // 1'048'000 + 600 = 1'048'600 bytes would exceed the limit, so the old content moves to
    // `app-1.log` and the line opens a new file.
    fill(QStringLiteral("app-current.log"), 1'048'000, 'a');
    writeLineOfSize(600);
    EXPECT_EQ(read(QStringLiteral("app-1.log")).size(), 1'048'000);
    EXPECT_EQ(read(QStringLiteral("app-current.log")).size(), 600);
}

TEST_F(AppDiagnosticLogTest, ALineThatFillsTheFileExactlyIsAppended) {
    // (kMax - 600) + 600 is exactly kMax: the limit itself is still allowed, and no second file
    // may appear.
    fill(QStringLiteral("app-current.log"), kMax - 600, 'a');
    writeLineOfSize(600);
    EXPECT_EQ(read(QStringLiteral("app-current.log")).size(), kMax);
    EXPECT_EQ(files(), QStringList{QStringLiteral("app-current.log")});
}

TEST_F(AppDiagnosticLogTest, KeepsThreeFilesAcrossRotations) {
    for (char batch = '1'; batch <= '4'; ++batch) {
        // Leaves 10 bytes, fewer than any log line needs, so each round forces one rotation. After
        // the fourth, `app-1.log` holds batch 4 and `app-2.log` batch 3, while batches 1 and 2 are
        // gone.
        fill(QStringLiteral("app-current.log"), kMax - 10, batch);
        await(log.info(QStringLiteral("rotated")));
    }
    EXPECT_EQ(files(), (QStringList{QStringLiteral("app-1.log"), QStringLiteral("app-2.log"),
                                    QStringLiteral("app-current.log")}));
    EXPECT_TRUE(read(QStringLiteral("app-2.log")).startsWith('3'));
    EXPECT_TRUE(read(QStringLiteral("app-1.log")).startsWith('4'));
    EXPECT_TRUE(read(QStringLiteral("app-current.log")).contains("rotated"));
}

TEST_F(AppDiagnosticLogTest, MemoryRingKeeps500AndTailGivesTheLast300) {
    // The writes are not awaited, yet the tail must include them all. The last 300 of 501 lines
    // begin at 501 - 300 + 1 = 202.
    for (int i = 1; i <= 501; ++i) {
        (void)log.info(QStringLiteral("line"), {{QStringLiteral("n"), i}});
    }
    const QStringList tail = await(log.tail());
    ASSERT_EQ(tail.size(), 300);
    EXPECT_TRUE(tail.first().contains(R"("n":202)"));
    EXPECT_TRUE(tail.last().contains(R"("n":501)"));
}

TEST_F(AppDiagnosticLogTest, TailBeforeTheFirstWriteReadsTheFilesOldestFirst) {
    const auto writeFile = [this](const QString &name, int from, int to) {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        for (int i = from; i <= to; ++i) {
            // CRLF and a blank line after each record: the tail must strip the CR and skip the
            // empty lines.
            file.write("{\"n\":" + QByteArray::number(i) + "}\r\n\n");
        }
    };
    // The files hold 200 + 50 + 150 = 400 lines. The last 300 begin at 101, inside `app-2.log`, so
    // the tail has to join all three files in the right order.
    writeFile(QStringLiteral("app-2.log"), 1, 200);
    writeFile(QStringLiteral("app-1.log"), 201, 250);
    writeFile(QStringLiteral("app-current.log"), 251, 400);
    const QStringList tail = await(log.tail());
    ASSERT_EQ(tail.size(), 300);
    EXPECT_EQ(tail.first(), QStringLiteral("{\"n\":101}"));
    EXPECT_EQ(tail.last(), QStringLiteral("{\"n\":400}"));
}

TEST_F(AppDiagnosticLogTest, AFolderThatCannotBeCreatedStillLogsInMemory) {
    // A regular file stands where the log folder's parent should be, so the folder cannot be made.
    fill(QStringLiteral("file"), 10, 'x');
    AppDiagnosticLog blocked(QDir(path(QStringLiteral("file"))).filePath(QStringLiteral("diagnostics")), clock);
    await(blocked.info(QStringLiteral("kept")));
    const QStringList tail = await(blocked.tail());
    ASSERT_EQ(tail.size(), 1);
    EXPECT_TRUE(tail.first().contains("kept"));
}

// A rotation that cannot move the files (one of them is held by another program) loses the line
// rather than growing the current file past its limit.
TEST_F(AppDiagnosticLogTest, ALineIsLostWhenTheFilesCannotRotate) {
    fill(QStringLiteral("app-current.log"), kMax - 10, 'a');
    // Directories with content occupy both rotation names. A file cannot be renamed over them, and
    // they cannot be removed like a file.
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("app-1.log/held")));
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("app-2.log/held")));
    await(log.info(QStringLiteral("does not fit")));
    EXPECT_EQ(read(QStringLiteral("app-current.log")).size(), kMax - 10);
    // The line is missing on disk but still kept in memory.
    EXPECT_EQ(await(log.tail()).size(), 1);
}

// The disk fills up in the middle of a line: the files hold whole lines only, and the line after
// the failed one starts on a line of its own.
TEST_F(AppDiagnosticLogTest, AnAppendCutShortByAFullDiskLeavesNoPartOfItsLine) {
    fill(QStringLiteral("app-current.log"), 1000, 'a');
    const QByteArray before = read(QStringLiteral("app-current.log"));
    {
        // A file-size limit stands in for the full disk: writes past it fail after a short write.
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        // `SIGXFSZ` is ignored above because its default action would end the process; with it
        // ignored, a write past the limit returns an error instead.
        rlimit saved{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit limited = saved;
        // The file has 1000 bytes, so 50 bytes of a line of more than 300 still fit before the
        // write fails. Only the soft limit is lowered, which lets the process raise it again
        // afterwards.
        limited.rlim_cur = 1050;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        await(log.info(QStringLiteral("lost"), {{QStringLiteral("p"), QString(300, u'x')}}));
        ::setrlimit(RLIMIT_FSIZE, &saved);
        // Restored after the limit, so no write can meet the low limit with the default action in
        // place.
        std::signal(SIGXFSZ, previous);
    }
    await(log.info(QStringLiteral("after")));
    const QByteArray after = read(QStringLiteral("app-current.log"));
    // The old content must be intact, and the next line must follow it directly, without the 50
    // bytes of the failed one.
    ASSERT_TRUE(after.startsWith(before));
    const QByteArray added = after.mid(before.size());
    EXPECT_EQ(added.toStdString(), R"({"timestamp":"2026-01-01T00:00:00.000Z","level":"info","event":"after"})"
                     "\n");
    const QStringList tail = await(log.tail());
    EXPECT_EQ(tail.size(), 2) << "the lost line stays in memory";
}

} // namespace
} // namespace tarvo::diagnostics
