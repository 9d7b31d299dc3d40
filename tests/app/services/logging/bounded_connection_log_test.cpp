#include "services/logging/bounded_connection_log.hpp"

#include "base/errors/file_system_exception.hpp"
#include "base/testing/fake_clock.hpp"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>

namespace tarvo::logging {
namespace {

namespace fs = std::filesystem;

// 2026-01-01T00:00:00Z.
constexpr Instant newYear = Instant::fromMilliseconds(1'767'225'600'000);
const QTimeZone moscow(3 * 3600);

fs::path toPath(const QString &path) { return fs::path(path.toStdU16String()); }

void setModified(const QString &path, Instant at) {
    const std::chrono::sys_time<std::chrono::microseconds> time{std::chrono::microseconds(at.microseconds())};
    fs::last_write_time(toPath(path), std::chrono::file_clock::from_sys(time));
}

void writeFile(const QString &path, qsizetype size) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_TRUE(file.resize(size));
}

QByteArray readFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class BoundedConnectionLogTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(_folder.isValid()); }
    [[nodiscard]] QString path(const QString &name) const { return _folder.filePath(name); }
    [[nodiscard]] QStringList remaining() const {
        return QDir(_folder.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    }

    QTemporaryDir _folder;
    testing::FakeClock _clock{newYear};
    BoundedConnectionLog _log{_clock, _folder.path(), moscow};
};

