/*
 * Tests how the core program and its rule sets get from an installation folder into a user's
 * folder, with real files below a temporary root. CoreFolders lays out the shipped files, and a
 * manager built over its two paths installs or checks the copies. The first tests call
 * SingBoxCoreManager directly, where files and a marker decide whether the core counts as
 * installed. Later ones go through the awaited calls of WindowsCoreManager, whose checkedCore()
 * compares contents and repairs the copy before a start. Tests that spoil a folder once per case
 * build a new CoreFolders for each.
 */
#include "platforms/windows/sing_box_core_manager.hpp"

#include "platforms/core/core_manager.hpp"
#include "base/errors/file_system_exception.hpp"
#include "qt_app_fixture.hpp"
#include "platforms/windows/windows_core_manager.hpp"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>

namespace tarvo::platforms {
namespace {

// Spelled out here instead of read from CoreFileSet, so that CoreFileSetTest can hold the two
// against each other. The order counts too: the partial installations below expect files to be
// copied in it.
const QStringList shippedCore = {QStringLiteral("sing-box.exe"), QStringLiteral("wintun.dll")};
const QStringList shippedRules = {QStringLiteral("geosite-cn.srs"), QStringLiteral("geoip-cn.srs"),
                                  QStringLiteral("geosite-ru.srs"), QStringLiteral("geoip-ru.srs")};

void writeFile(const QString &path, const QByteArray &content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // ASSERT_TRUE needs a function returning void and leaves only this helper; the calling test
    // records the failure and runs on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

QByteArray readFile(const QString &path) {
    QFile file(path);
    // A missing file reads the same as an empty one, so a test that must tell them apart also asks
    // whether the file exists.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A release's installation folder and a user's AppData\NIVRA, in a real temporary folder of their own.
class CoreFolders {
public:
    CoreFolders() {
        // EXPECT, because the ASSERT macros return from the function and cannot be used in a
        // constructor.
        EXPECT_TRUE(_root.isValid());
        for (const QString &name : shippedCore) {
            ship(QStringLiteral("core/") + name);
        }
        for (const QString &name : shippedRules) {
            ship(QStringLiteral("rules/") + name);
        }
    }

    void ship(const QString &relative) {
        // The content names its own file, "core/wintun.dll" holding "shipped wintun.dll", so a
        // copy that ends up under the wrong name shows.
        writeFile(installation(relative), "shipped " + QFileInfo(relative).fileName().toUtf8());
    }
    [[nodiscard]] QString installation(const QString &relative = {}) const {
        // With no argument this is the folder itself with a trailing slash. A path starting with
        // "../" leads to a sibling of the installation, still inside the temporary root.
        return _root.filePath(QStringLiteral("Tarvo/") + relative);
    }
    [[nodiscard]] QString user(const QString &relative = {}) const {
        return _root.filePath(QStringLiteral("AppData/NIVRA/") + relative);
    }
    [[nodiscard]] SingBoxCoreManager manager() const { return {installation(), user()}; }

private:
    // Deletes the whole tree when it goes, so a CoreFolders must outlive the managers that work on
    // its paths.
    QTemporaryDir _root;
};

class SingBoxCoreManagerTest : public testing::QtAppTest, protected CoreFolders {};

TEST_F(SingBoxCoreManagerTest, InstallCopiesEveryFileAndWritesTheMarkerLast) {
    const SingBoxCoreManager core = manager();
    EXPECT_FALSE(core.isInstalled());
    (void)core.install();
    EXPECT_TRUE(core.isInstalled());
    for (const QString &name : shippedCore) {
        EXPECT_EQ(readFile(user(QStringLiteral("core/") + name)), "shipped " + name.toUtf8());
    }
    for (const QString &name : shippedRules) {
        EXPECT_EQ(readFile(user(QStringLiteral("rules/") + name)), "shipped " + name.toUtf8());
    }
    // The exact bytes, without a line end.
    EXPECT_EQ(readFile(user(QStringLiteral(".tarvo-resource-version"))), "sing-box-1.13.14-rules-v2");
    EXPECT_EQ(core.executablePath(), user(QStringLiteral("core/sing-box.exe")));
}

TEST_F(SingBoxCoreManagerTest, IsInstalledNeedsEveryFileAndTheCurrentMarker) {
    struct Case {
        const char *label;
        const char *removed;
        QByteArray marker;
        bool installed;
    };
    // Each row changes one thing about a complete installation. The second row shows that a line
    // end after the marker text is tolerated.
    const Case cases[] = {
        {"complete", nullptr, "sing-box-1.13.14-rules-v2", true},
        {"marker with a line end", nullptr, "sing-box-1.13.14-rules-v2\r\n", true},
        {"older edition", nullptr, "sing-box-1.12.0-rules-v1", false},
        {"empty marker", nullptr, "", false},
        {"no wintun.dll", "core/wintun.dll", "sing-box-1.13.14-rules-v2", false},
        {"no rule set", "rules/geoip-ru.srs", "sing-box-1.13.14-rules-v2", false},
        {"no marker", ".tarvo-resource-version", "sing-box-1.13.14-rules-v2", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const SingBoxCoreManager core = manager();
        (void)core.install();
        // Follows install(), which writes a marker of its own, and precedes the removal, because
        // the last row removes the marker and a later write would bring it back.
        writeFile(core.markerPath(), c.marker);
        if (c.removed != nullptr) {
            ASSERT_TRUE(QFile::remove(user(QString::fromLatin1(c.removed))));
        }
        EXPECT_EQ(core.isInstalled(), c.installed);
    }
}

TEST_F(SingBoxCoreManagerTest, AnOlderEditionIsOverwrittenWhole) {
    const SingBoxCoreManager core = manager();
    // Two stale files and an older marker stand for the earlier edition; the new contents below
    // show that existing files are replaced, not kept.
    writeFile(user(QStringLiteral("core/sing-box.exe")), "old core");
    writeFile(user(QStringLiteral("rules/geoip-cn.srs")), "old rules");
    writeFile(core.markerPath(), "sing-box-1.12.0-rules-v1");
    EXPECT_FALSE(core.isInstalled());
    (void)core.install();
    EXPECT_EQ(readFile(user(QStringLiteral("core/sing-box.exe"))), "shipped sing-box.exe");
    EXPECT_EQ(readFile(user(QStringLiteral("rules/geoip-cn.srs"))), "shipped geoip-cn.srs");
    EXPECT_TRUE(core.isInstalled());
}

TEST_F(SingBoxCoreManagerTest, AMissingShippedFileStopsTheInstallationWithoutMarker) {
    struct Case {
        const char *removed;
        const char *message;
        qsizetype copiedCoreFiles;
        qsizetype copiedRuleSets;
    };
    // Core files are copied before rule sets, each in list order, and the first missing one ends
    // the work. Without wintun.dll only sing-box.exe has arrived, giving 1 and 0; without
    // geoip-ru.srs, the last of four, both core files and three rule sets have, giving 2 and 3.
    const Case cases[] = {
        {"core/wintun.dll", "发布包缺少核心组件：wintun.dll", 1, 0},
        {"rules/geoip-ru.srs", "发布包缺少规则集：geoip-ru.srs", 2, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.removed);
        const CoreFolders folders;
        ASSERT_TRUE(QFile::remove(folders.installation(QString::fromLatin1(c.removed))));
        const SingBoxCoreManager core = folders.manager();
        try {
            (void)core.install();
            ADD_FAILURE() << "installed";
        } catch (const CoreInstallException &error) {
            EXPECT_EQ(error.message(), QString::fromUtf8(c.message));
        }
        // A folder that was never created lists as empty, so a count of 0 holds either way.
        EXPECT_EQ(QDir(folders.user(QStringLiteral("core"))).entryList(QDir::Files).size(), c.copiedCoreFiles);
        EXPECT_EQ(QDir(folders.user(QStringLiteral("rules"))).entryList(QDir::Files).size(), c.copiedRuleSets);
        EXPECT_FALSE(QFile::exists(core.markerPath()));
        EXPECT_FALSE(core.isInstalled());
    }
}

TEST_F(SingBoxCoreManagerTest, WithoutAppDataEveryOperationFails) {
    // Construction without a user folder succeeds; the error comes from each operation that needs
    // the path.
    const SingBoxCoreManager core(installation(), std::nullopt);
    const QString message = QStringLiteral("无法确定当前用户的 AppData 目录。");
    for (const auto &operation : std::initializer_list<std::function<void()>>{
             [&] { (void)core.isInstalled(); }, [&] { (void)core.install(); }, [&] { (void)core.executablePath(); }}) {
        try {
            operation();
            ADD_FAILURE() << "no failure";
        } catch (const CoreInstallException &error) {
            EXPECT_EQ(error.message(), message);
        }
    }
}

TEST_F(SingBoxCoreManagerTest, ACopyThatFailsPassesTheFileSystemErrorOn) {
    // A folder where the core program should go cannot be replaced by a file.
    QDir().mkpath(user(QStringLiteral("core/sing-box.exe")));
    // The folder cannot be overwritten by the copy, and without a finished installation
    // isInstalled() stays false.
    EXPECT_THROW((void)manager().install(), FileSystemException);
    EXPECT_FALSE(manager().isInstalled());
}

TEST_F(SingBoxCoreManagerTest, BeforeAStartAChangedCopyIsInstalledAgain) {
    for (const char *tampered : {"core/sing-box.exe", "core/wintun.dll", "rules/geosite-ru.srs"}) {
        SCOPED_TRACE(tampered);
        const CoreFolders folders;
        WindowsCoreManager core(folders.manager());
        await(core.install());
        const QString copy = folders.user(QString::fromLatin1(tampered));
        writeFile(copy, "a program put here by someone else");
        // isInstalled() looks at the marker and at which files are there, not at their contents;
        // checkedCore() is the call that finds the change.
        EXPECT_TRUE(core.isInstalled()) << "the marker alone does not notice";
        (void)await(core.checkedCore());
        EXPECT_EQ(readFile(copy), "shipped " + QFileInfo(copy).fileName().toUtf8());
    }
}

TEST_F(SingBoxCoreManagerTest, ALinkInTheUserFolderIsReplacedAndItsTargetLeftAlone) {
    for (const bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "dangling link" : "link to another file");
        const CoreFolders folders;
        WindowsCoreManager core(folders.manager());
        await(core.install());
        const QString copy = folders.user(QStringLiteral("core/sing-box.exe"));
        // Lies beside the installation folder, outside everything the manager is told about.
        const QString target = folders.installation(QStringLiteral("../elsewhere/notes.txt"));
        if (!dangling) {
            writeFile(target, "the user's own notes");
        }
        ASSERT_TRUE(QFile::remove(copy));
        // The link takes the place of the copy just removed, since a link cannot be made over an
        // existing file.
        ASSERT_TRUE(QFile::link(target, copy));
        (void)await(core.checkedCore());
        EXPECT_FALSE(QFileInfo(copy).isSymLink());
        // Writing through the link would also make this line pass, so the link and its target are
        // checked separately.
        EXPECT_EQ(readFile(copy), "shipped sing-box.exe");
        EXPECT_EQ(readFile(target), dangling ? QByteArray() : QByteArray("the user's own notes"));
        // For the dangling link this shows that no file was created at the target; the empty read
        // above cannot tell.
        EXPECT_EQ(QFileInfo::exists(target), !dangling);
    }
}

TEST_F(SingBoxCoreManagerTest, BeforeAStartAMissingCopyIsInstalledAndAMissingReleaseFileFails) {
    WindowsCoreManager core(manager());
    (void)await(core.checkedCore());
    EXPECT_TRUE(core.isInstalled());
    EXPECT_EQ(core.executablePath(), user(QStringLiteral("core/sing-box.exe")));

    // With the user's copy changed and its shipped file gone, there is nothing to repair it from.
    writeFile(user(QStringLiteral("core/sing-box.exe")), "changed");
    ASSERT_TRUE(QFile::remove(installation(QStringLiteral("core/sing-box.exe"))));
    EXPECT_THROW(await(core.checkedCore()), CoreInstallException);
}

// The manager destroyed while a large copy is hashed on the worker: the check still ends with the
// copy it checked, touching nothing of the destroyed manager.
TEST_F(SingBoxCoreManagerTest, AManagerDestroyedDuringTheCheckLeavesTheCheckWhole) {
    // 40 << 20 is 41,943,040 bytes, enough to keep the hashing busy while the manager is
    // destroyed.
    writeFile(installation(QStringLiteral("core/sing-box.exe")), QByteArray(40 << 20, 'x'));
    auto core = std::make_unique<WindowsCoreManager>(manager());
    auto checking = core->checkedCore();
    // Must come between starting the check and awaiting it, or the check would be over before the
    // manager goes.
    core.reset();
    const CheckedCore checked = await(std::move(checking), std::chrono::seconds(60));
    EXPECT_EQ(readFile(user(QStringLiteral("core/sing-box.exe"))).size(), 40 << 20);
    EXPECT_EQ(checked.runCommand(QStringLiteral("/config.json")).workingDirectory, user(QStringLiteral("core")));
}

#ifndef _WIN32
// The program that a start runs is a sealed copy of the bytes that were checked: replacing the
// user's file afterwards changes nothing of it, and nothing can write to it.
TEST_F(SingBoxCoreManagerTest, TheCheckedProgramIsASealedCopyOfWhatWasHashed) {
    const SingBoxCoreManager folders(installation(), user(), CoreFileSet::standIn());
    writeFile(installation(QStringLiteral("core/sing-box")), "shipped sing-box");
    const CheckedCore checked = folders.checkedCopy();
    const ProcessCommand command = checked.runCommand(QStringLiteral("/config.json"));
    EXPECT_TRUE(command.program.startsWith(QLatin1String("/proc/self/fd/"))) << command.program.toStdString();
    EXPECT_EQ(command.workingDirectory, user(QStringLiteral("core")));
    EXPECT_EQ(command.arguments, (QStringList{"run", "-c", "/config.json"}));

    writeFile(user(QStringLiteral("swap")), "a program put here by someone else");
    // A rename puts another file at the path instead of writing into the old one. The new file is
    // prepared in the same user folder, so the rename stays within one file system.
    ASSERT_EQ(::rename(user(QStringLiteral("swap")).toLocal8Bit().constData(),
                       user(QStringLiteral("core/sing-box")).toLocal8Bit().constData()),
              0);
    EXPECT_EQ(readFile(command.program), "shipped sing-box");
    QFile sealed(command.program);
    // The refusal may show at any of three steps: QFile buffers, so write() can report success and
    // only flush() fail.
    EXPECT_FALSE(sealed.open(QIODevice::ReadWrite) && sealed.write("changed") > 0 && sealed.flush());
    sealed.close();
    EXPECT_EQ(readFile(command.program), "shipped sing-box");
}
#endif

// A link in the place of the application folder or of a folder above the copy: the installation
// refuses to write through it, and what it names is left as it was.
TEST_F(SingBoxCoreManagerTest, ALinkAtAFolderAboveTheCopyIsRefused) {
    // The empty name stands for the user folder itself.
    for (const char *linked : {"", "core", "rules"}) {
        SCOPED_TRACE(linked);
        const CoreFolders folders;
        const QString victim = folders.installation(QStringLiteral("../victim"));
        // The victim holds names that the installation also copies, so a write through the link
        // would change these contents.
        writeFile(victim + QStringLiteral("/sing-box.exe"), "the user's own file");
        writeFile(victim + QStringLiteral("/geoip-cn.srs"), "the user's own file");
        const QString at = folders.user(QString::fromLatin1(linked));
        QDir().mkpath(folders.user());
        if (QString::fromLatin1(linked).isEmpty()) {
            // The folder has to make way for the link, while its parent must remain to hold it;
            // for "core" and "rules" the user folder stays as that parent.
            ASSERT_TRUE(QDir(folders.user()).removeRecursively());
        }
        // cleanPath drops the trailing slash that user() leaves for the empty name, as a link
        // cannot be created under such a path.
        ASSERT_TRUE(QFile::link(victim, QDir::cleanPath(at)));
        WindowsCoreManager core(folders.manager());
        EXPECT_THROW((void)await(core.checkedCore()), FileSystemException);
        // entryList sorts by name, hence geoip before sing-box; an extra copied file such as
        // wintun.dll would lengthen the list.
        EXPECT_EQ(QDir(victim).entryList(QDir::Files), (QStringList{"geoip-cn.srs", "sing-box.exe"}));
        EXPECT_EQ(readFile(victim + QStringLiteral("/sing-box.exe")), "the user's own file");
        EXPECT_EQ(readFile(victim + QStringLiteral("/geoip-cn.srs")), "the user's own file");
    }
}

#ifndef _WIN32
TEST_F(SingBoxCoreManagerTest, TheUsersCopyIsPrivateToTheUser) {
    (void)manager().install();
    namespace fs = std::filesystem;
    const auto permissions = [this](const char *relative) {
        return fs::status(user(QString::fromLatin1(relative)).toStdString()).permissions();
    };
    for (const char *folder : {"", "core", "rules"}) {
        // Compared as a whole, so a single bit for group or others fails: folders are 0700, files
        // 0600. The core program therefore has no execute bit either.
        EXPECT_EQ(permissions(folder), fs::perms::owner_all) << folder;
    }
    for (const char *file : {"core/sing-box.exe", "rules/geoip-cn.srs", ".tarvo-resource-version"}) {
        EXPECT_EQ(permissions(file), fs::perms::owner_read | fs::perms::owner_write) << file;
    }
}
#endif

TEST(CoreFileSetTest, TheStandInCoreIsOneProgramBesideTheSameRuleSets) {
    EXPECT_EQ(CoreFileSet::windows().coreFiles, shippedCore);
    EXPECT_EQ(CoreFileSet::standIn().coreFiles, QStringList{QStringLiteral("sing-box")});
    EXPECT_EQ(CoreFileSet::windows().ruleSets, shippedRules);
    EXPECT_EQ(CoreFileSet::standIn().ruleSets, shippedRules);
}

} // namespace
} // namespace tarvo::platforms
