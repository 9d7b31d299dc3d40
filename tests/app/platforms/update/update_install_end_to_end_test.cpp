// End to end with the real programs: an installation made from the build's stage folder is offered
// a newer release by the dev control server over HTTPS on 127.0.0.1; a driver built from the real
// update code downloads, prepares and installs it and is ended by the installer; the update helper
// copied from that installation swaps the folders and starts the new release, whose start-up
// confirms its health, or rolls back to the old one when the new one does not start.

#include "control_server_client.hpp"
#include "dev_control_server_process.hpp"
#include "qt_app_fixture.hpp"
#include "release_archives.hpp"

#include <tarvo/update/handover_contract.hpp>

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>

#include <sys/prctl.h>
#include <unistd.h>
#include <sys/wait.h>

namespace tarvo::platforms {
namespace {

using namespace std::chrono_literals;
using json::Json;
using test::runTool;
using test::writeFile;

// The size is passed on because a string_view need not end with a null character.
QString text(std::string_view name) { return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())); }

// The "<missing>" text makes a failed comparison show that the file was not there, instead of
// passing it off as empty.
QByteArray contentOf(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The process ids whose program file satisfies `matches`.
std::vector<pid_t> processesRunning(const std::function<bool(const QString &program)> &matches) {
    std::vector<pid_t> found;
    // Folders in /proc with a numeric name are processes; the others fail the conversion and are
    // passed over.
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        // The "exe" link leads to the program file of the process. Where it cannot be read the
        // target is empty, which neither of the predicates used here matches.
        if (number && matches(QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget())) {
            found.push_back(pid);
        }
    }
    return found;
}

// Waits up to `limit` for the end of `pid`, a child of this process; its exit code, or none.
std::optional<int> waitForChild(pid_t pid, std::chrono::milliseconds limit) {
    QDeadlineTimer deadline(limit);
    while (!deadline.hasExpired()) {
        int status = 0;
        // With WNOHANG the call answers 0 while the child still runs, so the loop sleeps and asks
        // again; the process id comes back once, when the child has ended, and that also reaps it.
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid) {
            // An end by signal is given as 128 plus its number, as shells do: SIGTERM (15) becomes
            // 143. It cannot be taken for the expected exit code 0.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        // An error, for example because `pid` is no child of this process or was reaped before,
        // will not go away by waiting, so the rest of the limit is not spent.
        if (ended < 0) {
            return std::nullopt;
        }
        QThread::msleep(50);
    }
    return std::nullopt;
}