TEST_F(BoundedConnectionLogTest, LinesCarryTheLocalTimeAndOneLineOfText) {
    struct Case {
        const char *label;
        Instant at;
        QTimeZone zone;
        QString text;
        QString line;
    };
    const Case cases[] = {
        {"line breaks fold into one space", newYear, moscow, QStringLiteral("two\r\n\r\nwords "),
         QStringLiteral("2026-01-01T03:00:00.000 two words\n")},
        {"microseconds when not zero", newYear + std::chrono::microseconds(6'007), moscow,
         QStringLiteral("\nattempt_start attempt=1"), QStringLiteral("2026-01-01T03:00:00.006007 attempt_start attempt=1\n")},
        {"a lone carriage return", newYear + std::chrono::milliseconds(45), QTimeZone::utc(),
         QStringLiteral("a\rb"), QStringLiteral("2026-01-01T00:00:00.045 a b\n")},
        {"year beyond 9999", Instant::fromMilliseconds(253'402'300'800'000), QTimeZone::utc(), QStringLiteral("x"),
         QStringLiteral("+010000-01-01T00:00:00.000 x\n")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(BoundedConnectionLog(_clock, _folder.path(), c.zone).line(c.at, c.text), c.line);
    }
}

TEST_F(BoundedConnectionLogTest, FileNamesCarryTheLocalStampOfThePreparation) {
    const Instant at = newYear + std::chrono::hours(24) + std::chrono::seconds(3 * 60 + 4) +
                       std::chrono::microseconds(5'006'007);
    EXPECT_EQ(_log.fileName(at), QStringLiteral("connection-20260102-030309-006007.log"));
}

TEST_F(BoundedConnectionLogTest, AppendsInOrderCreatingTheFolders) {
    const QString file = path(QStringLiteral("logs/deeper/connection-1.log"));
    _log.append(file, QStringLiteral("core_ready port=20809"));
    _clock.advance(std::chrono::milliseconds(1));
    _log.append(file, QStringLiteral("connection_ready attempt=1"));
    EXPECT_EQ(readFile(file), "2026-01-01T03:00:00.000 core_ready port=20809\n"
                              "2026-01-01T03:00:00.001 connection_ready attempt=1\n");
    _log.append(std::nullopt, QStringLiteral("nowhere"));
    EXPECT_EQ(remaining(), QStringList{QStringLiteral("logs")});
}

TEST_F(BoundedConnectionLogTest, AFullFileDropsLinesThatDoNotFit) {
    const qsizetype lineBytes = _log.line(newYear, QStringLiteral("x")).toUtf8().size();
    struct Case {
        const char *label;
        qsizetype present;
        bool written;
    };
    for (const Case &c : {Case{"fits exactly", BoundedConnectionLog::maxFileBytes - lineBytes, true},
                          Case{"one byte too many", BoundedConnectionLog::maxFileBytes - lineBytes + 1, false}}) {
        SCOPED_TRACE(c.label);
        const QString file = path(QString::fromLatin1(c.label) + QStringLiteral(".log"));
        writeFile(file, c.present);
        _log.append(file, QStringLiteral("x"));
        EXPECT_EQ(QFileInfo(file).size(), c.written ? BoundedConnectionLog::maxFileBytes : c.present);
    }
    // A later, shorter line may still fit where a longer one did not.
    const QString file = path(QStringLiteral("nearly-full.log"));
    writeFile(file, BoundedConnectionLog::maxFileBytes - lineBytes);
    _log.append(file, QStringLiteral("xy"));
    _log.append(file, QStringLiteral("x"));
    EXPECT_EQ(QFileInfo(file).size(), BoundedConnectionLog::maxFileBytes);
}

TEST_F(BoundedConnectionLogTest, AWriteThatFailsIsPassedOnAndLaterWritesGoOn) {
    const QString file = path(QStringLiteral("blocked.log"));
    ASSERT_TRUE(QDir().mkpath(file));
    EXPECT_THROW(_log.append(file, QStringLiteral("lost")), FileSystemException);
    ASSERT_TRUE(QDir().rmdir(file));
    _log.append(file, QStringLiteral("kept"));
    EXPECT_EQ(readFile(file), "2026-01-01T03:00:00.000 kept\n");
}

TEST_F(BoundedConnectionLogTest, TheAgePassKeepsFilesOfExactlySevenDays) {
    const Instant cutoff = newYear - BoundedConnectionLog::maxAge;
    writeFile(path(QStringLiteral("exactly.log")), 10);
    setModified(path(QStringLiteral("exactly.log")), cutoff);
    writeFile(path(QStringLiteral("older.log")), 10);
    setModified(path(QStringLiteral("older.log")), cutoff - std::chrono::microseconds(1));
    writeFile(path(QStringLiteral("protected.log")), 10);
    setModified(path(QStringLiteral("protected.log")), cutoff - std::chrono::hours(100));
    _log.cleanup(_folder.path(), {path(QStringLiteral("protected.log"))});
    EXPECT_EQ(remaining(), (QStringList{QStringLiteral("exactly.log"), QStringLiteral("protected.log")}));
}

TEST_F(BoundedConnectionLogTest, TheSizePassDeletesTheOldestUntilTheBudgetHolds) {
    for (int i = 0; i < 11; ++i) {
        const QString file = path(QStringLiteral("connection-%1.log").arg(i, 2, 10, QLatin1Char('0')));
        writeFile(file, BoundedConnectionLog::maxFileBytes);
        setModified(file, newYear - std::chrono::minutes(60 - i));
    }
    _log.cleanup(_folder.path(), {path(QStringLiteral("connection-10.log"))});
    const QStringList left = remaining();
    EXPECT_EQ(left.size(), 10);
    EXPECT_FALSE(left.contains(QStringLiteral("connection-00.log")));
}

TEST_F(BoundedConnectionLogTest, AProtectedFileOverTheBudgetStaysAlone) {
    writeFile(path(QStringLiteral("big.log")), BoundedConnectionLog::maxTotalBytes + 1);
    setModified(path(QStringLiteral("big.log")), newYear - std::chrono::hours(3));
    for (const char *name : {"a.log", "b.log"}) {
        writeFile(path(QString::fromLatin1(name)), 100);
    }
    // Another spelling of the protected path protects the same file.
    _log.cleanup(_folder.path(), {path(QStringLiteral("sub/../BIG.log"))});
    EXPECT_EQ(remaining(), QStringList{QStringLiteral("big.log")});
}

TEST_F(BoundedConnectionLogTest, OnlyDirectLogFilesInAnyCaseArePruned) {
    const Instant old = newYear - BoundedConnectionLog::maxAge - std::chrono::hours(1);
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("sub"))));
    for (const char *name : {"upper.LOG", "other.txt", "sub/nested.log", "diagnostics.log"}) {
        writeFile(path(QString::fromLatin1(name)), 10);
        setModified(path(QString::fromLatin1(name)), old);
    }
    fs::create_symlink(toPath(path(QStringLiteral("other.txt"))), toPath(path(QStringLiteral("link.log"))));
    _log.cleanup(_folder.path(), {});
    EXPECT_EQ(remaining(), (QStringList{QStringLiteral("link.log"), QStringLiteral("other.txt"), QStringLiteral("sub")}));
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("sub/nested.log"))));
}

