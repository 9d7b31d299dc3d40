// The Linux host program, run as a user would start it, from a copy of the installation
// layout whose data/app.so is a test application library.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <functional>
#include <map>
#include <memory>

namespace {

constexpr int kRunLimitMs = 120000;  // a guard against a hung host, far above a normal run

// A throwaway installation folder with its own runtime and data folders, so runs of the host
// in different tests never see each other.
class HostLayout {
public:
    HostLayout() {
        const QDir stage(QStringLiteral(TARVO_STAGE_DIR));
        // The program and the libraries beside it: the engine and the plug-ins.
        const QStringList programAndLibraries{QStringLiteral("Tarvo"), QStringLiteral("*.so")};
        for (const QFileInfo& file : stage.entryInfoList(programAndLibraries, QDir::Files)) {
            QFile::copy(file.absoluteFilePath(), _root.filePath(file.fileName()));
        }
        QDir(_root.path()).mkpath(QStringLiteral("data/assets"));
        QFile::copy(QStringLiteral(TARVO_INTEGRATION_APP_PATH), appLibraryPath());
        QDir(_root.path()).mkpath(QStringLiteral("runtime"));
        QFile::setPermissions(runtimePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QString appLibraryPath() const { return _root.filePath(QStringLiteral("data/app.so")); }
    QString runtimePath() const { return _root.filePath(QStringLiteral("runtime")); }
    QString reportPath() const { return _root.filePath(QStringLiteral("report.txt")); }
    QString singleInstanceSocket() const { return runtimePath() + QStringLiteral("/tarvo-single-instance"); }

    std::unique_ptr<QProcess> start(const QStringList& arguments, const std::map<QString, QString>& extra = {}) const {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimePath());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), _root.filePath(QStringLiteral("xdg-data")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), _root.filePath(QStringLiteral("xdg-config")));
        environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        environment.remove(QStringLiteral("TARVO_TEST_TOGGLE_AFTER_FIRST_FRAME"));
        for (const auto& [name, value] : extra) {
            environment.insert(name, value);
        }
        process->setProcessEnvironment(environment);
        process->start(_root.filePath(QStringLiteral("Tarvo")), arguments);
        return process;
    }