// A test lays out an installation, publishes a package and runs the driver to its end. Only then
// does it wait for the helper, and only after that does it look at the folders, because the helper
// works on after the driver has gone. The programs' folders lie under `root`, so one run cannot
// see what another left.
class UpdateInstallEndToEndTest : public testing::QtAppTest {
protected:
    static void SetUpTestSuite() {
        // This function hides the one of the base class, which therefore has to be called by name.
        QtAppTest::SetUpTestSuite();
        // The detached helper and the releases it starts become children of this process once
        // their parents end, so the test can see their exit codes and end them.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    }

    QTemporaryDir root;
    testing::DevControlServerProcess server;
    // Built from `server`, so it has to stay declared after it.
    testing::ControlServerClient admin{server};

    // Creates the folder on each call, so it is not meant for files or for folders whose absence
    // matters; `installation` joins its path without creating anything.
    QString at(const QString &name) const {
        const QString path = QDir(root.path()).filePath(name);
        QDir().mkpath(path);
        return path;
    }
    // The installation has the folder "portable" to itself, so `leftBesideInstallation` can expect
    // exactly one name there.
    QString installation() const { return QDir(root.path()).filePath(QStringLiteral("portable/Tarvo")); }
    QString temporary() const { return at(QStringLiteral("tmp")); }

    void copyStage(const QString &to) const {
        QDir().mkpath(to);
        // The "/." makes cp copy what is in the stage folder, hidden entries included, into `to`
        // and not into a subfolder of it; "-a" keeps modes and links.
        ASSERT_TRUE(runTool(QStringLiteral("cp"), {QStringLiteral("-a"), QStringLiteral(TARVO_STAGE_DIR "/."), to}));
    }
    // A copy of the stage that names itself `version`, with a marker file.
    QString releaseCopy(const QString &name, const QByteArray &version) const {
        const QString folder = QDir(root.path()).filePath(name);
        copyStage(folder);
        // Removed first, so that the new version goes into a fresh file whatever mode or link the
        // copy has kept.
        QFile::remove(QDir(folder).filePath(QStringLiteral("Tarvo.version")));
        writeFile(folder, QStringLiteral("Tarvo.version"), version + "\n");
        writeFile(folder, QStringLiteral("release-marker.txt"), name.toUtf8());
        return folder;
    }

    struct Package {
        QString path;
        qint64 size = 0;
        QString sha256;
    };
    // Runs the release script on `folder` and takes size and digest from the lines it prints, then
    // checks both against the finished file.
    Package packWithScript(const QString &folder, const QString &name) const {
        Package package{.path = QDir(at(QStringLiteral("packages"))).filePath(name), .size = 0, .sha256 = {}};
        QProcess script;
        script.start(QStringLiteral("bash"), {QStringLiteral(TARVO_SOURCE_DIR "/scripts/make-release-package.sh"), folder, package.path});
        // waitForFinished also answers false when the script could not be started, and the exit
        // code is read only after it has ended.
        EXPECT_TRUE(script.waitForFinished(300000) && script.exitCode() == 0) << script.readAllStandardError().toStdString();
        const QString output = QString::fromUtf8(script.readAllStandardOutput());
        package.size = QRegularExpression(QStringLiteral("^size (\\d+)$"), QRegularExpression::MultilineOption).match(output).captured(1).toLongLong();
        package.sha256 = QRegularExpression(QStringLiteral("^sha256 ([0-9a-f]{64})$"), QRegularExpression::MultilineOption).match(output).captured(1);
        // If the script printed no "size" line, the empty capture converts to 0 and the comparison
        // fails here.
        EXPECT_EQ(package.size, QFileInfo(package.path).size());
        EXPECT_EQ(package.sha256, test::sha256OfFile(package.path));
        return package;
    }

    void publish(const QString &packagePath, Json serve = Json::object()) {
        // Newer than the 1.5.3 build 67 that the driver reports, so the server has something to
        // offer.
        const Json release{{"version", "1.5.4"}, {"buildNumber", 68}, {"packagePath", packagePath.toStdString()},
                           {"serve", std::move(serve)}};
        ASSERT_EQ(await(admin.call("POST", QStringLiteral("/_dev/releases"), release)).status, 201);
    }

    QProcessEnvironment environment() const {
        // Starts from the system's environment and redirects the folders. The helper's folder and
        // log are later looked for under TMPDIR and the application log under XDG_DATA_HOME, so
        // these have to match `temporary` and the "data" folder.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), at(QStringLiteral("home")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), at(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), at(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), at(QStringLiteral("cache")));
        const QString runtime = at(QStringLiteral("runtime"));
        // The XDG rules ask for a runtime folder that only its owner may use, mode 0700.
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.insert(QStringLiteral("TMPDIR"), temporary());
        // No display and no graphics hardware are needed to run the releases.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        environment.insert(QStringLiteral("TARVO_DEV_CONTROL_URL"), server.url());
        environment.insert(QStringLiteral("TARVO_DEV_CA_FILE"), server.certificateFile());
        return environment;
    }

    struct DriverRun {
        int exitCode = -1;
        QString output;
    };
    DriverRun runDriver(std::optional<qint64> cancelAtBytes = std::nullopt) const {
        QProcess driver;
        driver.setProcessEnvironment(environment());
        // Standard error goes through to the test's own output, so `output` holds only the lines
        // that the driver prints for its caller.
        driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments = {installation(), at(QStringLiteral("downloads"))};
        // The driver reads a third argument as a limit to cancel at, so it is left out altogether
        // when no cancelling is wanted.
        if (cancelAtBytes) {
            arguments.append(QString::number(*cancelAtBytes));
        }
        driver.start(QStringLiteral(TARVO_UPDATE_DRIVER), arguments);
        EXPECT_TRUE(driver.waitForFinished(300000)) << "the driver did not end";
        // The exit code means something only after a normal end. A crash gives -1, which no test
        // here expects.
        return {driver.exitStatus() == QProcess::NormalExit ? driver.exitCode() : -1,
                QString::fromUtf8(driver.readAllStandardOutput())};
    }

    // The helper started by the driver, waited for to its end: its exit code.
    std::optional<int> helperExitCode() const {
        const QString helpers = QDir(temporary()).filePath(text(update::kHelperFolderPrefix));
        // The helper runs from a folder whose name only begins with the known prefix, hence the
        // comparison by start. It is found while it runs, so this has to be called right after the
        // driver's end.
        const std::vector<pid_t> helper = processesRunning([&](const QString &program) { return program.startsWith(helpers); });
        if (helper.size() != 1) {
            ADD_FAILURE() << helper.size() << " helpers running";
            return std::nullopt;
        }
        // Detached: a session of its own, and no standard streams of the client's.
        EXPECT_NE(::getsid(helper.front()), ::getsid(0));
        for (int stream = 0; stream < 3; ++stream) {
            EXPECT_EQ(QFileInfo(QStringLiteral("/proc/%1/fd/%2").arg(helper.front()).arg(stream)).symLinkTarget(),
                      QStringLiteral("/dev/null"));
        }
        return waitForChild(helper.front(), 180s);
    }

    // Ends the release running from the installation folder, which the helper started.
    void endRunningRelease() const {
        // The whole path is compared: the helper's copy runs from the temporary folder and does
        // not match.
        const QString program = QDir(installation()).filePath(text(update::kHostProgramName));
        const std::vector<pid_t> running = processesRunning([&](const QString &path) { return path == program; });
        ASSERT_EQ(running.size(), 1u) << "the release does not run";
        ::kill(running.front(), SIGTERM);
        // SIGTERM gives the release 30 seconds to end by itself before SIGKILL. Waiting also reaps
        // it, and its exit code does not matter.
        if (!waitForChild(running.front(), 30s)) {
            ::kill(running.front(), SIGKILL);
            (void)waitForChild(running.front(), 10s);
        }
    }

    QString helperLogMessages() const {
        QStringList messages;
        // Lines end with CR LF. The first field up to a blank is cut off, so that the rest can be
        // compared as fixed text.
        for (const QString &line : QString::fromUtf8(contentOf(QDir(temporary()).filePath(text(update::kHelperLogName)))).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
            messages.append(line.section(u' ', 1));
        }
        return messages.join(u'\n');
    }

    // The application log of the releases run with this test's data folder.
    QString applicationLog() const {
        QString log;
        // The iterator gives the files in no fixed order, so a pattern should match within one
        // line and not rely on one file following another.
        QDirIterator each(at(QStringLiteral("data")), {QStringLiteral("app-*.log")}, QDir::Files, QDirIterator::Subdirectories);
        while (each.hasNext()) {
            log += QString::fromUtf8(contentOf(each.next()));
        }
        return log;
    }
    bool waitForApplicationLog(const QString &pattern) const {
        // The release writes its log while the test runs, so the files are read anew on each try,
        // for up to 60 seconds.
        return spinUntil([&] { return applicationLog().contains(QRegularExpression(pattern)); }, 60s);
    }

    QStringList leftBesideInstallation() const {
        // Hidden entries have to be listed too: a backup folder's name begins with a dot and would
        // go unnoticed otherwise.
        return QDir(QFileInfo(installation()).absolutePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    QStringList markersInTemporary() const {
        return QDir(temporary()).entryList({QStringLiteral("tarvo-update-*.marker")}, QDir::Files | QDir::Hidden);
    }
};

TEST_F(UpdateInstallEndToEndTest, TheNewReleaseReplacesTheOldAndConfirmsItsHealth) {
    copyStage(installation());
    const Package package = packWithScript(releaseCopy(QStringLiteral("release-1.5.4"), "1.5.4+68"), QStringLiteral("Tarvo-1.5.4.zip"));
    publish(package.path);

    const DriverRun driver = runDriver();
    // The driver ends with 1 when `install` fails and also when it returns, so 0 means that the
    // installer ended the program.
    EXPECT_EQ(driver.exitCode, 0) << driver.output.toStdString();
    EXPECT_TRUE(driver.output.contains(QStringLiteral("offered 1.5.4 68\n"))) << driver.output.toStdString();
    // The last progress report has to reach the total, with both numbers equal to the package's
    // size.
    EXPECT_TRUE(driver.output.contains(QStringLiteral("progress %1 %1\n").arg(package.size))) << driver.output.toStdString();
    EXPECT_TRUE(driver.output.contains(QStringLiteral("\nprepared\n"))) << driver.output.toStdString();

    // Waits for the helper's end, so the swap is over before the folders are looked at.
    EXPECT_EQ(helperExitCode(), 0) << helperLogMessages().toStdString();
    EXPECT_EQ(contentOf(QDir(installation()).filePath(QStringLiteral("release-marker.txt"))), QByteArray("release-1.5.4"));
    EXPECT_EQ(contentOf(QDir(installation()).filePath(QStringLiteral("Tarvo.version"))), QByteArray("1.5.4+68\n"));
    // The marker file belongs to the staging folder; it must not stay behind in the installed
    // release.
    EXPECT_FALSE(QFileInfo::exists(QDir(installation()).filePath(text(update::kTokenMarkerName))));
    EXPECT_EQ(leftBesideInstallation(), QStringList{QStringLiteral("Tarvo")});
    EXPECT_EQ(markersInTemporary(), QStringList());
    // Compared as a whole, so an additional message in the log fails the test as well.
    EXPECT_EQ(helperLogMessages(), QStringLiteral("native update helper started\nupdate succeeded"));
    // The dot does not match a line break, so event, version and build number have to stand in the
    // same log line.
    EXPECT_TRUE(waitForApplicationLog(QStringLiteral("\"event\":\"app_started\".*\"appVersion\":\"1.5.4\".*\"appBuildNumber\":68")))
        << applicationLog().toStdString();
    endRunningRelease();
}

TEST_F(UpdateInstallEndToEndTest, AReleaseThatDoesNotStartIsRolledBack) {
    copyStage(installation());
    const QString broken = releaseCopy(QStringLiteral("release-broken"), "1.5.4+68");
    // The engine cannot load it and ends the host before any confirmation.
    QFile::remove(QDir(broken).filePath(text(update::kAppLibraryPath)));
    writeFile(broken, text(update::kAppLibraryPath), "no library");
    const QString package = QDir(at(QStringLiteral("packages"))).filePath(QStringLiteral("Tarvo-1.5.4.zip"));
    // Packed with bzip2, so that this compression also goes the whole way from download to swap.
    ASSERT_TRUE(test::zipFolder(broken, package, {QStringLiteral("-Z"), QStringLiteral("bzip2")}));
    publish(package);

    const DriverRun driver = runDriver();
    // The hand-over itself succeeds here, so the driver ends with 0; the failed start shows only
    // in the helper's exit code.
    EXPECT_EQ(driver.exitCode, 0) << driver.output.toStdString();
    EXPECT_EQ(helperExitCode(), static_cast<int>(update::UpdaterExitCode::healthCheckFailed)) << helperLogMessages().toStdString();
    // The version is the one the stage folder came with, so the stage has to be built as 1.5.3+67
    // for this test.
    EXPECT_EQ(contentOf(QDir(installation()).filePath(QStringLiteral("Tarvo.version"))), QByteArray("1.5.3+67\n"));
    EXPECT_FALSE(QFileInfo::exists(QDir(installation()).filePath(QStringLiteral("release-marker.txt"))));
    // The old release is started again and logs the event itself, which shows that it was told of
    // the rollback.
    EXPECT_TRUE(waitForApplicationLog(QStringLiteral("update_rolled_back"))) << applicationLog().toStdString();
    endRunningRelease();
}

// One failed run on a small package: how it is published, how the driver runs, what it says.
struct FailedRun {
    const char *name;
    bool damaged = false;
    // Passed on to the server as it is; it sets how the package is sent, for example in chunks
    // with pauses.
    Json serve = Json::object();
    // Replaces the digest in the published release; without a value the release is published
    // without one.
    std::optional<std::string> sha256;
    // The driver is told to cancel at half of the package's size.
    bool cancelMidway = false;
    // Looked for anywhere in the driver's output, since other lines come before it.
    QString failure;
};

TEST_F(UpdateInstallEndToEndTest, FailedRunsLeaveTheOldInstallationAndNoStagingFolder) {
    // A small valid release: the required entries as small files. Its helper is no program, so a
    // run that gets as far as the hand-over fails to start it.
    const QString small = at(QStringLiteral("small"));
    test::writeReleaseTree(small);
    writeFile(small, QStringLiteral("filler.bin"), QByteArray(64 * 1024, 'z'));
    const QString intact = QDir(at(QStringLiteral("packages"))).filePath(QStringLiteral("intact.zip"));
    // Stored without compression, so that the filler's bytes stand in the archive as they are and
    // can be found and changed there.
    ASSERT_TRUE(test::zipFolder(small, intact, {QStringLiteral("-0")}));
    const QString damaged = QDir(at(QStringLiteral("packages"))).filePath(QStringLiteral("damaged.zip"));
    ASSERT_TRUE(QFile::copy(intact, damaged));
    // A byte of the stored filler's data changed: its CRC no longer matches.
    ASSERT_EQ(test::replaceInFile(damaged, QByteArray(64 * 1024, 'z'), QByteArray(64 * 1024 - 1, 'z') + 'y'), 1);
    // The installation has the same small files, but its version file is written anew to tell the
    // old state from the release.
    test::writeReleaseTree(installation());
    writeFile(installation(), QStringLiteral("Tarvo.version"), "1.5.3+67\n");
    const qint64 size = QFileInfo(intact).size();
    // Chunks of size / 8 + 1 bytes split the package into eight, which leaves seven pauses between
    // them.
    constexpr int kSlowChunks = 8;

    const std::vector<FailedRun> runs = {
        {.name = "damaged package", .damaged = true, .sha256 = std::nullopt, .failure = QStringLiteral("failed FormatException: ")},
        {.name = "wrong digest", .sha256 = std::string(64, 'e'),
         .failure = QStringLiteral("failed ClientUpdateException checksum_mismatch: ")},
        {.name = "dropped download", .serve = Json{{"dropAfterBytes", size / 2}}, .sha256 = std::nullopt,
         .failure = QStringLiteral("failed ClientUpdateException network: ")},
        {.name = "cancelled download", .serve = Json{{"chunkBytes", size / 8}, {"pauseMs", 20}}, .sha256 = std::nullopt,
         .cancelMidway = true,
         .failure = QStringLiteral("failed UpdateCancelledException cancelled: ")},
        {.name = "slow download", .serve = Json{{"chunkBytes", size / kSlowChunks + 1}, {"pauseMs", 40}},
         .sha256 = std::nullopt, .failure = QStringLiteral("failed StateException: cannot start the update helper")},
    };
    // The runs share one installation and one server. Each has to leave the installation as it
    // found it, or the next would start from another state.
    for (const FailedRun &run : runs) {
        SCOPED_TRACE(run.name);
        Json release{{"version", "1.5.4"}, {"buildNumber", 68},
                     {"packagePath", (run.damaged ? damaged : intact).toStdString()}, {"serve", run.serve}};
        if (run.sha256) {
            release["sha256"] = *run.sha256;
        }
        ASSERT_EQ(await(admin.call("POST", QStringLiteral("/_dev/releases"), release)).status, 201);
        const DriverRun driver = runDriver(run.cancelMidway ? std::optional(size / 2) : std::nullopt);
        EXPECT_EQ(driver.exitCode, 1);
        EXPECT_TRUE(driver.output.contains(run.failure)) << driver.output.toStdString();
        EXPECT_EQ(leftBesideInstallation(), QStringList{QStringLiteral("Tarvo")});
        EXPECT_EQ(contentOf(QDir(installation()).filePath(QStringLiteral("Tarvo.version"))), QByteArray("1.5.3+67\n"));
        // Compares the characters; comparing the two pointers would not do.
        if (QByteArrayView(run.name) == "slow download") {
            // The loop turns while the server pauses: the 5 ms timer fires in each pause at least.
            const int ticks = QRegularExpression(QStringLiteral("^ticks (\\d+)$"), QRegularExpression::MultilineOption)
                                  .match(driver.output).captured(1).toInt();
            // A pause of 40 ms has room for several ticks of 5 ms. Asking for only one in each of
            // the seven pauses leaves slack for a busy machine, while a blocked event loop would
            // still fail.
            EXPECT_GE(ticks, kSlowChunks - 1) << driver.output.toStdString();
            EXPECT_TRUE(driver.output.contains(QStringLiteral("progress %1 %1\n").arg(size)));
        }
    }
}

} // namespace
} // namespace tarvo::platforms
