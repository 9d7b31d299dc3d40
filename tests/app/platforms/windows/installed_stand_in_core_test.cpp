// The client's own steps on this machine's installation: the core manager installs the stand-in
// core from the build's installation folder, checks it, and the checked program serves a session
// configuration written for it, with the control secret of that start.

#include "qt_app_fixture.hpp"
#include "sample_nodes.hpp"
#include "platforms/windows/sing_box_core_manager.hpp"
#include "platforms/windows/windows_session_config.hpp"
#include "platforms/windows/windows_session_ports.hpp"

#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarvo::platforms {
namespace {

// Runs the installed core as a real child process and talks to it over loopback. The test installs
// and checks the core, writes a configuration for reserved ports, starts the program and then
// sends raw HTTP requests through exchange. The order matters: the ports stay reserved until the
// configuration is on disk and are freed just before the start.
class InstalledStandInCoreTest : public testing::QtAppTest {
protected:
    static QByteArray exchange(quint16 port, const QByteArray &request);
};

// Makes one attempt on a fresh connection; Qt buffers the request until the socket connects. The
// wait's result is not checked, so a refused or dropped connection gives an empty or partial
// answer, which fails the caller's prefix check.
QByteArray InstalledStandInCoreTest::exchange(quint16 port, const QByteArray &request) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    socket.write(request);
    QByteArray answer;
    // An answer may come in pieces, so each pass appends what has arrived. The blank line after
    // the headers ends the wait; a body is not waited for.
    spinUntil([&] {
        answer += socket.readAll();
        return answer.contains("\r\n\r\n") || socket.state() == QAbstractSocket::UnconnectedState;
    });
    return answer;
}

TEST_F(InstalledStandInCoreTest, ServesTheSessionConfigurationFromTheUsersCopy) {
    QTemporaryDir appData;
    ASSERT_TRUE(appData.isValid());
    const SingBoxCoreManager core(QStringLiteral(TARVO_STAGE_DIR), appData.path(), CoreFileSet::standIn());
    (void)core.install();
    ASSERT_TRUE(core.isInstalled());
    const CheckedCore checked = core.checkedCopy();

    QTcpServer destination;
    ASSERT_TRUE(destination.listen(QHostAddress::LocalHost, 0));

    WindowsSessionPorts ports = WindowsSessionPorts::reserve(0, 0);
    const connection::ConnectionPreparation prepared(
        appData.filePath(QStringLiteral("sing-box-config.json")), core.executablePath(), {}, ports.mixedPort(),
        ports.apiPort(), testing::hysteria2Node(), connection::ConnectionRouteMode::smart,
        connection::ConnectionTrafficMode::tun, std::nullopt, QStringLiteral("CN"));
    WindowsPathPlan plan;
    plan.nodeAddress = QStringLiteral("127.0.0.1");
    plan.uplink = QStringLiteral("lo");
    plan.ipv4 = true;
    plan.tunAddress = QStringLiteral("172.19.0.1/30");
    QFile file(prepared.configPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(
        buildWindowsSessionConfig(prepared, plan, core.rulesFolder(), QStringLiteral("per-start-secret"))));
    // Closing flushes the buffered text, so the core reads a complete file.
    file.close();
    // The core has to bind these two ports itself, so the reservation must end before it starts.
    ports.release();

    QProcess process;
    QString output;
    QObject::connect(&process, &QProcess::readyReadStandardError,
                     [&] { output += QString::fromUtf8(process.readAllStandardError()); });
    const ProcessCommand command = checked.runCommand(prepared.configPath());
    process.setWorkingDirectory(command.workingDirectory);
    process.start(command.program, command.arguments);
    // exchange does not retry, so no request goes out before the core reports its start.
    ASSERT_TRUE(spinUntil([&] { return output.contains(QLatin1String("stand-in core started")); }))
        << output.toStdString();

    const QByteArray connect = "CONNECT 127.0.0.1:" + QByteArray::number(destination.serverPort()) + " HTTP/1.1\r\n\r\n";
    EXPECT_TRUE(exchange(static_cast<quint16>(prepared.mixedPort()), connect).startsWith("HTTP/1.1 200"));
    // The body {"mode":"Global"} is 17 bytes, matching Content-Length. A header put in place of %1
    // must bring its own line ending; an empty one leaves just the blank line that ends the
    // headers.
    const QByteArray patch = "PATCH /configs HTTP/1.1\r\nContent-Length: 17\r\n%1\r\n{\"mode\":\"Global\"}";
    const auto control = [&](const QByteArray &header) {
        return exchange(static_cast<quint16>(prepared.apiPort()), QByteArray(patch).replace("%1", header));
    };
    // The same request is refused without the secret written into the configuration and accepted
    // with it.
    EXPECT_TRUE(control("").startsWith("HTTP/1.1 401"));
    EXPECT_TRUE(control("Authorization: Bearer per-start-secret\r\n").startsWith("HTTP/1.1 204"));

    process.terminate();
    EXPECT_TRUE(spinUntil([&] { return process.state() == QProcess::NotRunning; }));
}

} // namespace
} // namespace tarvo::platforms