// A program of the user that puts a link at a log's path, or in the place of the log folder, gets
// nothing written or deleted through it.
TEST_F(BoundedConnectionLogTest, ALinkAtALogOrAtItsFolderIsRefusedAndItsTargetStaysAsItWas) {
    const Instant old = newYear - BoundedConnectionLog::maxAge - std::chrono::hours(1);
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("victim"))));
    const QString precious = path(QStringLiteral("victim/precious.log"));
    writeFile(precious, 10);
    setModified(precious, old);
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("NIVRA/logs"))));
    const QString linked = path(QStringLiteral("NIVRA/logs/connection-1.log"));
    fs::create_symlink(toPath(precious), toPath(linked));
    EXPECT_THROW(_log.append(linked, QStringLiteral("core_ready port=20809")), FileSystemException);
    // A hard link names the very file as well.
    ASSERT_TRUE(QFile::remove(linked));
    fs::create_hard_link(toPath(precious), toPath(linked));
    EXPECT_THROW(_log.append(linked, QStringLiteral("core_ready port=20809")), FileSystemException);

    ASSERT_TRUE(QDir(path(QStringLiteral("NIVRA/logs"))).removeRecursively());
    fs::create_symlink(toPath(path(QStringLiteral("victim"))), toPath(path(QStringLiteral("NIVRA/logs"))));
    EXPECT_THROW(_log.append(path(QStringLiteral("NIVRA/logs/connection-2.log")), QStringLiteral("x")),
                 FileSystemException);
    EXPECT_THROW(_log.beginSession(QStringLiteral("tun"), QStringLiteral("node:443"),
                                   path(QStringLiteral("NIVRA/logs/connection-2.log")), QStringLiteral("connect"),
                                   QStringLiteral("smart")),
                 FileSystemException);
    EXPECT_THROW(_log.cleanup(path(QStringLiteral("NIVRA/logs")), {}), FileSystemException);

    EXPECT_EQ(QDir(path(QStringLiteral("victim"))).entryList(QDir::Files), QStringList{QStringLiteral("precious.log")});
    EXPECT_EQ(readFile(precious), QByteArray(10, '\0'));
}

TEST_F(BoundedConnectionLogTest, LogFilesAndFoldersArePrivateToTheUser) {
    const QString file = path(QStringLiteral("NIVRA/logs/connection-1.log"));
    _log.append(file, QStringLiteral("x"));
    EXPECT_EQ(fs::status(toPath(file)).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(toPath(path(QStringLiteral("NIVRA/logs")))).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(toPath(path(QStringLiteral("NIVRA")))).permissions(), fs::perms::owner_all);
}

TEST_F(BoundedConnectionLogTest, ASessionPrunesItsFolderThenWritesItsStart) {
    const QString old = path(QStringLiteral("logs/connection-old.log"));
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("logs"))));
    writeFile(old, 10);
    setModified(old, newYear - BoundedConnectionLog::maxAge - std::chrono::seconds(1));
    const QString file = path(QStringLiteral("logs/") + _log.fileName(newYear));
    _log.beginSession(QStringLiteral("tun"), QStringLiteral("jp1.nodes.example:443"), file, QStringLiteral("switch"),
                      QStringLiteral("smart"));
    EXPECT_FALSE(QFile::exists(old));
    EXPECT_EQ(readFile(file),
              "2026-01-01T03:00:00.000 session_start reason=switch mode=tun route=smart node=jp1.nodes.example:443\n");
    _log.cleanup(path(QStringLiteral("missing")), {});
}

} // namespace
} // namespace tarvo::logging
