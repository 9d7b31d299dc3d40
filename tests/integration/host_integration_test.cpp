// The Linux host program, run as a user would start it, from a copy of the installation
// layout whose data/app.so is a test application library.

#include "guarded_cores.hpp"
#include "stand_in_installation.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace {

using tarvo::platforms::fixture::GuardedCores;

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
    QString proxySettingsPath() const { return _root.filePath(QStringLiteral("xdg-data/Tarvo/proxy-settings.json")); }
    QString rootPath() const { return _root.path(); }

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

// The interface of this machine's IPv4 default route, from the kernel's table; "" when none.
QString defaultRouteInterface() {
    std::ifstream table("/proc/net/route");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream columns(line);
        std::string name, destination, gateway, flags, references, use, metric, mask;
        if (columns >> name >> destination >> gateway >> flags >> references >> use >> metric >> mask &&
            destination == "00000000" && mask == "00000000") {
            return QString::fromStdString(name);
        }
    }
    return {};
}

// A line of the report: the value after "key=", or none.
std::optional<QString> reportValue(const QString& report, const QString& key) {
    for (const QString& line : report.split(QLatin1Char('\n'))) {
        if (line.startsWith(key + QLatin1Char('='))) {
            return line.mid(key.size() + 1);
        }
    }
    return std::nullopt;
}

TEST(LinuxHost, ServesTheHostChannelsAndCallsTheApplicationOnTheTrayChannel) {
    SKIP_WITHOUT_TEST_HOOK();
    const HostLayout layout;
    QTcpServer mixed;
    QTcpServer control;
    ASSERT_TRUE(mixed.listen(QHostAddress::LocalHost));
    ASSERT_TRUE(control.listen(QHostAddress::LocalHost));
    const QString listeners = QStringLiteral("%1,%2,%3")
                                  .arg(QCoreApplication::applicationPid())
                                  .arg(mixed.serverPort())
                                  .arg(control.serverPort());
    const QString unicode = QString::fromUtf8("Ünïcødé тест");
    const auto host =
        layout.start({"--report", layout.reportPath(), "--mode", "channels", "--listeners", listeners, "-reverse", unicode},
                     {{"TARVO_TEST_TOGGLE_AFTER_FIRST_FRAME", "1"}});
    const Finished run = waitFor(*host);
    ASSERT_TRUE(run.inTime) << run.standardError.toStdString();
    EXPECT_EQ(run.exitCode, 0) << run.standardError.toStdString();

    const QString report = layout.report();
    // All arguments after the program name reach the entry unchanged, as UTF-8, also those
    // that Qt would take as its own options.
    EXPECT_TRUE(report.contains(QStringLiteral("arguments=--report|%1|--mode|channels|--listeners|%2|-reverse|%3\n")
                                    .arg(layout.reportPath(), listeners, unicode)))
        << report.toStdString();
    // The host answers on its channel, which is told apart from a channel nobody serves.
    EXPECT_TRUE(report.contains("tun_monitor=success\n")) << report.toStdString();
    // This machine's own answers: its listeners, its adapter and routes.
    EXPECT_EQ(reportValue(report, "ownsListeners"), QStringLiteral("true")) << report.toStdString();
    EXPECT_EQ(reportValue(report, "queryState"),
              QFile::exists("/sys/class/net/tarvo") ? std::nullopt : std::optional<QString>("adapterMissing"));
    EXPECT_EQ(reportValue(report, "route.example.com"), QStringLiteral("interface=- kind=- uplink=- source=-"));
    if (const QString uplink = defaultRouteInterface(); !uplink.isEmpty()) {
        EXPECT_TRUE(reportValue(report, "route.1.1.1.1").value_or("").startsWith("interface=" + uplink + " "))
            << report.toStdString();
        EXPECT_TRUE(reportValue(report, "adapters").value_or("").contains(uplink + ":")) << report.toStdString();
        EXPECT_FALSE(reportValue(report, "adapters").value_or("").contains("lo:")) << "loopback is not listed";
    }
    EXPECT_TRUE(report.contains("no_such_channel=channelMissing\n")) << report.toStdString();
    // The host registered both plug-ins on the engine, so their channels answer.
    EXPECT_TRUE(report.contains("secure_storage=success\n")) << report.toStdString();
    EXPECT_TRUE(report.contains("url_launcher=notImplemented\n")) << report.toStdString();
    EXPECT_TRUE(report.contains("tray=requestToggleConnection\n")) << report.toStdString();
    EXPECT_TRUE(report.contains("done=channels\n")) << report.toStdString();
}

