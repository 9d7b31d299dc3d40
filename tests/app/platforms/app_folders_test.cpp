/*
 * Checks the folder paths by changing environment variables and comparing the results with
 * expected strings or with the account's home folder. The path tests change variables through a
 * fixture that records each one first and restores it in TearDown, because the environment belongs
 * to the whole process and would otherwise leak into later tests. The last test creates real
 * folders and deletes them itself.
 */
#include "platforms/folders/app_folders.hpp"

#include <QDir>
#include <QFileInfo>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

namespace tarvo::platforms {
namespace {

// Sets or clears environment variables for one test and restores them afterwards.
class FoldersTest : public ::testing::Test {
protected:
    void set(const char *name, const char *value) {
        // Recorded before the change. Whether the variable was set is kept apart from its value,
        // since qgetenv gives an empty array for both an unset and an empty variable.
        _saved.push_back({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
        if (value) {
            qputenv(name, value);
        } else {
            qunsetenv(name);
        }
    }
    void TearDown() override {
        // Undone newest first: the loop over XDG_DATA_HOME below leaves three records for that
        // name, and only the oldest holds the value from before the test.
        for (auto it = _saved.rbegin(); it != _saved.rend(); ++it) {
            if (it->wasSet) {
                qputenv(it->name, it->value);
            } else {
                qunsetenv(it->name);
            }
        }
    }

private:
    struct Saved {
        // Only the pointer is kept, so the name must live until TearDown; string literals do.
        const char *name;
        bool wasSet;
        QByteArray value;
    };
    std::vector<Saved> _saved;
};

TEST_F(FoldersTest, FollowTheXdgDataHome) {
    set("XDG_DATA_HOME", "/data/home");
    EXPECT_EQ(applicationSupportFolder(), QStringLiteral("/data/home/Tarvo"));
    EXPECT_EQ(diagnosticsFolder(), QStringLiteral("/data/home/Tarvo/diagnostics"));
    EXPECT_EQ(coreUserFolder(), QStringLiteral("/data/home/NIVRA"));
}

TEST_F(FoldersTest, FallBackToLocalShareWhenXdgIsUnsetOrRelative) {
    set("HOME", "/home/user");
    // The cast gives the braced list one element type. Null unsets the variable, while "" sets it
    // to an empty text.
    for (const char *value : {static_cast<const char *>(nullptr), "", "relative/path"}) {
        set("XDG_DATA_HOME", value);
        EXPECT_EQ(applicationSupportFolder(), QStringLiteral("/home/user/.local/share/Tarvo"));
        EXPECT_EQ(coreUserFolder(), QStringLiteral("/home/user/.local/share/NIVRA"));
    }
}

TEST_F(FoldersTest, WithoutHomeVariableTheAccountsHomeFolderIsUsed) {
    set("XDG_DATA_HOME", nullptr);
    set("HOME", nullptr);
    const passwd *account = getpwuid(getuid());
    ASSERT_NE(account, nullptr);
    const QString dataHome = QDir(QString::fromLocal8Bit(account->pw_dir)).filePath(QStringLiteral(".local/share"));
    EXPECT_EQ(applicationSupportFolder(), QDir(dataHome).filePath(QStringLiteral("Tarvo")));
    EXPECT_EQ(diagnosticsFolder(), QDir(dataHome).filePath(QStringLiteral("Tarvo/diagnostics")));
    EXPECT_EQ(coreUserFolder(), QDir(dataHome).filePath(QStringLiteral("NIVRA")));
}

TEST_F(FoldersTest, TemporaryFoldersAreNewAndCarryThePrefix) {
    const QString first = createTemporaryFolder(QStringLiteral("tarvo-node-probe-"));
    const QString second = createTemporaryFolder(QStringLiteral("tarvo-node-probe-"));
    EXPECT_NE(first, second);
    for (const QString &folder : {first, second}) {
        const QFileInfo info(folder);
        EXPECT_TRUE(info.isDir());
        EXPECT_TRUE(info.fileName().startsWith(QStringLiteral("tarvo-node-probe-")));
        // Both sides are made canonical, so a temporary folder reached through a symbolic link
        // still compares equal.
        EXPECT_EQ(QDir(info.absolutePath()).canonicalPath(), QDir(temporaryFolder()).canonicalPath());
        QDir(folder).removeRecursively();
    }
}

} // namespace
} // namespace tarvo::platforms
