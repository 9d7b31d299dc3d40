// What a release started by the update helper reads at its start: the health confirmation and the
// rollback flag, on real files in a private temporary folder.

#include "qt_app_fixture.hpp"
#include "update/update_handover.hpp"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarvo::platforms {
namespace {

// Sets an environment variable for the life of the guard; restores the previous state after.
class EnvironmentValue {
public:
    EnvironmentValue(const char *name, const QByteArray &value)
        : _name(name), _had(qEnvironmentVariableIsSet(name)), _before(qgetenv(name)) {
        qputenv(name, value);
    }
    ~EnvironmentValue() {
        if (_had) {
            qputenv(_name, _before);
        } else {
            qunsetenv(_name);
        }
    }
    EnvironmentValue(const EnvironmentValue &) = delete;
    EnvironmentValue &operator=(const EnvironmentValue &) = delete;

private:
    const char *_name;
    bool _had;
    QByteArray _before;
};

class UpdateHandoverTest : public testing::QtAppTest {
protected:
    QTemporaryDir temporary;
    // The system temporary folder, as the code under test sees it.
    EnvironmentValue tmpdir{"TMPDIR", QFile::encodeName(temporary.path())};

    QString inTemporary(const QString &name) const { return QDir(temporary.path()).filePath(name); }

    static QByteArray contentOf(const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
};

TEST_F(UpdateHandoverTest, WritesTheTokenIntoAHealthFileDirectlyInTheTemporaryFolder) {
    const QString health = inTemporary(QStringLiteral("tarvo-update-health-t1.marker"));
    QFile stale(health);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("an older and longer content");
    stale.close();
    const EnvironmentValue file(kUpdateHealthFileVariable, QFile::encodeName(QStringLiteral("  ") + health + u' '));
    const EnvironmentValue token(kUpdateHealthTokenVariable, "t1");
    await(confirmUpdateHealth());
    EXPECT_EQ(contentOf(health), QByteArray("t1"));
}

TEST_F(UpdateHandoverTest, NeverWritesAHealthFileAnywhereElse) {
    ASSERT_TRUE(QDir(temporary.path()).mkpath(QStringLiteral("nested")));
    QTemporaryDir elsewhere;
    const QString candidates[] = {
        inTemporary(QStringLiteral("nested/health.marker")),
        QDir(elsewhere.path()).filePath(QStringLiteral("health.marker")),
        inTemporary(QStringLiteral("nested/../../health.marker")),
    };
    for (const QString &path : candidates) {
        const EnvironmentValue file(kUpdateHealthFileVariable, QFile::encodeName(path));
        const EnvironmentValue token(kUpdateHealthTokenVariable, "t1");
        await(confirmUpdateHealth());
        EXPECT_FALSE(QFile::exists(path)) << path.toStdString();
    }
}

TEST_F(UpdateHandoverTest, DoesNothingWithoutBothVariables) {
    const QString health = inTemporary(QStringLiteral("health.marker"));
    {
        const EnvironmentValue file(kUpdateHealthFileVariable, QFile::encodeName(health));
        const EnvironmentValue token(kUpdateHealthTokenVariable, "");
        await(confirmUpdateHealth());
    }
    {
        const EnvironmentValue file(kUpdateHealthFileVariable, "   ");
        const EnvironmentValue token(kUpdateHealthTokenVariable, "t1");
        await(confirmUpdateHealth());
    }
    EXPECT_FALSE(QFile::exists(health));
}

TEST_F(UpdateHandoverTest, AFileThatCannotBeWrittenIsIgnored) {
    const QString folderInTheWay = inTemporary(QStringLiteral("health.marker"));
    ASSERT_TRUE(QDir().mkpath(folderInTheWay));
    const EnvironmentValue file(kUpdateHealthFileVariable, QFile::encodeName(folderInTheWay));
    const EnvironmentValue token(kUpdateHealthTokenVariable, "t1");
    EXPECT_NO_THROW(await(confirmUpdateHealth()));
}

TEST(UpdateRollbackFlagTest, IsSetOnlyByExactlyOne) {
    struct Case {
        const char *value;
        bool rolledBack;
    };
    for (const Case &c : {Case{"1", true}, Case{"0", false}, Case{" 1", false}, Case{"true", false}, Case{"", false}}) {
        const EnvironmentValue flag(kUpdateRolledBackVariable, c.value);
        EXPECT_EQ(wasWindowsUpdateRolledBack(), c.rolledBack) << c.value;
    }
    qunsetenv(kUpdateRolledBackVariable);
    EXPECT_FALSE(wasWindowsUpdateRolledBack());
}

} // namespace
} // namespace tarvo::platforms