bool processGone(qint64 processId) {
    // A killed child whose parent has gone may linger as a zombie until it is reaped.
    std::ifstream stat("/proc/" + std::to_string(processId) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    return !stat || close == std::string::npos || text.compare(close + 1, 3, " Z ") == 0;
}

TEST(LinuxHost, AGuardedCoreDiesWithTheHostEvenWhenTheHostIsKilled) {
    const HostLayout layout;
    QDir(layout.rootPath()).mkpath(QStringLiteral("core"));
    const QString core = layout.rootPath() + QStringLiteral("/core/sing-box");
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), core));
    const auto host = layout.start({"--report", layout.reportPath(), "--mode", "guard", "--core", core});
    ASSERT_TRUE(waitUntil(*host, [&] { return reportValue(layout.report(), "guardCore").has_value(); }))
        << host->readAllStandardError().toStdString();
    ASSERT_EQ(reportValue(layout.report(), "guardCore"), QStringLiteral("true")) << layout.report().toStdString();
    const qint64 corePid = reportValue(layout.report(), "core.pid").value_or("0").toLongLong();
    ASSERT_GT(corePid, 0);
    ASSERT_FALSE(processGone(corePid));

    host->kill();  // SIGKILL: the host cleans nothing up
    host->waitForFinished();
    const QDeadlineTimer deadline(kRunLimitMs);
    while (!processGone(corePid) && !deadline.hasExpired()) {
        QThread::msleep(20);
    }
    EXPECT_TRUE(processGone(corePid)) << "the core outlived the host";
    if (!processGone(corePid)) {
        ::kill(static_cast<pid_t>(corePid), SIGKILL);
    }
}

// Notes the host's children that run the core program: from its file, or from the sealed in-memory
// copy of the checked program that the client starts.
void noteCoresAmongChildrenOf(qint64 host, GuardedCores& cores) {
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        std::error_code error;
        const std::string program =
            std::filesystem::read_symlink("/proc/" + entry.toStdString() + "/exe", error).filename().string();
        if (entry.toInt() > 0 && (program == "sing-box" || program == "memfd:sing-box (deleted)")) {
            cores.note(entry.toInt(), static_cast<pid_t>(host));
        }
    }
}

// The client killed while it tests the latency of every node: the batch cores it started beside
// it were put into the host's guard, so they end with it too, although nothing of the client
// runs to stop them.
TEST(LinuxHost, ProbeBatchCoresDieWithTheHostKilledMidTest) {
    if (defaultRouteInterface().isEmpty()) {
        GTEST_SKIP() << "the node probe leaves through the interface of the IPv4 default route, and there is none";
    }
    const HostLayout layout;
    ASSERT_TRUE(tarvo::platforms::fixture::layOutStandInCore(QDir(layout.rootPath())));
    // The nodes' port: takes the batch core's connections and never answers, so the test runs on.
    QTcpServer node;
    ASSERT_TRUE(node.listen(QHostAddress::LocalHost));
    const auto host = layout.start(
        {"--report", layout.reportPath(), "--mode", "probe", "--node-port", QString::number(node.serverPort())});
    bool reached = false;
    waitUntil(*host, [&] {
        reached = reached || node.waitForNewConnection(20);
        const QString report = layout.report();
        return reached || report.contains(QStringLiteral("probe=ended")) || report.contains(QStringLiteral("probe=failed"));
    });
    ASSERT_TRUE(reached) << "no probe reached the node: " << layout.report().toStdString()
                         << host->readAllStandardError().toStdString();
    GuardedCores cores;
    noteCoresAmongChildrenOf(host->processId(), cores);
    ASSERT_GE(cores.running(), 1) << "no batch core among the host's children";

    host->kill();  // SIGKILL: nothing of the client runs to stop its cores
    host->waitForFinished();
    const QDeadlineTimer deadline(5000);
    while (cores.running() > 0 && !deadline.hasExpired()) {
        QThread::msleep(20);
    }
    std::string running;
    for (const std::string& line : cores.describe()) {
        running += line + "\n";
    }
    EXPECT_EQ(cores.running(), 0) << "batch cores outlived the host by 5 s:\n" << running;
    while (cores.killNewest()) {
    }
}

