// The Linux host's listener check and core guard over real sockets and child processes.

#include "network/core_guard.hpp"
#include "network/listener_check.hpp"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <poll.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <string>

namespace tarvo::host {
namespace {

// All four servers listen in this test process, and listen() without a port takes a free one. Each
// refusal below therefore has one cause: the address, the owner or the id, and not a missing
// listener.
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
    // The same two ports pass with this process's own id above, so the changed id alone must turn
    // the answer to false.
    EXPECT_FALSE(ProcessOwnsListeners(getppid(), mixed.serverPort(), control.serverPort())) << "another process";
    EXPECT_FALSE(ProcessOwnsListeners(0, mixed.serverPort(), control.serverPort()));
}

TEST(LinuxCoreGuard, GuardsOnlyTheHostsOwnSingBoxChild) {
    const QTemporaryDir folder;
    const QString core = folder.filePath(QStringLiteral("sing-box"));
    // QFile::copy also copies the permissions, so the copy can be executed. Both children run the
    // same program for 600 seconds and differ in the file name. They are destroyed before the
    // folder, and QProcess kills a child that still runs when it is destroyed.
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

// The client starts the checked core from a sealed in-memory copy named after the program.
TEST(LinuxCoreGuard, GuardsTheCoreStartedFromItsSealedCopy) {
    // Both passes run the bytes of /bin/sleep. The name given to memfd_create is the one thing
    // that changes, so it alone decides the expected answer.
    for (const char *name : {"sing-box", "sleep"}) {
        const int copy = ::memfd_create(name, MFD_CLOEXEC);
        ASSERT_GE(copy, 0);
        QFile program(QStringLiteral("/bin/sleep"));
        ASSERT_TRUE(program.open(QIODevice::ReadOnly));
        const QByteArray bytes = program.readAll();
        ASSERT_EQ(::write(copy, bytes.constData(), static_cast<size_t>(bytes.size())), bytes.size());
        QProcess core;
        // The child looks up /proc/self/fd in its own table, inherited from this process, so the
        // descriptor has to stay open until waitForStarted reports that the program runs. The
        // close-on-exec flag then keeps it out of the started program.
        core.start(QStringLiteral("/proc/self/fd/%1").arg(copy), {QStringLiteral("600")});
        ASSERT_TRUE(core.waitForStarted());
        ::close(copy);
        EXPECT_EQ(GuardCoreProcess(static_cast<pid_t>(core.processId())), name == std::string("sing-box")) << name;
        core.kill();
        core.waitForFinished();
    }
}

// However many cores a long-running host has guarded and ended before, the one it guards now
// still ends with the host.
TEST(LinuxCoreGuard, TheLatestOfManyGuardedCoresEndsWithTheHost) {
    const QTemporaryDir folder;
    const QString core = folder.filePath(QStringLiteral("sing-box"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), core));
    // One core is the plain case; 300 shows that earlier cores do not use up what guards the last
    // one.
    for (const int count : {1, 300}) {
        QProcess host;
        host.start(QStringLiteral(TARVO_CORE_GUARD_HOST), {core, QString::number(count)});
        ASSERT_TRUE(host.waitForReadyRead(60000)) << count;
        // The helper host answers with one line of two words, such as "4242 true": the id of the
        // last core and the result for it.
        const QStringList answer = QString::fromUtf8(host.readLine()).trimmed().split(QLatin1Char(' '));
        ASSERT_EQ(answer.size(), 2) << count;
        const pid_t last = answer[0].toInt();
        EXPECT_EQ(answer[1], QStringLiteral("true")) << count;
        // The core is a child of the helper, so this process cannot wait for it with waitpid. A
        // pidfd opened while the core lives keeps naming that process even if its number is used
        // again.
        const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, last, 0));
        ASSERT_GE(pidfd, 0) << count;

        // kill() sends SIGKILL, so the host gets no chance to end its cores in code of its own.
        host.kill();
        ASSERT_TRUE(host.waitForFinished());
        // A pidfd becomes readable when its process ends. poll then returns 1, or 0 if the core
        // still runs after 10 seconds.
        pollfd ended{pidfd, POLLIN, 0};
        EXPECT_EQ(poll(&ended, 1, 10000), 1) << count << " cores: the last one outlived the host";
        // Ends a core that outlived the host, so a failed check leaves no sleeper behind. For an
        // ended core the call just fails, and its result is not used.
        syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
        close(pidfd);
    }
}

}  // namespace
}  // namespace tarvo::host
