// The Linux host's listener check and core guard over real sockets and child processes.

#include "network/core_guard.hpp"
#include "network/listener_check.hpp"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <unistd.h>

namespace tarvo::host {
namespace {

TEST(LinuxListenerCheck, FindsBothLoopbackListenersOfTheProcessOnly) {
    QTcpServer mixed;
    QTcpServer control;
    QTcpServer anyAddress;
    QTcpServer ipv6;
    ASSERT_TRUE(mixed.listen(QHostAddress::LocalHost));
    ASSERT_TRUE(control.listen(QHostAddress::LocalHost));
    ASSERT_TRUE(anyAddress.listen(QHostAddress::AnyIPv4));
    ASSERT_TRUE(ipv6.listen(QHostAddress::LocalHostIPv6));
    const pid_t self = getpid();
    EXPECT_TRUE(ProcessOwnsListeners(self, mixed.serverPort(), control.serverPort()));
    EXPECT_FALSE(ProcessOwnsListeners(self, mixed.serverPort(), anyAddress.serverPort())) << "0.0.0.0";
    EXPECT_FALSE(ProcessOwnsListeners(self, mixed.serverPort(), ipv6.serverPort())) << "IPv6";
    EXPECT_FALSE(ProcessOwnsListeners(getppid(), mixed.serverPort(), control.serverPort())) << "another process";
    EXPECT_FALSE(ProcessOwnsListeners(0, mixed.serverPort(), control.serverPort()));
}

TEST(LinuxCoreGuard, GuardsOnlyTheHostsOwnSingBoxChild) {
    const QTemporaryDir folder;
    const QString core = folder.filePath(QStringLiteral("sing-box"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), core));
    QProcess other;
    other.start(QStringLiteral("/bin/sleep"), {QStringLiteral("600")});
    QProcess guarded;
    guarded.start(core, {QStringLiteral("600")});
    ASSERT_TRUE(other.waitForStarted());
    ASSERT_TRUE(guarded.waitForStarted());

    EXPECT_FALSE(GuardCoreProcess(static_cast<pid_t>(other.processId()))) << "not named sing-box";
    EXPECT_FALSE(GuardCoreProcess(getppid())) << "not a child of the host";
    EXPECT_FALSE(GuardCoreProcess(0));
    EXPECT_TRUE(GuardCoreProcess(static_cast<pid_t>(guarded.processId())));
    EXPECT_EQ(guarded.state(), QProcess::Running) << "guarding does not end the core";
}

}  // namespace
}  // namespace tarvo::host
