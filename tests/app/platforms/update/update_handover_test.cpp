// What a release started by the update helper reads at its start: the health confirmation and the
// rollback flag, on real files in a private temporary folder.

#include "qt_app_fixture.hpp"
#include "scoped_environment.hpp"
#include "platforms/update/update_handover.hpp"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tarvo::platforms {
namespace {

using plugins::test::ScopedEnvironment;

// The order of the members matters: `tmpdir` takes its value from the path of `temporary`, so the
// folder has to be constructed first, and it is destroyed only after the variable's guard is gone.
class UpdateHandoverTest : public testing::QtAppTest {
protected:
    QTemporaryDir temporary;
    // The system temporary folder, as the code under test sees it.
    ScopedEnvironment tmpdir{"TMPDIR", QFile::encodeName(temporary.path()).toStdString()};

    // Joins without resolving ".." segments, which the cases with "nested/../../health.marker" and
    // "folder-link/../victim" depend on.
    QString inTemporary(const QString &name) const { return QDir(temporary.path()).filePath(name); }

    // A file that cannot be opened reads as "<missing>", so a comparison tells an absent file from
    // an empty one.
    static QByteArray contentOf(const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
};

TEST_F(UpdateHandoverTest, WritesTheTokenIntoAHealthFileDirectlyInTheTemporaryFolder) {
    const QString health = inTemporary(QStringLiteral("tarvo-update-health-t1.marker"));
    // The file already holds 27 bytes and the token has 2: a write that did not truncate would
    // leave the old tail behind and fail the comparison at the end.
    QFile stale(health);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("an older and longer content");
    stale.close();
    // Two blanks before the path and one after it: the test passes only if they are trimmed, since
    // the untrimmed value names another file.
    const ScopedEnvironment file(kUpdateHealthFileVariable, QFile::encodeName(QStringLiteral("  ") + health + u' ').toStdString());
    const ScopedEnvironment token(kUpdateHealthTokenVariable, "t1");
    await(confirmUpdateHealth());
    EXPECT_EQ(contentOf(health), QByteArray("t1"));
}

TEST_F(UpdateHandoverTest, NeverWritesAHealthFileAnywhereElse) {
    ASSERT_TRUE(QDir(temporary.path()).mkpath(QStringLiteral("nested")));
    QTemporaryDir elsewhere;
    // A subfolder, another temporary folder, and a path that goes down one level and up two, so
    // that it ends in the parent of the temporary folder. The last one needs "nested" to exist to
    // be resolvable at all.
    const QString candidates[] = {
        inTemporary(QStringLiteral("nested/health.marker")),
        QDir(elsewhere.path()).filePath(QStringLiteral("health.marker")),
        inTemporary(QStringLiteral("nested/../../health.marker")),
    };
    for (const QString &path : candidates) {
        const ScopedEnvironment file(kUpdateHealthFileVariable, QFile::encodeName(path).toStdString());
        const ScopedEnvironment token(kUpdateHealthTokenVariable, "t1");
        await(confirmUpdateHealth());
        EXPECT_FALSE(QFile::exists(path)) << path.toStdString();
    }
}

// What a hostile environment may name in place of a plain file in the temporary folder: the token
// must never land outside it, and start-up must not hang on the way.
TEST_F(UpdateHandoverTest, NeverWritesThroughALinkOrIntoSomethingThatIsNotAFile) {
    QTemporaryDir elsewhere;
    const QString outsideFile = QDir(elsewhere.path()).filePath(QStringLiteral("victim"));
    QFile victim(outsideFile);
    ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
    victim.write("kept");
    victim.close();
    ASSERT_TRUE(QDir(elsewhere.path()).mkpath(QStringLiteral("deep")));
    ASSERT_TRUE(QFile::link(outsideFile, inTemporary(QStringLiteral("file-link"))));
    // The system resolves "folder-link/.." through the link to the parent of "deep", which is
    // `elsewhere`, so "folder-link/../victim" opens `outsideFile` there.
    ASSERT_TRUE(QFile::link(QDir(elsewhere.path()).filePath(QStringLiteral("deep")), inTemporary(QStringLiteral("folder-link"))));
    const QString fifo = inTemporary(QStringLiteral("health.fifo"));
    // Opening a pipe for writing blocks until a reader comes, unless the open is non-blocking; a
    // blocking one would keep `await` from ending.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    struct Case {
        QString healthFile;
        QString mustStayUntouched; // none for a pipe, which nobody may open without a partner
    };
    const Case cases[] = {
        {inTemporary(QStringLiteral("file-link")), outsideFile},
        // The lexical parent of "folder-link/../victim" is the temporary folder; the real one is not.
        {inTemporary(QStringLiteral("folder-link/../victim")), outsideFile},
        {fifo, {}},
    };
    for (const Case &c : cases) {
        const ScopedEnvironment file(kUpdateHealthFileVariable, QFile::encodeName(c.healthFile).toStdString());
        const ScopedEnvironment token(kUpdateHealthTokenVariable, "t1");
        await(confirmUpdateHealth());
        if (!c.mustStayUntouched.isEmpty()) {
            EXPECT_EQ(contentOf(c.mustStayUntouched), QByteArray("kept")) << c.healthFile.toStdString();
        }
    }
    // Checked once more after the last case, which has no file of its own to compare.
    EXPECT_EQ(contentOf(outsideFile), QByteArray("kept"));
}

TEST_F(UpdateHandoverTest, DoesNothingWithoutBothVariables) {
    const QString health = inTemporary(QStringLiteral("health.marker"));
    {
        const ScopedEnvironment file(kUpdateHealthFileVariable, QFile::encodeName(health).toStdString());
        const ScopedEnvironment token(kUpdateHealthTokenVariable, "");
        await(confirmUpdateHealth());
    }
    {
        // Blanks alone count as no path. There is no file to look for here, so this block only
        // shows that the call ends without an error.
        const ScopedEnvironment file(kUpdateHealthFileVariable, "   ");
        const ScopedEnvironment token(kUpdateHealthTokenVariable, "t1");
        await(confirmUpdateHealth());
    }
    EXPECT_FALSE(QFile::exists(health));
}

TEST_F(UpdateHandoverTest, AFileThatCannotBeWrittenIsIgnored) {
    const QString folderInTheWay = inTemporary(QStringLiteral("health.marker"));
    // A folder in the file's place makes the open for writing fail, whatever rights the user has.
    ASSERT_TRUE(QDir().mkpath(folderInTheWay));
    const ScopedEnvironment file(kUpdateHealthFileVariable, QFile::encodeName(folderInTheWay).toStdString());
    const ScopedEnvironment token(kUpdateHealthTokenVariable, "t1");
    EXPECT_NO_THROW(await(confirmUpdateHealth()));
}

// The value is compared as it stands: " 1" does not count, although blanks around the health
// file's path are trimmed.
TEST(UpdateRollbackFlagTest, IsSetOnlyByExactlyOne) {
    struct Case {
        const char *value;
        bool rolledBack;
    };
    for (const Case &c : {Case{"1", true}, Case{"0", false}, Case{" 1", false}, Case{"true", false}, Case{"", false}}) {
        const ScopedEnvironment flag(kUpdateRolledBackVariable, c.value);
        EXPECT_EQ(wasWindowsUpdateRolledBack(), c.rolledBack) << c.value;
    }
    // An absent variable is a case apart from the empty value in the loop.
    const ScopedEnvironment absent(kUpdateRolledBackVariable, std::nullopt);
    EXPECT_FALSE(wasWindowsUpdateRolledBack());
}

} // namespace
} // namespace tarvo::platforms