// A snapshot of a connection that turned the proxy on, with the client's own server in place.
bool writeConnectedSnapshot(const HostLayout& layout) {
    QDir().mkpath(QFileInfo(layout.proxySettingsPath()).path());
    QFile settings(layout.proxySettingsPath());
    if (!settings.open(QIODevice::WriteOnly)) {
        return false;
    }
    return settings.write(R"({
  "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings": {
    "ProxyEnable": {"type": "REG_DWORD", "data": "0x1"},
    "ProxyServer": {"type": "REG_SZ", "data": "127.0.0.1:20809"}
  },
  "HKCU\\Software\\Tarvo\\ProxyRecovery": {
    "ProxyEnablePresent": {"type": "REG_DWORD", "data": "0x1"},
    "ProxyEnableType": {"type": "REG_SZ", "data": "REG_DWORD"},
    "ProxyEnableValue": {"type": "REG_SZ", "data": "0x0"},
    "ProxyServerPresent": {"type": "REG_DWORD", "data": "0x0"},
    "ProxyOverridePresent": {"type": "REG_DWORD", "data": "0x0"},
    "Tracked": {"type": "REG_DWORD", "data": "0x0"},
    "Active": {"type": "REG_DWORD", "data": "0x1"}
  }
})") > 0;
}

// The proxy settings file after a restore: the saved values are back and the snapshot is gone.
void expectRestored(const HostLayout& layout) {
    QFile settings(layout.proxySettingsPath());
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    const QString restored = QString::fromUtf8(settings.readAll());
    EXPECT_FALSE(restored.contains("ProxyRecovery")) << restored.toStdString();
    EXPECT_FALSE(restored.contains("ProxyServer")) << restored.toStdString();
    EXPECT_TRUE(restored.contains(R"("data": "0x0")")) << restored.toStdString();
}

TEST(LinuxHost, RestoresTheProxySnapshotThatAnEndedRunLeftBeforeTheApplicationRuns) {
    const HostLayout layout;
    ASSERT_TRUE(writeConnectedSnapshot(layout));

    const auto host = layout.start({"--report", layout.reportPath(), "--mode", "activation"});
    ASSERT_TRUE(waitUntil(*host, [&] { return layout.report().contains("window=hidden\n"); }))
        << host->readAllStandardError().toStdString();
    expectRestored(layout);
    host->kill();
    host->waitForFinished();
}

// The session ends (or the host is asked to stop) while a connection holds the proxy settings.
TEST(LinuxHost, RestoresTheProxySnapshotWhenTheSessionEndsItWithASignal) {
    for (const int signal : {SIGTERM, SIGHUP}) {
        const HostLayout layout;
        const auto host = layout.start({"--report", layout.reportPath(), "--mode", "activation"});
        ASSERT_TRUE(waitUntil(*host, [&] { return layout.report().contains("window=hidden\n"); }))
            << host->readAllStandardError().toStdString();
        ASSERT_TRUE(writeConnectedSnapshot(layout));

        ::kill(static_cast<pid_t>(host->processId()), signal);
        const Finished finished = waitFor(*host);
        EXPECT_TRUE(finished.inTime) << signal << " " << finished.standardError.toStdString();
        EXPECT_EQ(finished.exitCode, 0) << signal;
        expectRestored(layout);
    }
}

// The run command's Ctrl+C while connected: the application's stop, which nobody waits for, runs
// its steps while the application's messenger is there, and nothing of it runs after.
TEST(LinuxHost, AStopTheApplicationStartsAsItGoesEndsBeforeItsMessengerGoes) {
    const HostLayout layout;
    const auto host = layout.start({"--report", layout.reportPath(), "--mode", "stop"});
    ASSERT_TRUE(waitUntil(*host, [&] { return layout.report().contains("ready=stop\n"); }))
        << host->readAllStandardError().toStdString();

    ::kill(static_cast<pid_t>(host->processId()), SIGTERM);
    const Finished finished = waitFor(*host);
    ASSERT_TRUE(finished.inTime) << finished.standardError.toStdString();
    EXPECT_EQ(finished.exitCode, 0) << finished.standardError.toStdString();
    EXPECT_FALSE(finished.standardError.contains("runtime error")) << finished.standardError.toStdString();
    EXPECT_FALSE(finished.standardError.contains("AddressSanitizer")) << finished.standardError.toStdString();
    // Both steps are dropped unanswered as the engine goes, and the application hears so while
    // its messenger is still there.
    EXPECT_EQ(reportValue(layout.report(), "stop"), QStringLiteral("error:reply_dropped,error:reply_dropped"))
        << layout.report().toStdString();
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