    QString report() const {
        QFile file(reportPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private:
    QTemporaryDir _root;
};

struct Finished {
    bool inTime;
    int exitCode;
    QString standardError;
};

Finished waitFor(QProcess& process) {
    const bool inTime = process.waitForFinished(kRunLimitMs);
    if (!inTime) {
        process.kill();
        process.waitForFinished();
    }
    return {inTime && process.exitStatus() == QProcess::NormalExit, process.exitCode(),
            QString::fromUtf8(process.readAllStandardError())};
}

// The host's test hook TARVO_TEST_TOGGLE_AFTER_FIRST_FRAME exists only in development builds.
#if defined(TARVO_DEV_BUILD)
#define SKIP_WITHOUT_TEST_HOOK()
#else
#define SKIP_WITHOUT_TEST_HOOK() GTEST_SKIP() << "the host has no test hook in this build"
#endif

// Waits until `done` holds or the process ends, whichever comes first.
bool waitUntil(QProcess& process, const std::function<bool()>& done) {
    const QDeadlineTimer deadline(kRunLimitMs);
    while (!done() && !deadline.hasExpired() && process.state() != QProcess::NotRunning) {
        process.waitForFinished(20);
    }
    return done();
}

TEST(LinuxHost, ServesTheHostChannelsAndCallsTheApplicationOnTheTrayChannel) {
    SKIP_WITHOUT_TEST_HOOK();
    const HostLayout layout;
    const QString unicode = QString::fromUtf8("Ünïcødé тест");
    const auto host = layout.start({"--report", layout.reportPath(), "--mode", "channels", "-reverse", unicode},
                                   {{"TARVO_TEST_TOGGLE_AFTER_FIRST_FRAME", "1"}});
    const Finished run = waitFor(*host);
    ASSERT_TRUE(run.inTime) << run.standardError.toStdString();
    EXPECT_EQ(run.exitCode, 0) << run.standardError.toStdString();

    const QString report = layout.report();
    // All arguments after the program name reach the entry unchanged, as UTF-8, also those
    // that Qt would take as its own options.
    EXPECT_TRUE(report.contains(
        QStringLiteral("arguments=--report|%1|--mode|channels|-reverse|%2\n").arg(layout.reportPath(), unicode)))
        << report.toStdString();
    // The host answers on its channel (without a TUN adapter watcher every call is
    // "unavailable"), which is told apart from a channel nobody serves.
    EXPECT_TRUE(report.contains("tun_monitor=error:unavailable\n")) << report.toStdString();
    EXPECT_TRUE(report.contains("no_such_channel=channelMissing\n")) << report.toStdString();
    // The host registered both plug-ins on the engine, so their channels answer.
    EXPECT_TRUE(report.contains("secure_storage=success\n")) << report.toStdString();
    EXPECT_TRUE(report.contains("url_launcher=notImplemented\n")) << report.toStdString();
    EXPECT_TRUE(report.contains("tray=requestToggleConnection\n")) << report.toStdString();
    EXPECT_TRUE(report.contains("done=channels\n")) << report.toStdString();
}

TEST(LinuxHost, SecondStartAsksTheRunningInstanceToShowItsWindowAndExitsZero) {
    const HostLayout layout;
    const auto first = layout.start({"--report", layout.reportPath(), "--mode", "activation"});
    ASSERT_TRUE(waitUntil(*first, [&] { return layout.report().contains("window=hidden\n"); }))
        << first->readAllStandardError().toStdString();

    const auto second = layout.start({"--report", layout.reportPath() + ".second", "--mode", "channels"});
    const Finished secondRun = waitFor(*second);
    ASSERT_TRUE(secondRun.inTime);
    EXPECT_EQ(secondRun.exitCode, 0) << secondRun.standardError.toStdString();
    EXPECT_FALSE(QFile::exists(layout.reportPath() + ".second")) << "the second start must not run the application";

    const Finished firstRun = waitFor(*first);
    ASSERT_TRUE(firstRun.inTime) << firstRun.standardError.toStdString();
    EXPECT_EQ(firstRun.exitCode, 0) << firstRun.standardError.toStdString();
    EXPECT_TRUE(layout.report().contains("window=shown again\n")) << layout.report().toStdString();
}

TEST(LinuxHost, LockAndSocketLeftBehindByACrashedRunDoNotBlockStartUp) {
    SKIP_WITHOUT_TEST_HOOK();
    const HostLayout layout;
    const auto crashed = layout.start({"--report", layout.reportPath() + ".crashed", "--mode", "activation"});
    ASSERT_TRUE(waitUntil(*crashed, [&] { return QFile::exists(layout.reportPath() + ".crashed"); }));
    crashed->kill();  // SIGKILL: nothing is cleaned up
    crashed->waitForFinished();
    ASSERT_TRUE(QFile::exists(layout.singleInstanceSocket()));
    ASSERT_TRUE(QFile::exists(layout.singleInstanceSocket() + ".lock"));

    const auto host = layout.start({"--report", layout.reportPath(), "--mode", "channels"},
                                   {{"TARVO_TEST_TOGGLE_AFTER_FIRST_FRAME", "1"}});
    const Finished run = waitFor(*host);
    ASSERT_TRUE(run.inTime) << run.standardError.toStdString();
    EXPECT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    EXPECT_TRUE(layout.report().contains("done=channels\n")) << layout.report().toStdString();
}

TEST(LinuxHost, ClosingTheWindowWithoutItsOwnTrayIconEndsTheHost) {
    const HostLayout layout;
    const auto host = layout.start({"--report", layout.reportPath(), "--mode", "close"});
    const Finished run = waitFor(*host);
    ASSERT_TRUE(run.inTime) << run.standardError.toStdString();
    EXPECT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    EXPECT_TRUE(layout.report().contains("window=closing\n")) << layout.report().toStdString();
}

TEST(LinuxHost, MissingApplicationLibraryEndsWithExitCodeOneAndSaysWhy) {
    const HostLayout layout;
    ASSERT_TRUE(QFile::remove(layout.appLibraryPath()));

    const auto host = layout.start({});
    const Finished run = waitFor(*host);
    ASSERT_TRUE(run.inTime);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.standardError.contains(layout.appLibraryPath())) << run.standardError.toStdString();
    EXPECT_TRUE(run.standardError.contains("does not exist")) << run.standardError.toStdString();
}

TEST(LinuxHost, FailingApplicationEntryEndsWithExitCodeOne) {
    const HostLayout layout;
    // Without "--report" the test application's entry reports failure.
    const auto host = layout.start({});
    const Finished run = waitFor(*host);
    ASSERT_TRUE(run.inTime);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.standardError.contains("reported failure")) << run.standardError.toStdString();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
