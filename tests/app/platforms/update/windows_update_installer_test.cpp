// The installer on real packages made by the zip tool, in a private temporary folder: what it
// unpacks, what it refuses, and the hand-over with its outside operations recorded and a fake clock.

#include "platforms/update/windows_update_installer.hpp"

#include "engine/plugins/scoped_environment.hpp"
#include "base/errors/app_exception.hpp"
#include "base/errors/update_exceptions.hpp"
#include "platforms/files/qt_held_folder.hpp"
#include "qt_app_fixture.hpp"
#include "release_archives.hpp"
#include "wrapped_count_archive.hpp"
#include "base/testing/fake_clock.hpp"

#include <tarvo/update/handover_contract.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace tarvo::platforms {
namespace {

using namespace std::chrono_literals;
using plugins::test::ScopedEnvironment;
using test::replaceInFile;
using test::runTool;
using test::sha256OfFile;
using test::writeFile;
using test::writeReleaseTree;
using test::zipFolder;
using update::ClientUpdateArtifact;
using update::ClientUpdateCheckResult;

// The size is passed on because a string_view need not end with a null character.
QString text(std::string_view name) { return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())); }

// The text "<missing>" keeps a file that cannot be opened apart from an empty one in comparisons.
QByteArray contentOf(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// What the installer asked of the outside world.
struct StartedHelper {
    QString program;
    // Switches and their values alternate, so a value is found one place after its switch.
    QStringList arguments;
    QString workingFolder;
};

// The unpacking, the checks and the copy of the helper are the real ones, on real folders under
// `root`; replaced are the installation folder, the start of the helper, the end of the program
// and the clock. The installer's operations capture this fixture, so it has to outlive whatever an
// installer still has running. A test that lets a task run on by itself therefore waits for its
// end.
class WindowsUpdateInstallerTest : public testing::QtAppTest {
protected:
    QTemporaryDir root;
    // Uses `root`, which has to be declared before it. The folder itself does not exist yet; the
    // constructor makes it.
    ScopedEnvironment tmpdir{"TMPDIR", QFile::encodeName(temporary()).toStdString()};
    // Shared with the installer and moved only by the tests, so waiting ten seconds costs no real
    // time.
    std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>();
    std::vector<StartedHelper> started;
    int helperFolders = 0;
    // Counts the calls that would end the program in the product.
    int exits = 0;
    // What the started helper does: by default it reports ready at once.
    std::function<void(const StartedHelper &)> helperRun = [](const StartedHelper &helper) {
        // The value follows its switch, so it is taken from the next place in the list.
        const QString readyFile = helper.arguments.at(helper.arguments.indexOf(text(update::kSwitchReadyFile)) + 1);
        const QString token = helper.arguments.at(helper.arguments.indexOf(text(update::kSwitchHealthToken)) + 1);
        // The line end after the token is deliberate: the installer has to accept it, and it
        // accepts a token without one too, as a later test writes it.
        writeFile(QString(), readyFile, token.toUtf8() + "\r\n");
    };
    std::unique_ptr<WindowsUpdateInstaller> installer;

    WindowsUpdateInstallerTest() {
        // TMPDIR already names this folder, and the default operations can make the helper's
        // folder in it only once it exists.
        QDir().mkpath(temporary());
        QDir().mkpath(installation());
        // The installation needs a helper program of its own, because that is the one the
        // installer copies and starts.
        writeReleaseTree(installation());
        installer = std::make_unique<WindowsUpdateInstaller>(operations(), clock);
    }

    // Starts from the product's operations and replaces four of them, so whatever is not named
    // here behaves as it does for the user.
    UpdateInstallerOperations operations() {
        UpdateInstallerOperations faked = UpdateInstallerOperations::defaults();
        faked.createHelperDir = [this] {
            // Counted before the folder is made, so an attempt that fails counts as well. A count
            // of 0 shows that the install stopped earlier.
            ++helperFolders;
            return UpdateInstallerOperations::defaults().createHelperDir();
        };
        faked.installDir = [this] { return installation(); };
        // Returns, unlike the product's hook, so the code after the exit runs on and the test can
        // look at the outcome.
        faked.exitApp = [this] { ++exits; };
        faked.startDetached = [this](const QString &program, const QStringList &arguments, const QString &folder) {
            // Recorded before `helperRun` is called: a start that throws still leaves its program,
            // arguments and folder in `started`.
            started.push_back({program, arguments, folder});
            helperRun(started.back());
        };
        return faked;
    }

    QString temporary() const { return QDir(root.path()).filePath(QStringLiteral("tmp")); }
    QString portable() const { return QDir(root.path()).filePath(QStringLiteral("portable")); }
    QString installation() const { return QDir(portable()).filePath(QStringLiteral("Tarvo")); }
    // The same name gives the same folder each time. Tests use this to get back to the "-tree"
    // folder that `releasePackage` has filled.
    QString work(const QString &name) const {
        const QString path = QDir(root.path()).filePath(QStringLiteral("work/") + name);
        QDir().mkpath(path);
        return path;
    }

    // Folders beside the installation whose names begin with `prefix`.
    QStringList siblings(std::string_view prefix) const {
        // Without QDir::Hidden, folders whose names begin with a dot would be left out, and a
        // check for leftovers would pass without having looked.
        return QDir(portable()).entryList({text(prefix) + u'*'}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    QStringList stagingFolders() const { return siblings(update::kStagingFolderPrefix); }

    // Describes the package as it is at the time of the call, with its present size and digest.
    // Changing the file afterwards makes the result disagree with it, which one test uses on
    // purpose.
    static ClientUpdateCheckResult resultFor(const QString &package, const QString &releaseId = QStringLiteral("r-154")) {
        ClientUpdateCheckResult result;
        result.updateAvailable = true;
        result.releaseId = releaseId;
        result.platform = QStringLiteral("windows");
        result.version = QStringLiteral("1.5.4");
        result.buildNumber = 68;
        // A package above the size limit is refused before it is read: no need to hash it here.
        const qint64 size = QFileInfo(package).size();
        const QString sha256 = size > ReleasePackageLimits{}.maxPackageBytes ? QString(64, u'0') : sha256OfFile(package);
        // The file name ends in capitals, so each successful test also shows that the extension is
        // compared without regard to case.
        result.artifact = ClientUpdateArtifact{QStringLiteral("Tarvo-1.5.4.ZIP"), size, sha256,
                                               QUrl(QStringLiteral("https://example.test/p.zip"))};
        return result;
    }

    // A package of the whole release tree, zipped with `options`.
    QString releasePackage(const QString &name, const QStringList &options = {}) {
        const QString tree = work(name + QStringLiteral("-tree"));
        writeReleaseTree(tree);
        const QString package = QDir(work(QStringLiteral("packages"))).filePath(name + QStringLiteral(".zip"));
        // EXPECT and not ASSERT, because an ASSERT returns without a value and cannot stand in a
        // function that has one to return.
        EXPECT_TRUE(zipFolder(tree, package, options));
        return package;
    }
    // A package of the release tree and 32 MiB more, big enough that its unpacking turns the event loop.
    QString bigPackage() {
        const QString tree = work(QStringLiteral("big-tree"));
        writeReleaseTree(tree);
        // Zeros shrink to almost nothing, so the package is quickly made and read while its
        // unpacking still has 32 MiB to write.
        writeFile(tree, QStringLiteral("big.bin"), QByteArray(32 * 1024 * 1024, '\0'));
        const QString package = QDir(work(QStringLiteral("packages"))).filePath(QStringLiteral("big.zip"));
        EXPECT_TRUE(zipFolder(tree, package));
        return package;
    }

    void prepare(const QString &package, const ClientUpdateCheckResult &result) {
        // Waits in real time and leaves the fake clock alone, so the time in a token does not
        // change between preparations unless a test moves the clock.
        await(installer->prepare(package, result), 120s);
    }
    void install(const QString &package, const ClientUpdateCheckResult &result) {
        // Moves the fake clock by 100 ms with each turn of the wait. Without that, the installer's
        // wait for the ready file would stand still and could never run out.
        await(installer->install(package, result), 120s, [this] { clock->advance(100ms); });
    }

    // The message of the UpdateInstallException that `run` fails with.
    static QString installFailure(const std::function<void()> &run) {
        try {
            run();
        } catch (const UpdateInstallException &error) {
            // The message alone is compared, so the tests pin the exact text that a user gets to
            // read.
            return error.message();
        } catch (const std::exception &error) {
            // An error of another type comes back as text with a prefix. It cannot equal an
            // expected message, and the test's output then shows what it was.
            return QStringLiteral("other failure: ") + QString::fromUtf8(error.what());
        }
        // A success has a text of its own too, so one comparison covers both outcomes, as in the
        // test of the unpacked size limit.
        return QStringLiteral("<no failure>");
    }

    const StartedHelper &onlyStart() const {
        // More than one start would mean that the hand-over was repeated. The reference returned
        // leads into `started` and holds until that list changes.
        EXPECT_EQ(started.size(), 1u);
        return started.front();
    }
    static QString argument(const StartedHelper &helper, std::string_view name) {
        const qsizetype at = helper.arguments.indexOf(text(name));
        // A switch that is missing, or that stands last without a value, gives an empty string.
        return at < 0 ? QString() : helper.arguments.value(at + 1);
    }
};

// Every file of `tree` (a backslash in a name read as a folder separator) in `staged`, byte for
// byte, executable where it was; folders only as parents of files.
void expectUnpacked(const QString &tree, const QString &staged) {
    int files = 0;
    QDirIterator each(tree, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (each.hasNext()) {
        const QString source = each.next();
        // A file named "a\b" in the tree is expected as "b" in the folder "a", because the
        // installer takes a backslash in an entry name for a separator.
        const QString relative = QDir(tree).relativeFilePath(source).replace(u'\\', u'/');
        const QFileInfo target(QDir(staged).filePath(relative));
        // Stops at the first missing file; comparing the content of a file that is not there would
        // say nothing more.
        ASSERT_TRUE(target.isFile()) << relative.toStdString();
        EXPECT_EQ(contentOf(target.filePath()), contentOf(source)) << relative.toStdString();
        EXPECT_EQ(target.isExecutable(), QFileInfo(source).isExecutable()) << relative.toStdString();
        ++files;
    }
    // Guards against an empty pass: with no files in the tree, the loop would compare nothing and
    // the test would still succeed.
    EXPECT_GT(files, 11);
    // The archive holds folder entries too. One without files in it must not appear in the staging
    // folder.
    EXPECT_FALSE(QFileInfo::exists(QDir(staged).filePath(QStringLiteral("empty"))));
}

TEST_F(WindowsUpdateInstallerTest, UnpacksEveryCompressionByteForByte) {
    // The zip tool deflates by default; "-0" stores the bytes as they are, and "-fz" forces zip64
    // records even for a small archive.
    const std::vector<std::pair<const char *, QStringList>> cases = {
        {"deflate", {}},
        {"bzip2", {QStringLiteral("-Z"), QStringLiteral("bzip2")}},
        {"stored", {QStringLiteral("-0")}},
        {"zip64", {QStringLiteral("-fz")}},
    };
    for (const auto &[name, options] : cases) {
        SCOPED_TRACE(name);
        const QString package = releasePackage(QString::fromLatin1(name), options);
        prepare(package, resultFor(package));
        const QStringList staging = stagingFolders();
        ASSERT_EQ(staging.size(), 1);
        const QString staged = QDir(portable()).filePath(staging.front());
        expectUnpacked(work(QString::fromLatin1(name) + QStringLiteral("-tree")), staged);
        // What follows the prefix in the folder's name is the token. The marker file has to hold
        // exactly the same text, without a line end.
        const QString token = staging.front().mid(text(update::kStagingFolderPrefix).size());
        EXPECT_TRUE(update::IsValidUpdateToken(token.toStdString()));
        EXPECT_EQ(contentOf(QDir(staged).filePath(text(update::kTokenMarkerName))), token.toUtf8());
        // Needed before the next case: the release id, the fake time and the process id stay the
        // same, so the next token is the same too, and a folder left here would be refused as a
        // leftover.
        installer->discardPreparation();
        EXPECT_TRUE(stagingFolders().isEmpty());
    }
}

// The POSIX permission bits of a file or folder itself (a link is not followed).
unsigned modeOf(const QString &path) {
    struct stat status {};
    // A failure gives a value outside the permission bits, octal 07777 at most, so it cannot equal
    // an expected mode.
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 01000000;
}

TEST_F(WindowsUpdateInstallerTest, UnpackedFilesAndFoldersArePrivateWhateverTheArchiveSays) {
    const QString tree = work(QStringLiteral("open-tree"));
    writeReleaseTree(tree);
    const QString host = QDir(tree).filePath(text(update::kHostProgramName));
    const QString library = QDir(tree).filePath(QStringLiteral("data/app.so"));
    // Modes are set with chmod, since those given when a file is created would depend on the
    // umask. The zip tool stores them in the entries, which gives the installer something too open
    // to cut down.
    ASSERT_EQ(::chmod(QFile::encodeName(host).constData(), 0777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(library).constData(), 0666), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(QDir(tree).filePath(QStringLiteral("data"))).constData(), 0777), 0);
    const QString package = QDir(work(QStringLiteral("packages"))).filePath(QStringLiteral("open.zip"));
    ASSERT_TRUE(zipFolder(tree, package));
    prepare(package, resultFor(package));
    const QStringList staging = stagingFolders();
    ASSERT_EQ(staging.size(), 1);
    const QString staged = QDir(portable()).filePath(staging.front());
    expectUnpacked(tree, staged);
    // The owner's bits alone may remain: 0777 in the archive becomes 0700 for the host program,
    // 0666 becomes 0600 for the library.
    EXPECT_EQ(modeOf(staged), 0700u);
    EXPECT_EQ(modeOf(QDir(staged).filePath(text(update::kHostProgramName))), 0700u);
    EXPECT_EQ(modeOf(QDir(staged).filePath(QStringLiteral("data/app.so"))), 0600u);
    // Goes through everything that was unpacked, hidden entries and the token's marker included,
    // so a new kind of file is checked without being named here.
    QDirIterator each(staged, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (each.hasNext()) {
        const QString path = each.next();
        const unsigned mode = modeOf(path);
        if (QFileInfo(path).isDir()) {
            EXPECT_EQ(mode, 0700u) << path.toStdString();
        } else {
            // A file is either plain or executable for its owner; other modes are not accepted.
            EXPECT_TRUE(mode == 0600u || mode == 0700u) << path.toStdString() << " " << std::oct << mode;
        }
    }
}

TEST_F(WindowsUpdateInstallerTest, AStagingFolderSwappedForALinkWhileThePackageIsReadGetsNothing) {
    // The package has to be big: the swap happens in a turn of the event loop, and a small one
    // might be done before the first.
    const QString package = bigPackage();
    const QString victim = work(QStringLiteral("victim"));
    // Under the same root as the staging folder, so that the rename stays on one file system and
    // is a single step.
    const QString moved = QDir(root.path()).filePath(QStringLiteral("moved"));
    unsigned stagingMode = 0;
    bool swapped = false;
    // A program of the user that watches for the staging folder and puts a link in its place.
    const auto attacker = [&] {
        // Runs with each turn of the wait until a staging folder is there, and does its work once.
        const QStringList staging = stagingFolders();
        if (swapped || staging.isEmpty()) {
            return;
        }
        const QString path = QDir(portable()).filePath(staging.front());
        // Read before the swap, so it is the mode the folder has early on and not one set when the
        // unpacking is done.
        stagingMode = modeOf(path);
        // The folder is moved away first, because a link cannot be made while its name is taken.
        // `swapped` is true only if both steps worked.
        swapped = QDir().rename(path, moved) && QFile::link(victim, path);
    };
    try {
        await(installer->prepare(package, resultFor(package)), 120s, attacker);
    } catch (const std::exception &) {
        // Whether it fails or unpacks into the folder it made, nothing may land in the link's target.
    }
    // If the swap never took place, an empty target would prove nothing, so the test must fail
    // here.
    ASSERT_TRUE(swapped);
    EXPECT_TRUE(QDir(victim).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        << QDir(victim).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(u' ').toStdString();
    EXPECT_EQ(stagingMode, 0700u);
}

// One refused package: how it is made, and the message.
struct Refusal {
    const char *name;
    // Makes the package from scratch; `folder` is a place for the files that go into it.
    std::function<void(const QString &folder, const QString &package)> make;
    QString message;
};

// Zips the files `names` (created in `folder` first), nothing else.
void zipNames(const QString &folder, const QString &package, const QStringList &names,
              const QStringList &options = {}) {
    QDir().mkpath(folder);
    // The files are created for real, because the zip tool takes only what it finds.
    for (const QString &name : names) {
        writeFile(folder, name, "entry\n");
    }
    // The tool runs inside `folder` with the names as given, so "../x" or "a//b" reaches it
    // unchanged. A failed ASSERT only leaves this function, and the caller goes on.
    ASSERT_TRUE(runTool(QStringLiteral("zip"), QStringList{QStringLiteral("-q")} + options + QStringList{package} + names,
                        folder));
}

// An entry name that zip rewrites, made by overwriting a name of the same length in both headers.
void zipRewrittenName(const QString &folder, const QString &package, const QString &stored, const QString &wanted) {
    // "-D" keeps folder entries out, so the name stands exactly twice in the file: in the local
    // header and in the central directory. The content "entry" does not contain it.
    zipNames(folder, package, {stored}, {QStringLiteral("-D")});
    // Names of equal length leave each offset and length in the archive right. Two replacements
    // show that both headers agree on the new name.
    ASSERT_EQ(replaceInFile(package, stored.toUtf8(), wanted.toUtf8()), 2);
}

// The end records of a ZIP file: the end of the central directory (with the entry counts on this
// disk and in all at 8 and 10) and the zip64 end record (with those at 24 and 32).
constexpr char kEndRecord[] = "PK\x05\x06";
using test::kEndRecordBytes;
constexpr char kZip64EndRecord[] = "PK\x06\x06";

// T sets how many bytes are written, so callers name the field's width: quint16 writes two. The
// place has to lie within `bytes`, as nothing is checked here.
template <typename T> void putLittleEndian(QByteArray &bytes, qsizetype at, T value) {
    qToLittleEndian(value, bytes.data() + at);
}

void rewriteFile(const QString &path, const std::function<void(QByteArray &bytes)> &change) {
    // The whole file is read, changed in memory and written back, so `change` may also make it
    // longer or shorter.
    QByteArray bytes = contentOf(path);
    change(bytes);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// One entry, zipped with `options`, whose end record claims `count` entries; with "-fz" the zip64
// end record claims them and the plain one says 0xFFFF, "see there".
void zipClaimingEntries(const QString &folder, const QString &package, quint64 count, const QStringList &options = {}) {
    zipNames(folder, package, {QStringLiteral("entry")}, options);
    rewriteFile(package, [count](QByteArray &bytes) {
        // The end record stands at the end of the archive, so the last match is the right one.
        const qsizetype end = bytes.lastIndexOf(kEndRecord);
        ASSERT_GE(end, 0);
        // Answers -1 for an archive made without "-fz", and then the plain record alone carries
        // the claim.
        const qsizetype zip64 = bytes.lastIndexOf(kZip64EndRecord);
        if (zip64 >= 0) {
            putLittleEndian<quint64>(bytes, zip64 + 24, count);
            putLittleEndian<quint64>(bytes, zip64 + 32, count);
        }
        // The plain field has 16 bits, so a larger count needs "-fz". The value 0xFFFF sends the
        // reader to the zip64 record.
        const auto plain = static_cast<quint16>(zip64 >= 0 ? 0xFFFF : count);
        // 20001 is 0x4E21 and goes in as the bytes 21 4E, once for this disk and once for the
        // whole archive. The directory itself keeps its single entry.
        putLittleEndian<quint16>(bytes, end + 8, plain);
        putLittleEndian<quint16>(bytes, end + 10, plain);
    });
}

// One entry, its archive comment a second end record over the same central directory that claims
// `count` entries.
void zipWithAnEndRecordInTheComment(const QString &folder, const QString &package, quint16 count) {
    zipNames(folder, package, {QStringLiteral("entry")});
    rewriteFile(package, [count](QByteArray &bytes) {
        const qsizetype end = bytes.lastIndexOf(kEndRecord);
        // No comment yet: the record has to be the last thing in the file, or `mid` below would
        // copy more than the record.
        ASSERT_EQ(end, bytes.size() - kEndRecordBytes);
        // The copy keeps the directory's size and offset, so both records describe the same
        // directory and differ only in their counts.
        QByteArray second = bytes.mid(end);
        putLittleEndian<quint16>(second, 8, count);
        putLittleEndian<quint16>(second, 10, count);
        // Set to the length of the second record, which makes that record a well-formed comment of
        // the first. Read from the front there is one archive, read from the end another.
        putLittleEndian<quint16>(bytes, end + 20, static_cast<quint16>(kEndRecordBytes)); // the comment's length
        bytes += second;
    });
}

TEST_F(WindowsUpdateInstallerTest, RefusesUnsafeOrIncompletePackagesAndLeavesNoStagingFolder) {
    // The messages are compared in full, which shows that each package is refused for its own
    // reason and not by an earlier check.
    const QString unsafe = QStringLiteral("Windows 更新包包含不安全的文件路径。");
    const QString duplicate = QStringLiteral("Windows 更新包包含重复文件。");
    const QString tooMany = QStringLiteral("Windows 更新包包含过多文件。");
    // Each case gets a folder of its own. The "parent" case zips from a subfolder of it, so the
    // file "../x" still lies within the case's folder.
    const std::vector<Refusal> refusals = {
        {"parent", [](auto folder, auto package) { zipNames(folder + QStringLiteral("/in"), package, {QStringLiteral("../x")}); }, unsafe},
        {"parent with backslash", [](auto folder, auto package) { zipNames(folder, package, {QStringLiteral("..\\x")}); }, unsafe},
        {"empty segment", [](auto folder, auto package) { zipNames(folder, package, {QStringLiteral("a//b")}); }, unsafe},
        {"drive", [](auto folder, auto package) { zipNames(folder, package, {QStringLiteral("C:x")}); }, unsafe},
        {"device", [](auto folder, auto package) { zipNames(folder, package, {QStringLiteral("nul.txt")}); }, unsafe},
        {"device with a blank before the extension", [](auto folder, auto package) { zipNames(folder, package, {QStringLiteral("Aux .log")}); }, unsafe},
        {"device with a superscript digit", [](auto folder, auto package) { zipNames(folder, package, {QStringLiteral("lpt\u00b2.log")}); }, unsafe},
        {"device folder", [](auto folder, auto package) { zipNames(folder, package, {QStringLiteral("core/Com1.d/x")}); }, unsafe},
        // Deeper than the clean-up can follow: it holds one open folder per level.
        {"too deep", [](auto folder, auto package) { zipNames(folder, package, {QStringLiteral("d/").repeated(128) + u'x'}); }, unsafe},
        {"absolute", [](auto folder, auto package) { zipRewrittenName(folder, package, QStringLiteral("Qabs"), QStringLiteral("/abs")); }, unsafe},
        {"dot segment", [](auto folder, auto package) { zipRewrittenName(folder, package, QStringLiteral("Q/x"), QStringLiteral("./x")); }, unsafe},
        {"symbolic link",
         [](auto folder, auto package) {
             writeFile(folder, QStringLiteral("target"), "target\n");
             // The link's target is relative and lies beside it, so the link is a working one; it
             // is refused for being a link, not for leading nowhere.
             ASSERT_TRUE(QFile::link(QStringLiteral("target"), QDir(folder).filePath(QStringLiteral("link"))));
             // "-y" stores the link itself. Without it, the tool would follow the link and pack
             // the target's content as a plain file.
             ASSERT_TRUE(runTool(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-y"), package, QStringLiteral("link")}, folder));
         },
         QStringLiteral("Windows 更新包不允许包含符号链接。")},
        {"names in other letter case", [](auto folder, auto package) { zipNames(folder, package, {QStringLiteral("tarvo"), QStringLiteral("Tarvo")}); }, duplicate},
        {"backslash and slash",
         [](auto folder, auto package) { zipNames(folder, package, {QStringLiteral("core/sing-box"), QStringLiteral("core\\sing-box")}); },
         duplicate},
        {"missing entries",
         [](auto folder, auto package) {
             writeReleaseTree(folder);
             // Removed in the opposite order to that of the message, so the order of the names in
             // it does not come from here.
             ASSERT_TRUE(QFile::remove(QDir(folder).filePath(QStringLiteral("rules/geoip-ru.srs"))));
             ASSERT_TRUE(QFile::remove(QDir(folder).filePath(QStringLiteral("core/wintun.dll"))));
             ASSERT_TRUE(zipFolder(folder, package));
         },
         QStringLiteral("Windows 更新包不完整，缺少：core/wintun.dll、rules/geoip-ru.srs。")},
        {"no assets",
         [](auto folder, auto package) {
             writeReleaseTree(folder);
             // There is no fixed file name to miss here: a release needs at least something under
             // this folder, and the message names the folder.
             ASSERT_TRUE(QDir(QDir(folder).filePath(QStringLiteral("data/assets"))).removeRecursively());
             ASSERT_TRUE(zipFolder(folder, package));
         },
         QStringLiteral("Windows 更新包不完整，缺少：data/assets/ 下的界面运行资源。")},
        // Refused before the central directory is read: a hostile package of tiny entries would
        // take memory for each of them first.
        {"an end record claiming more entries than allowed",
         [](auto folder, auto package) { zipClaimingEntries(folder, package, 20001); }, tooMany},
        {"a zip64 end record claiming more entries than allowed",
         [](auto folder, auto package) { zipClaimingEntries(folder, package, 5'000'000, {QStringLiteral("-fz")}); },
         tooMany},
        // libzip reads the disk number from the zip64 locator and passes over those of the record.
        {"a zip64 end record claiming more entries than allowed, its disk numbers not 0",
         [](auto folder, auto package) {
             // The same claim as in a plain zip64 case, one above the limit of 20000; only the
             // disk numbers are changed in addition.
             zipClaimingEntries(folder, package, 20001, {QStringLiteral("-fz")});
             rewriteFile(package, [](QByteArray &bytes) {
                 const qsizetype zip64 = bytes.lastIndexOf(kZip64EndRecord);
                 ASSERT_GE(zip64, 0);
                 putLittleEndian<quint32>(bytes, zip64 + 16, 1);  // this disk
                 putLittleEndian<quint32>(bytes, zip64 + 20, 1);  // the disk where the directory starts
             });
         },
         tooMany},
        {"an end record claiming more entries than allowed, before the longest comment",
         [](auto folder, auto package) {
             zipClaimingEntries(folder, package, 20001);
             rewriteFile(package, [](QByteArray &bytes) {
                 // Makes sure that the last two bytes of the file are the length of the comment,
                 // at offset 20 of the 22-byte record.
                 ASSERT_EQ(bytes.lastIndexOf(kEndRecord), bytes.size() - kEndRecordBytes);
                 putLittleEndian<quint16>(bytes, bytes.size() - 2, 0xFFFF); // the comment's length
                 // The longest comment that a 16-bit length allows. It moves the record 65,535
                 // bytes away from the end, so a search that gives up earlier would miss the
                 // claim.
                 bytes += QByteArray(0xFFFF, 'c');
             });
         },
         tooMany},
        {"an end record in the comment claiming more entries than allowed",
         [](auto folder, auto package) { zipWithAnEndRecordInTheComment(folder, package, 60000); }, tooMany},
        {"over the size limit",
         [](auto, auto package) {
             QFile file(package);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             // One byte more than 1 GiB.
             ASSERT_TRUE(file.resize(1073741825)); // sparse: nothing is written
         },
         QStringLiteral("Windows 更新 ZIP 超过允许的大小。")},
    };
    for (const Refusal &refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        const QString folder = work(QString::fromLatin1(refusal.name));
        const QString package = QDir(work(QStringLiteral("packages"))).filePath(QString::fromLatin1(refusal.name) + QStringLiteral(".zip"));
        refusal.make(folder, package);
        // The result is made after the package, so size and digest agree with it, and the refusal
        // comes from the content and not from the comparison with the download.
        EXPECT_EQ(installFailure([&] { prepare(package, resultFor(package)); }), refusal.message);
        // Checked for each case, because a leftover would also disturb the next one.
        EXPECT_TRUE(stagingFolders().isEmpty());
    }
}

TEST_F(WindowsUpdateInstallerTest, RefusesAPackageChangedAfterItsDownloadBeforeWritingAnything) {
    const QString package = releasePackage(QStringLiteral("changed"));
    // Taken before the file is changed, as the result of a real download would be.
    const ClientUpdateCheckResult downloaded = resultFor(package);
    QFile file(package);
    ASSERT_TRUE(file.open(QIODevice::Append));
    // A single byte after the end, which leaves the entries themselves as they were.
    file.write("x");
    file.close();
    EXPECT_EQ(installFailure([&] { prepare(package, downloaded); }), QStringLiteral("Windows 更新包校验失败，已拒绝安装。"));
    EXPECT_TRUE(stagingFolders().isEmpty());
}

TEST_F(WindowsUpdateInstallerTest, AnArchiveThatDoesNotDecodeIsAFormatFailure) {
    const QString package = QDir(work(QStringLiteral("packages"))).filePath(QStringLiteral("garbage.zip"));
    writeFile(QString(), package, "no archive at all");
    // `prepare` lets the format error through as it is, while `install` below turns it into an
    // UpdateInstallException with a text for the user.
    EXPECT_THROW(prepare(package, resultFor(package)), FormatException);
    EXPECT_TRUE(stagingFolders().isEmpty());
    EXPECT_TRUE(installFailure([&] { install(package, resultFor(package)); }).startsWith(QStringLiteral("Windows 更新包格式无效：")));
}

// Each of these ends in records that point outside the file or are cut short.
TEST_F(WindowsUpdateInstallerTest, AnArchiveWhoseEndRecordsAreDamagedIsAFormatFailure) {
    // A file made with "-fz" ends with the zip64 end record, its 20-byte locator and the 22-byte
    // plain end record. The locator therefore starts 42 bytes before the end, and the offset it
    // holds stands 8 bytes into it.
    const std::vector<std::pair<const char *, std::function<void(const QString &folder, const QString &package)>>> cases = {
        {"a signature alone", [](auto, auto package) { writeFile(QString(), package, kEndRecord); }},
        {"an end record cut short",
         [](auto folder, auto package) {
             zipNames(folder, package, {QStringLiteral("entry")});
             // Leaves 18 of the record's 22 bytes: the signature is found, but the fields behind
             // it are not complete.
             rewriteFile(package, [](QByteArray &bytes) { bytes.chop(4); });
         }},
        {"a comment longer than what follows",
         [](auto folder, auto package) {
             zipNames(folder, package, {QStringLiteral("entry")});
             // The record announces 65,535 bytes of comment and none follow.
             rewriteFile(package, [](QByteArray &bytes) { putLittleEndian<quint16>(bytes, bytes.size() - 2, 0xFFFF); });
         }},
        {"a zip64 locator pointing just past the end",
         [](auto folder, auto package) {
             zipNames(folder, package, {QStringLiteral("entry")}, {QStringLiteral("-fz")});
             rewriteFile(package, [](QByteArray &bytes) {
                 // An offset equal to the file's size is the first one outside it, the edge case
                 // for a comparison that uses the wrong operator.
                 putLittleEndian<quint64>(bytes, bytes.size() - kEndRecordBytes - 20 + 8, static_cast<quint64>(bytes.size()));
             });
         }},
        {"a zip64 locator pointing far past the end",
         [](auto folder, auto package) {
             zipNames(folder, package, {QStringLiteral("entry")}, {QStringLiteral("-fz")});
             rewriteFile(package, [](QByteArray &bytes) {
                 // Far outside any file, yet small enough that adding a record's length to it does
                 // not overflow, unlike the cases with all bits set.
                 putLittleEndian<quint64>(bytes, bytes.size() - kEndRecordBytes - 20 + 8, quint64{1} << 62);
             });
         }},
        {"a directory claimed at the last offset a plain end record holds",
         [](auto folder, auto package) {
             zipNames(folder, package, {QStringLiteral("entry")});
             rewriteFile(package, [](QByteArray &bytes) {
                 // The directory's size stands at 12 and its offset at 16. Their sum does not fit
                 // into 32 bits, so a sum in that width would wrap and seem to lie within the
                 // file.
                 putLittleEndian<quint32>(bytes, bytes.size() - kEndRecordBytes + 12, 0xFFFFFFFFU);
                 putLittleEndian<quint32>(bytes, bytes.size() - kEndRecordBytes + 16, 0xFFFFFFFFU);
             });
         }},
        {"a zip64 directory claimed at the last offset there is",
         [](auto folder, auto package) {
             zipNames(folder, package, {QStringLiteral("entry")}, {QStringLiteral("-fz")});
             rewriteFile(package, [](QByteArray &bytes) {
                 const qsizetype zip64 = bytes.lastIndexOf(kZip64EndRecord);
                 ASSERT_GE(zip64, 0);
                 // Size at 40 and offset at 48 of the zip64 record, both with all bits set. Here
                 // the sum wraps even in 64 bits, so it cannot be used for a range check.
                 putLittleEndian<quint64>(bytes, zip64 + 40, ~quint64{0});
                 putLittleEndian<quint64>(bytes, zip64 + 48, ~quint64{0});
             });
         }},
        {"a zip64 locator pointing at the last offset there is",
         [](auto folder, auto package) {
             zipNames(folder, package, {QStringLiteral("entry")}, {QStringLiteral("-fz")});
             rewriteFile(package, [](QByteArray &bytes) {
                 // Adding anything to this offset wraps round to a small number, which a check of
                 // the form "offset plus length" would let through.
                 putLittleEndian<quint64>(bytes, bytes.size() - kEndRecordBytes - 20 + 8, ~quint64{0});
             });
         }},
        {"a zip64 locator pointing at itself",
         [](auto folder, auto package) {
             zipNames(folder, package, {QStringLiteral("entry")}, {QStringLiteral("-fz")});
             rewriteFile(package, [](QByteArray &bytes) {
                 const qsizetype locator = bytes.size() - kEndRecordBytes - 20;
                 // The place lies inside the file, so a range check alone accepts it; what stands
                 // there is the locator's signature and not that of an end record.
                 putLittleEndian<quint64>(bytes, locator + 8, static_cast<quint64>(locator));
             });
         }},
    };
    for (const auto &[name, make] : cases) {
        SCOPED_TRACE(name);
        const QString package = QDir(work(QStringLiteral("packages"))).filePath(QString::fromLatin1(name) + QStringLiteral(".zip"));
        make(work(QString::fromLatin1(name)), package);
        // The digest is that of the damaged file, so the check against the download passes and the
        // archive's own structure has to be found wrong.
        EXPECT_THROW(prepare(package, resultFor(package)), FormatException);
        EXPECT_TRUE(stagingFolders().isEmpty());
    }
}

TEST_F(WindowsUpdateInstallerTest, RefusesAnEntryWhoseFileIsAlreadyInTheStagingFolder) {
    const QString package = releasePackage(QStringLiteral("alias"));
    QFile packageFile(package);
    ASSERT_TRUE(packageFile.open(QIODevice::ReadOnly));
    // Unpacking is called directly with the package's bytes, because the installer would make a
    // new and empty staging folder of its own.
    const QByteArray bytes = packageFile.readAll();
    // As a name the system reads as the same file would have left it.
    const QString staging = work(QStringLiteral("staging"));
    writeFile(staging, text(update::kHostProgramName), "an earlier entry");
    // The folder was made by `work` above, so opening fails rather than creates when it is
    // missing.
    const auto held = files::HeldFolder::open(files::toPath(staging), files::toPath(staging), files::HeldFolder::Missing::fail);
    EXPECT_EQ(installFailure([&] { await(unpackReleasePackage(bytes, held, {}), 60s); }), QStringLiteral("Windows 更新包包含重复文件。"));
    // The earlier file has to keep its content: the refusal must come before the file is opened
    // for truncation.
    EXPECT_EQ(contentOf(QDir(staging).filePath(text(update::kHostProgramName))), QByteArray("an earlier entry"));
}

TEST_F(WindowsUpdateInstallerTest, AcceptsTwentyThousandEntriesAndRefusesOneMore) {
    const QString tree = work(QStringLiteral("many-tree"));
    writeReleaseTree(tree);
    const QString package = QDir(work(QStringLiteral("packages"))).filePath(QStringLiteral("many.zip"));
    // "-D" leaves folder entries out. They would count as entries too and push the total over the
    // planned number.
    ASSERT_TRUE(runTool(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-D"), package, QStringLiteral(".")}, tree));
    const QString fillers = work(QStringLiteral("many-fillers"));
    QStringList names;
    const int required = static_cast<int>(test::releaseTreeFiles().size()) + 2; // and the two extra files
    // Fills up to exactly 20,000 entries, whatever number of files the release tree has.
    for (int index = 0; index < 20000 - required; ++index) {
        names.append(QStringLiteral("f/%1").arg(index));
    }
    for (const QString &name : names) {
        writeFile(fillers, name, {});
    }
    // The zip tool adds to an archive that is already there, so the release's files and the
    // fillers end up in one package.
    ASSERT_TRUE(runTool(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-D"), QStringLiteral("-0"), package, QStringLiteral("f")}, fillers));
    prepare(package, resultFor(package));
    EXPECT_EQ(stagingFolders().size(), 1);
    // The folder has to go before the next preparation, whose token is the same, and before the
    // check that nothing is left.
    installer->discardPreparation();

    writeFile(fillers, QStringLiteral("one-more"), {});
    // The 20,001st entry: the same archive with one more file, so nothing but the count can be the
    // reason for the refusal.
    ASSERT_TRUE(runTool(QStringLiteral("zip"), {QStringLiteral("-q"), package, QStringLiteral("one-more")}, fillers));
    EXPECT_EQ(installFailure([&] { prepare(package, resultFor(package)); }), QStringLiteral("Windows 更新包包含过多文件。"));
    EXPECT_TRUE(stagingFolders().isEmpty());
}

TEST_F(WindowsUpdateInstallerTest, RefusesAWrappedEntryCountBeforeLibzipReadsTheDirectory) {
    // The end record says 10 entries; the directory holds 65,546. The last record is damaged:
    // libzip reads every record before it, so only a refusal before libzip opens the archive
    // can be the "too many" one.
    QByteArray bytes = test::wrappedCountArchive(65536 + 10);
    // The signature of a directory record; its last match is the start of the last record.
    const qsizetype last = bytes.lastIndexOf("PK\x01\x02");
    ASSERT_GT(last, 0);
    bytes[last] = '\0';
    const QString staging = work(QStringLiteral("wrapped"));
    const auto held = files::HeldFolder::open(files::toPath(staging), files::toPath(staging), files::HeldFolder::Missing::fail);
    ReleasePackageLimits limits;
    // Between the two numbers: the claimed 10 would pass, the 65,546 that are there must not.
    limits.maxEntries = 30;
    EXPECT_EQ(installFailure([&] { await(unpackReleasePackage(bytes, held, limits), 60s); }),
              QStringLiteral("Windows 更新包包含过多文件。"));
    EXPECT_TRUE(QDir(staging).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));

    // Exactly at the limit it unpacks, though its directory is longer than 30 of the shortest records.
    const QByteArray few = test::wrappedCountArchive(30);
    const QString fewStaging = work(QStringLiteral("wrapped-few"));
    const auto fewHeld = files::HeldFolder::open(files::toPath(fewStaging), files::toPath(fewStaging), files::HeldFolder::Missing::fail);
    // The complaint about missing release files comes only after the entry count was accepted, and
    // the last file, f/29, shows that all 30 were unpacked.
    EXPECT_TRUE(installFailure([&] { await(unpackReleasePackage(few, fewHeld, limits), 60s); }).startsWith(QStringLiteral("Windows 更新包不完整")));
    EXPECT_TRUE(QFileInfo(QDir(fewStaging).filePath(QStringLiteral("f/29"))).isFile());
}

// libzip takes each record's length off the directory's size and reads on while any is left: a
// record that runs past the claimed end leaves "more than all" to read, and libzip reads every
// record that follows in the file, past the count, whatever the size says. The directories here
// start before the file's tail, where libzip reads them record by record from the file.
TEST_F(WindowsUpdateInstallerTest, RefusesADirectoryThatLibzipReadsOnPastItsClaimedEnd) {
    // `records` are in the directory, `claimed` is the count in the end record, and `shortBy` is
    // the number of bytes by which the directory's claimed size ends before the last claimed
    // record does.
    struct Case {
        int records;
        std::uint16_t claimed;
        std::uint32_t shortBy;
        bool refused;
    };
    // The limit is 30 throughout. The claims of 1 and 30 are within it, so the refusals have to
    // come from the 2,000 records that would really be read.
    const std::vector<Case> cases = {
        {2000, 1, 1, true},
        {2000, 30, 1, true},
        // The last record claimed starts with less than a record's room left: libzip reads it all the same.
        {2000, 30, 40, true},
        // 30 records read in all, exactly the limit; libzip fails on the end record after them.
        {30, 30, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.records << " records, " << c.claimed << " claimed, " << c.shortBy
                                        << " bytes short");
        const QByteArray bytes =
            test::withLastClaimedRecordPastTheEnd(test::wrappedCountArchive(c.records), c.claimed, c.shortBy);
        const QString staging = work(QStringLiteral("past-the-end-%1-%2-%3").arg(c.records).arg(c.claimed).arg(c.shortBy));
        const auto held =
            files::HeldFolder::open(files::toPath(staging), files::toPath(staging), files::HeldFolder::Missing::fail);
        ReleasePackageLimits limits;
        limits.maxEntries = 30;
        const QString failure = installFailure([&] { await(unpackReleasePackage(bytes, held, limits), 60s); });
        // A case that is not refused for its count still fails, with another message; only the
        // reason is compared here.
        EXPECT_EQ(failure == QStringLiteral("Windows 更新包包含过多文件。"), c.refused) << failure.toStdString();
        // Holds for both outcomes: nothing is written before the directory has been read.
        EXPECT_TRUE(QDir(staging).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    }
}

// libzip reads the directory of every end record it finds in the file's tail before it can be
// asked for the count, so the entries of all those records count together; a record before where
// libzip looks counts for nothing.
TEST_F(WindowsUpdateInstallerTest, RefusesEntriesThatTheEndRecordsClaimTogetherOverTheLimit) {
    const QString tooMany = QStringLiteral("Windows 更新包包含过多文件。");
    // 30 entries, exactly at the limit of 30, then a copy of the end record with a comment of
    // `comment` bytes: the first record then lies that far and 44 bytes from the file's end.
    const auto secondRecordAfter = [](qsizetype comment) {
        // Two records of 30 entries each make 60 together, over the limit of 30, although both
        // describe the same directory.
        QByteArray bytes = test::withEndRecordCopies(test::wrappedCountArchive(30), 1);
        // The last two bytes are the comment length of the second record, which now covers the
        // bytes added below.
        putLittleEndian<quint16>(bytes, bytes.size() - 2, static_cast<quint16>(comment));
        return bytes + QByteArray(comment, 'c');
    };
    // `make` gets a folder of its own for the one case that needs the zip tool; the others build
    // their bytes in memory.
    struct Case {
        const char *name;
        std::function<QByteArray(const QString &folder)> make;
        int maxEntries;
        bool refused;
    };
    // Two records of 22 bytes make the 44. A comment of 65,514 bytes puts the first record 65,558
    // bytes before the end, where it counts; one byte more and it does not, which leaves 30
    // entries.
    const std::vector<Case> cases = {
        {"a thousand copies of an end record over one directory",
         [](auto) { return test::withEndRecordCopies(test::wrappedCountArchive(30), 1000); }, 30, true},
        {"a copy at the first byte libzip searches", [&](auto) { return secondRecordAfter(65558 - 44); }, 30, true},
        {"a copy one byte before it", [&](auto) { return secondRecordAfter(65559 - 44); }, 30, false},
        // libzip refuses a record of another disk before it reads anything.
        {"a copy on another disk claiming 0xFFFF entries",
         [](auto) {
             QByteArray bytes = test::withEndRecordCopies(test::wrappedCountArchive(30), 1);
             const qsizetype copy = bytes.size() - kEndRecordBytes;
             // The number of this disk stands at offset 4. The two counts that follow are as high
             // as they can be, so counting this record at all would lead to a refusal.
             putLittleEndian<quint16>(bytes, copy + 4, 1);
             putLittleEndian<quint16>(bytes, copy + 8, 0xFFFF);
             putLittleEndian<quint16>(bytes, copy + 10, 0xFFFF);
             return bytes;
         },
         30, false},
        // Over the limit only by the zip64 record's claim: the plain record says 0xFFFF, "see there",
        // which is within it.
        {"a zip64 end record's claim behind a plain record of 0xFFFF",
         [](const QString &folder) {
             const QString package = QDir(folder).filePath(QStringLiteral("zip64.zip"));
             // 65,537 entries claimed against a limit of 65,536: the plain record's 65,535 is
             // below it, so only reading the zip64 record finds the excess.
             zipClaimingEntries(folder, package, 0xFFFF + 2, {QStringLiteral("-fz")});
             return contentOf(package);
         },
         0xFFFF + 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = c.make(work(QString::fromLatin1(c.name)));
        const QString staging = work(QString::fromLatin1(c.name) + QStringLiteral("-staging"));
        const auto held =
            files::HeldFolder::open(files::toPath(staging), files::toPath(staging), files::HeldFolder::Missing::fail);
        ReleasePackageLimits limits;
        limits.maxEntries = c.maxEntries;
        const QString failure = installFailure([&] { await(unpackReleasePackage(bytes, held, limits), 60s); });
        if (c.refused) {
            // The exact message and an empty folder together show that the refusal came before the
            // first file was written.
            EXPECT_EQ(failure, tooMany);
            EXPECT_TRUE(QDir(staging).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        } else {
            // Unpacked whole: the archive holds none of the release's files.
            EXPECT_TRUE(failure.startsWith(QStringLiteral("Windows 更新包不完整"))) << failure.toStdString();
            EXPECT_TRUE(QFileInfo(QDir(staging).filePath(QStringLiteral("f/29"))).isFile());
        }
    }
}

// libzip searches a file shorter than its whole search (65,578 bytes) from the first byte, and a
// longer one from 20 bytes into that search: an end record at the first byte of a file of 65,577
// bytes counts, one at the first byte of a file of 65,578 does not.
TEST_F(WindowsUpdateInstallerTest, SearchesAShortFileForEndRecordsFromItsFirstByte) {
    // One size on each side of the border, with the same record in both, so the place where the
    // search begins makes the difference.
    for (const auto &[size, refused] : {std::pair{65577, true}, std::pair{65578, false}}) {
        SCOPED_TRACE(size);
        // An end record claiming 31 entries (over the limit of 30) of an empty directory, then zeros.
        QByteArray bytes(size, '\0');
        // Replaces four bytes by four, so the size stays as chosen. The signature is followed by
        // zeros, which give an empty directory and no comment.
        bytes.replace(0, 4, kEndRecord);
        // The count for this disk and the one for the whole archive have to agree, so both say 31.
        putLittleEndian<quint16>(bytes, 8, 31);
        putLittleEndian<quint16>(bytes, 10, 31);
        const QString staging = work(QStringLiteral("short-%1").arg(size));
        const auto held =
            files::HeldFolder::open(files::toPath(staging), files::toPath(staging), files::HeldFolder::Missing::fail);
        ReleasePackageLimits limits;
        limits.maxEntries = 30;
        const QString failure = installFailure([&] { await(unpackReleasePackage(bytes, held, limits), 60s); });
        // The larger file fails too, as no end record is found where libzip looks, but not with
        // the message about the count.
        EXPECT_EQ(failure == QStringLiteral("Windows 更新包包含过多文件。"), refused) << failure.toStdString();
    }
}

TEST_F(WindowsUpdateInstallerTest, RefusesMoreThanTwoGibibytesUnpackedWhileUnpacking) {
    // Packed once from standard input and kept in the build folder: 2 GiB + 1 byte of zeros.
    const QString package = QStringLiteral(TARVO_TEST_CACHE_DIR "/zeros-2GiB-plus-1.zip");
    // Packing 2 GiB takes long, so it happens only when the file is not there from an earlier run.
    if (!QFileInfo::exists(package)) {
        QDir().mkpath(QStringLiteral(TARVO_TEST_CACHE_DIR));
        // Written under another name and renamed when complete. A run that is broken off leaves
        // only the partial file, which the next one removes, and never a cut package under the
        // final name.
        const QString partial = package + QStringLiteral(".partial");
        QFile::remove(partial);
        // With "sh -c", the argument after the script is "$0", so the path needs no quoting within
        // the script. The "-" makes zip read the zeros from standard input.
        ASSERT_TRUE(runTool(QStringLiteral("sh"), {QStringLiteral("-c"),
                                                   QStringLiteral("head -c 2147483649 /dev/zero | zip -q \"$0\" -"), partial}));
        ASSERT_TRUE(QFile::rename(partial, package));
    }
    // Zeros pack so well that the package is far below the size limit for the ZIP itself; only
    // what comes out of it is too much.
    EXPECT_EQ(installFailure([&] { prepare(package, resultFor(package)); }), QStringLiteral("Windows 更新包解压后超过允许的大小。"));
    EXPECT_TRUE(stagingFolders().isEmpty());
}

TEST_F(WindowsUpdateInstallerTest, TheUnpackedSizeLimitTripsAtTheChunkThatCrossesIt) {
    const QString tree = work(QStringLiteral("limit-tree"));
    writeReleaseTree(tree);
    const QString package = QDir(work(QStringLiteral("packages"))).filePath(QStringLiteral("limit.zip"));
    ASSERT_TRUE(zipFolder(tree, package, {QStringLiteral("-D")}));
    // The last entry, two chunks long: the limit is crossed in its second chunk.
    const QByteArray filler(100000, 'f');
    const QString fillers = work(QStringLiteral("limit-filler"));
    writeFile(fillers, QStringLiteral("filler.bin"), filler);
    // Added after the release's files, so it comes last in the archive, and stored, so the package
    // needs no decoder for it.
    ASSERT_TRUE(runTool(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-0"), package, QStringLiteral("filler.bin")}, fillers));
    // The sum of the filler and the files of the tree, which is exactly what the archive unpacks
    // to.
    qint64 total = filler.size();
    QDirIterator each(tree, QDir::Files, QDirIterator::Subdirectories);
    while (each.hasNext()) {
        total += QFileInfo(each.next()).size();
    }
    const QByteArray bytes = contentOf(package);
    // The limit itself is still allowed and one byte less is not, which pins the comparison on
    // both sides.
    const std::vector<std::pair<qint64, QString>> cases = {
        {total, QStringLiteral("<no failure>")},
        {total - 1, QStringLiteral("Windows 更新包解压后超过允许的大小。")},
    };
    for (const auto &[limit, outcome] : cases) {
        SCOPED_TRACE(limit);
        const QString staging = work(QStringLiteral("limit-%1").arg(limit));
        const auto held = files::HeldFolder::open(files::toPath(staging), files::toPath(staging), files::HeldFolder::Missing::fail);
        ReleasePackageLimits limits;
        limits.maxUnpackedBytes = limit;
        // With the limit at `total` the filler may have all its 100,000 bytes; at `total` - 1 it
        // may have 99,999 at most, so its last chunk cannot have been written.
        EXPECT_EQ(installFailure([&] { await(unpackReleasePackage(bytes, held, limits), 60s); }), outcome);
        // The chunk that crosses the limit is never written.
        EXPECT_LE(QFileInfo(QDir(staging).filePath(QStringLiteral("filler.bin"))).size(), filler.size() - (total - limit));
    }
}

TEST_F(WindowsUpdateInstallerTest, ReleasePartOfTheToken) {
    // Used only where the release id is absent or blank: its milliseconds then take the place of
    // the id.
    const Instant now = Instant::fromMilliseconds(1'767'225'600'123);
    const QString sixty(60, u'a');
    // The id is trimmed and cut to 48 characters, and other characters become underscores. In
    // "Ünï/2" the first, third and fourth are replaced, giving "_n__2": letters outside ASCII
    // count as other characters.
    const std::vector<std::pair<std::optional<QString>, QString>> cases = {
        {sixty, QString(48, u'a')},
        {QStringLiteral(" r1.5 beta "), QStringLiteral("r1_5_beta")},
        {QStringLiteral("Ünï/2"), QStringLiteral("_n__2")},
        {QStringLiteral("  "), QStringLiteral("1767225600123")},
        {std::nullopt, QStringLiteral("1767225600123")},
    };
    for (const auto &[releaseId, part] : cases) {
        EXPECT_EQ(WindowsUpdateInstaller::_safeReleasePart(releaseId, now), part);
        const QString token = installer->newUpdateToken(releaseId);
        // Whatever the id looks like, the token made from it has to pass the check in the shared
        // contract, since it becomes part of file and folder names.
        EXPECT_TRUE(update::IsValidUpdateToken(token.toStdString())) << token.toStdString();
    }
    // Id, microseconds and process id, joined by hyphens. As the fake clock stands still, the
    // token can be told in advance.
    EXPECT_EQ(installer->newUpdateToken(QStringLiteral("r")),
              QStringLiteral("r-%1-%2").arg(clock->now().microseconds()).arg(QCoreApplication::applicationPid()));
}

TEST_F(WindowsUpdateInstallerTest, HandsOverToTheHelperCopyWithTheEightSwitchPairs) {
    const QString package = releasePackage(QStringLiteral("release"));
    const ClientUpdateCheckResult result = resultFor(package);
    prepare(package, result);
    const QString staged = QDir::toNativeSeparators(QDir(portable()).filePath(stagingFolders().value(0)));
    // Cuts the token out of the staging folder's path, so that the other expected names can be
    // built from the same one.
    const QString token = staged.mid(staged.lastIndexOf(text(update::kStagingFolderPrefix)) + text(update::kStagingFolderPrefix).size());
    const QString health = QDir::toNativeSeparators(QDir(temporary()).filePath(QString::fromStdString(update::HealthFileName(token.toStdString()))));
    const QString ready = QDir::toNativeSeparators(QDir(temporary()).filePath(QString::fromStdString(update::ReadyFileName(token.toStdString()))));
    // A health file from an earlier run could be taken for a confirmation, so the install has to
    // remove it before the hand-over; that is checked below.
    writeFile(QString(), health, "stale");
    // The package changes after the preparation: taking the prepared folder must not read it again.
    writeFile(QString(), package, "changed");

    install(package, result);

    const StartedHelper &helper = onlyStart();
    // Order and number of the arguments are compared as well, not only the values, because the
    // helper is a separate program that reads this list.
    EXPECT_EQ(helper.arguments,
              (QStringList{QStringLiteral("--staging"), staged, QStringLiteral("--target"), QDir::toNativeSeparators(installation()),
                           QStringLiteral("--backup"), QDir::toNativeSeparators(QDir(portable()).filePath(QStringLiteral(".tarvo-backup-") + token)),
                           QStringLiteral("--health-file"), health, QStringLiteral("--health-token"), token,
                           QStringLiteral("--ready-file"), ready, QStringLiteral("--log-file"),
                           QDir::toNativeSeparators(QDir(temporary()).filePath(QStringLiteral("Tarvo-update.log"))),
                           QStringLiteral("--process-id"), QString::number(QCoreApplication::applicationPid())}));
    EXPECT_EQ(QFileInfo(helper.program).fileName(), text(update::kUpdaterProgramName));
    // The helper's copy lies directly in its working folder, which is in the temporary folder and
    // outside the installation that is about to be moved.
    EXPECT_EQ(QFileInfo(helper.program).absolutePath(), QFileInfo(helper.workingFolder).absoluteFilePath());
    EXPECT_TRUE(QFileInfo(helper.workingFolder).fileName().startsWith(text(update::kHelperFolderPrefix)));
    // The program comes from the installed release and not from the new package.
    EXPECT_EQ(contentOf(helper.program), contentOf(QDir(installation()).filePath(text(update::kUpdaterProgramName))));
    EXPECT_TRUE(QFileInfo(helper.program).isExecutable());
    EXPECT_FALSE(QFileInfo::exists(health));
    // The helper has written this file, so its absence shows that the installer removed it after
    // reading the token.
    EXPECT_FALSE(QFileInfo::exists(ready));
    EXPECT_EQ(exits, 1);
    // The helper owns the staging folder now.
    EXPECT_TRUE(QFileInfo(staged).isDir());
}

// The product's exit hook never returns; one that does (as here) gets the hand-over's answer back.
TEST_F(WindowsUpdateInstallerTest, AnExitHookThatReturnsGetsAnInstallationResult) {
    const QString package = releasePackage(QStringLiteral("release"));
    // Awaited here and not through `install`, which drops the result.
    const update::UpdateInstallationResult installed =
        await(installer->install(package, resultFor(package)), 120s, [this] { clock->advance(100ms); });
    (void)installed;
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(started.size(), 1u);
}

TEST_F(WindowsUpdateInstallerTest, AnotherPackageIsUnpackedAnewAndTheLeftoverDiscardedAtTheEnd) {
    const QString first = releasePackage(QStringLiteral("first"));
    prepare(first, resultFor(first));
    const QStringList prepared = stagingFolders();
    ASSERT_EQ(prepared.size(), 1);
    // Moves the time in the token on, so the two tokens differ in more than the release id.
    clock->advance(1ms);
    const QString second = releasePackage(QStringLiteral("second"));
    install(second, resultFor(second, QStringLiteral("r-155")));
    const QString staging = argument(onlyStart(), update::kSwitchStaging);
    EXPECT_NE(QFileInfo(staging).fileName(), prepared.front());
    // The first preparation does not fit the second package and is not used, but it is not removed
    // during the install either.
    EXPECT_EQ(stagingFolders().size(), 2);
    installer->discardPreparation();
    // Discarding removes the unused folder and must leave the one that the helper has taken over.
    EXPECT_EQ(stagingFolders(), QStringList{QFileInfo(staging).fileName()});
}

TEST_F(WindowsUpdateInstallerTest, FailuresBeforeTheHelperRunsRemoveWhatTheInstallMade) {
    const QString package = releasePackage(QStringLiteral("release"));
    {
        SCOPED_TRACE("no helper in the installation");
        // The first block fails at the earliest point, before a folder for the helper is made, as
        // the count of 0 shows.
        ASSERT_TRUE(QFile::remove(QDir(installation()).filePath(text(update::kUpdaterProgramName))));
        EXPECT_EQ(installFailure([&] { install(package, resultFor(package)); }),
                  QStringLiteral("当前便携目录缺少 TarvoUpdater.exe，请重新下载完整安装包。"));
        EXPECT_TRUE(stagingFolders().isEmpty());
        EXPECT_EQ(helperFolders, 0);
        // Puts the helper program back, which the next two blocks need in order to get further.
        writeReleaseTree(installation());
    }
    {
        SCOPED_TRACE("the helper does not start");
        // Stands for a start that fails. The error reaches the caller as it is, and as no helper
        // runs, both its folder and the staging folder can go.
        helperRun = [](const StartedHelper &) { throw StateException(QStringLiteral("cannot start")); };
        EXPECT_THROW(install(package, resultFor(package)), StateException);
        EXPECT_TRUE(stagingFolders().isEmpty());
        ASSERT_EQ(started.size(), 1u);
        EXPECT_FALSE(QFileInfo::exists(started.front().workingFolder));
        EXPECT_EQ(exits, 0);
    }
    {
        SCOPED_TRACE("the helper's folder cannot be made");
        started.clear();
        // A plain file in the place of the temporary folder makes it impossible to create a folder
        // in it. This stays so to the end of the test, hence it comes last.
        ASSERT_TRUE(QDir(temporary()).removeRecursively());
        writeFile(QString(), temporary(), "a file where the temporary folder was");
        const QString failure = installFailure([&] { install(package, resultFor(package)); });
        // This failure is reported as an UpdateInstallException; the text of the cause follows the
        // fixed beginning.
        EXPECT_TRUE(failure.startsWith(QStringLiteral("Windows 更新准备失败："))) << failure.toStdString();
        EXPECT_TRUE(stagingFolders().isEmpty());
        EXPECT_TRUE(started.empty());
        EXPECT_EQ(exits, 0);
    }
}

TEST_F(WindowsUpdateInstallerTest, AHelperThatNeverReportsReadyFailsAfterTenSecondsAndKeepsTheStagingFolder) {
    const QString package = releasePackage(QStringLiteral("release"));
    helperRun = [](const StartedHelper &helper) {
        // The file is there but holds the wrong token, so its mere existence must not count as
        // ready.
        writeFile(QString(), argument(helper, update::kSwitchReadyFile), "another token");
    };
    const Duration before = clock->monotonic();
    EXPECT_EQ(installFailure([&] { install(package, resultFor(package)); }),
              QStringLiteral("原生更新器未能启动，请查看系统临时目录中的 Tarvo-update.log。"));
    // The fake clock moves in steps of 100 ms, so the end of the wait is seen a little after ten
    // seconds; a whole second more would mean another limit.
    EXPECT_GE(clock->monotonic() - before, Duration(10s));
    EXPECT_LT(clock->monotonic() - before, Duration(11s));
    // The helper was started and may still be at work on the folder, so it is not the installer's
    // to remove.
    EXPECT_EQ(stagingFolders().size(), 1);
    EXPECT_EQ(exits, 0);
}

// Runs `task` on without awaiting it; `done` is set once it has ended, `failure` to its error.
template <typename T>
QCoro::Task<void> runOn(QCoro::Task<T> task, bool &done, std::exception_ptr &failure) {
    // The caller does not await this coroutine; it starts at the call and goes on with the event
    // loop. `done` and `failure` are references, so the caller has to stay until `done` is set.
    try {
        co_await task;
    } catch (...) {
        failure = std::current_exception();
    }
    // Set last, so whoever sees it true can rely on `failure` being final.
    done = true;
}

TEST_F(WindowsUpdateInstallerTest, AnInstallerDestroyedMidwayIsNeverTouchedAgain) {
    {
        SCOPED_TRACE("destroyed while it prepares");
        const QString package = bigPackage();
        bool done = false;
        std::exception_ptr failure;
        runOn(installer->prepare(package, resultFor(package)), done, failure);
        // Shows that the preparation is suspended and not already over; otherwise the destruction
        // below would test nothing.
        ASSERT_FALSE(done);
        installer.reset();
        ASSERT_TRUE(spinUntil([&] { return done; }, 120s));
        // The prefix has 15 characters. It shows that the error is not an UpdateInstallException,
        // so it is not reported as a fault of the package.
        EXPECT_EQ(installFailure([&] { std::rethrow_exception(failure); }).left(15), QStringLiteral("other failure: "));
        // The coroutine cleans up after itself even though its installer is gone.
        EXPECT_TRUE(stagingFolders().isEmpty());
    }
    {
        SCOPED_TRACE("destroyed while it waits for the helper");
        installer = std::make_unique<WindowsUpdateInstaller>(operations(), clock);
        const QString package = releasePackage(QStringLiteral("release"));
        // Starts without reporting anything, which holds the install in its wait for the ready
        // file.
        helperRun = [](const StartedHelper &) {};
        bool done = false;
        std::exception_ptr failure;
        runOn(installer->install(package, resultFor(package)), done, failure);
        // Waits for the start of the helper, the point from which the install only waits for the
        // ready file.
        ASSERT_TRUE(spinUntil([&] { return !started.empty(); }, 60s, [this] { clock->advance(100ms); }));
        installer.reset();
        clock->advance(1s);
        // Written only after the installer is gone, and this time without a line end after the
        // token.
        writeFile(QString(), argument(onlyStart(), update::kSwitchReadyFile), argument(onlyStart(), update::kSwitchHealthToken).toUtf8());
        // The hand-over goes on: the helper is ready, so the program ends.
        ASSERT_TRUE(spinUntil([&] { return done; }, 10s, [this] { clock->advance(100ms); }));
        EXPECT_FALSE(failure);
        EXPECT_EQ(exits, 1);
    }
}

TEST_F(WindowsUpdateInstallerTest, APreparationDiscardedWhileItRunsKeepsNoStagingFolder) {
    const QString package = bigPackage();
    bool done = false;
    std::exception_ptr failure;
    runOn(installer->prepare(package, resultFor(package)), done, failure);
    ASSERT_FALSE(done);
    // Called while the unpacking is suspended: the folder is in use at this moment, and the
    // preparation has to notice the discarding when it goes on.
    installer->discardPreparation();
    ASSERT_TRUE(spinUntil([&] { return done; }, 120s));
    EXPECT_TRUE(failure) << "a discarded preparation reported success";
    EXPECT_TRUE(stagingFolders().isEmpty());

    // The install that follows unpacks anew and hands that folder over.
    install(package, resultFor(package));
    const QString staging = argument(onlyStart(), update::kSwitchStaging);
    EXPECT_EQ(stagingFolders(), QStringList{QFileInfo(staging).fileName()});
    EXPECT_EQ(exits, 1);
}

TEST_F(WindowsUpdateInstallerTest, LeavesAnExistingStagingFolderAlone) {
    const QString package = releasePackage(QStringLiteral("release"));
    const ClientUpdateCheckResult result = resultFor(package);
    // The clock stands still, so this is the token that the next preparation will use, and the
    // folder can be put in its way beforehand.
    const QString token = installer->newUpdateToken(result.releaseId);
    const QString existing = QDir(portable()).filePath(QString::fromStdString(update::StagingFolderName(token.toStdString())));
    writeFile(existing, QStringLiteral("left.txt"), "left here");
    EXPECT_EQ(installFailure([&] { prepare(package, result); }), QStringLiteral("检测到未清理的 Windows 更新暂存目录。"));
    // `install` has nothing prepared to take and has to unpack by itself, where it meets the same
    // folder.
    EXPECT_EQ(installFailure([&] { install(package, result); }), QStringLiteral("检测到未清理的 Windows 更新暂存目录。"));
    // The installer may remove only folders it has made itself; a failed attempt must not clear
    // away what it found.
    EXPECT_EQ(contentOf(QDir(existing).filePath(QStringLiteral("left.txt"))), QByteArray("left here"));
}

TEST_F(WindowsUpdateInstallerTest, BasicChecks) {
    const QString package = releasePackage(QStringLiteral("release"));
    ClientUpdateCheckResult android = resultFor(package);
    android.platform = QStringLiteral("android");
    ClientUpdateCheckResult noPlatform = resultFor(package);
    // A missing platform is accepted, unlike a wrong one: the last step of this test prepares such
    // a result with success.
    noPlatform.platform.reset();
    ClientUpdateCheckResult notZip = resultFor(package);
    notZip.artifact->fileName = QStringLiteral("Tarvo-1.5.4.exe");
    ClientUpdateCheckResult noArtifact = resultFor(package);
    noArtifact.artifact.reset();
    EXPECT_EQ(installFailure([&] { prepare(package, android); }), QStringLiteral("更新包平台不是 Windows。"));
    // The package does not exist under this name. The result has no platform, so the platform
    // check does not stop it before the file is looked for.
    EXPECT_EQ(installFailure([&] { prepare(package + QStringLiteral(".gone"), noPlatform); }), QStringLiteral("找不到已校验的 Windows 更新包。"));
    EXPECT_EQ(installFailure([&] { install(package, notZip); }), QStringLiteral("Windows 更新包必须是 ZIP。"));
    // Without an artifact there is no file name to look at, and the answer is the same as for a
    // wrong extension.
    EXPECT_EQ(installFailure([&] { install(package, noArtifact); }), QStringLiteral("Windows 更新包必须是 ZIP。"));
    prepare(package, noPlatform);
    EXPECT_EQ(stagingFolders().size(), 1);
}

} // namespace
} // namespace tarvo::platforms
