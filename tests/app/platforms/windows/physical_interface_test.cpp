// The physical interface of the IPv4 default route: from PowerShell's answer on Windows (a scripted
// run), from the kernel's routing table on Linux.

#include "qt_app_fixture.hpp"
#include "platforms/windows/physical_interface.hpp"

#include "platforms/testing/fake_process_runner.hpp"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarvo::platforms {
namespace {

class PhysicalInterfaceTest : public tarvo::testing::QtAppTest {};

// Each case scripts one PowerShell result in the fake runner, asks for the default route's
// interface, then checks both the answer and the command that was run.
TEST_F(PhysicalInterfaceTest, PowerShellAnswer) {
    const QString powerShell = QStringLiteral("C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
    struct Case {
        std::optional<int> exitCode;
        std::optional<QString> output;
        std::optional<QString> expected;
    };
    // The first case shows that the line ending is stripped while the space inside the name stays:
    // "Ethernet 2\r\n" gives "Ethernet 2". A blank answer counts as no interface, and a non-zero
    // exit code discards even a usable name.
    const Case cases[] = {
        {0, QStringLiteral("Ethernet 2\r\n"), QStringLiteral("Ethernet 2")},
        {0, QStringLiteral("  \r\n"), std::nullopt},
        {1, QStringLiteral("Ethernet\r\n"), std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt}, // ran out of time
        {0, std::nullopt, std::nullopt},            // not UTF-8
    };
    for (const auto &c : cases) {
        // A fresh runner for each case keeps the count of runs below at exactly one.
        testing::FakeProcessRunner runner;
        ProcessResult result;
        result.exitCode = c.exitCode;
        // A case without an exit code stands for a run that hit its time limit.
        result.timedOut = !c.exitCode;
        result.standardOutput = c.output;
        runner.scriptRun(powerShell, result);
        WindowsNetworkQuery query(runner, powerShell);
        PowerShellPhysicalInterface interfaces(query);
        EXPECT_EQ(await(interfaces.defaultRouteInterface()), c.expected);
        // This must stop the test on failure, because the checks below index the first run.
        ASSERT_EQ(runner.runs().size(), 1U);
        // The scripted output can't show whether our own adapter is skipped, since PowerShell does
        // that filtering, so the script text is checked instead.
        EXPECT_TRUE(runner.runs()[0].arguments.last().contains(QStringLiteral("$_.InterfaceAlias -ne 'tarvo'")));
        // Like every script: within 6 s, writing strict UTF-8.
        EXPECT_EQ(runner.runOptions()[0].timeLimit, std::chrono::milliseconds(6000));
        EXPECT_EQ(runner.runOptions()[0].decoding, OutputDecoding::utf8);
        EXPECT_TRUE(runner.runs()[0].arguments.last().startsWith(
            QStringLiteral("[Console]::OutputEncoding=[Text.UTF8Encoding]::new($false)")));
    }
}

#ifndef _WIN32
TEST_F(PhysicalInterfaceTest, KernelRoutingTable) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString header = QStringLiteral(
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n");
    const auto row = [](const char *iface, const char *destination, const char *flags, int metric,
                        const char *mask) {
        return QStringLiteral("%1\t%2\t0101A8C0\t%3\t0\t0\t%4\t%5\t0\t0\t0\n")
            .arg(QLatin1String(iface), QLatin1String(destination), QLatin1String(flags))
            .arg(metric)
            .arg(QLatin1String(mask));
    };
    struct Case {
        const char *name;
        QString rows;
        std::optional<QString> expected;
    };
    // In the first case tarvo (metric 0) is our adapter, eth2 (10) has no default route and eth1
    // (50) is not up. That leaves eth0 at 100 against wlan0 at 600, so eth0 wins.
    const Case cases[] = {
        {"lowest metric, not our adapter, up",
         row("tarvo", "00000000", "0003", 0, "00000000") + row("wlan0", "00000000", "0003", 600, "00000000") +
             row("eth0", "00000000", "0003", 100, "00000000") + row("eth1", "00000000", "0002", 50, "00000000") +
             row("eth2", "0000A8C0", "0001", 10, "00FFFFFF"),
         QStringLiteral("eth0")},
        {"only our adapter", row("tarvo", "00000000", "0003", 0, "00000000"), std::nullopt},
        {"no default route", row("eth0", "0000A8C0", "0001", 0, "00FFFFFF"), std::nullopt},
    };
    for (const auto &c : cases) {
        const QString path = folder.filePath(QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('_')));
        QFile table(path);
        ASSERT_TRUE(table.open(QIODevice::WriteOnly));
        table.write((header + c.rows).toUtf8());
        // Closing flushes the buffered rows, so the reader finds the whole table.
        table.close();
        KernelRoutePhysicalInterface interfaces(path);
        EXPECT_EQ(await(interfaces.defaultRouteInterface()), c.expected) << c.name;
    }
    // A table that can't be opened gives no interface, just like one without a default route.
    KernelRoutePhysicalInterface missing(folder.filePath(QStringLiteral("none")));
    EXPECT_EQ(await(missing.defaultRouteInterface()), std::nullopt);
}
#endif

} // namespace
} // namespace tarvo::platforms
