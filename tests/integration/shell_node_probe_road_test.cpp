// The full node list's latency tests for real, in real time: the account with the special flag
// signs in to the dev control server, whose seed points its nodes at stand-in nodes on loopback and
// at one node the core refuses, and connects, which leases the nodes' links; the platform's node
// probe starts batch cores of the stand-in core beside the connection and asks the server's
// connectivity check through each node. Every result lands on the card of the node it measured.
#include "shell_road.hpp"

#include "loopback_servers.hpp"
#include "services/probe/node_probe_result.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <map>

namespace tarvo::testing {
namespace {

using namespace std::chrono_literals;

// Signs in with the flagged account and connects, which gives every card its node's link.
void signInAndConnect(ShellRoad &road) {
    ASSERT_EQ(road.problem(), QString());
    road.signIn();
    ASSERT_TRUE(ShellRoad::waitFor([&] { return road.state()._authoritativeNodesLoaded; }));
    ASSERT_EQ(road.state()._nodes.size(), 3U);
    ASSERT_FALSE(road.shell->context().nodeList.simpleView()) << "the demo account has the special flag";
    road.press();
    ASSERT_EQ(road.shownState(), QStringLiteral("connected")) << road.shownNotices.join(u'\n').toStdString();
    for (const auto &leased : road.state()._nodes) {
        ASSERT_TRUE(leased.profile) << "the lease gives every card its link";
    }
}

// Child processes of this test that run as batch cores (their configuration lies in a batch folder).
int runningBatchCores() {
    int running = 0;
    const QByteArray parent = QByteArray::number(QCoreApplication::applicationPid());
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(entry));
        QFile status(QStringLiteral("/proc/%1/stat").arg(entry));
        if (entry.toInt() <= 0 || !commandLine.open(QIODevice::ReadOnly) || !status.open(QIODevice::ReadOnly) ||
            !commandLine.readAll().contains("tarvo-node-probe-")) {
            continue;
        }
        // After the name in brackets: the state, then the parent's id.
        const QByteArray stat = status.readAll();
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        running += fields.size() > 1 && fields[0] != "Z" && fields[1] == parent ? 1 : 0;
    }
    return running;
}

class ShellNodeProbeRoadTest : public QtAppTest {
protected:
    void SetUp() override { signInAndConnect(_road); }

    [[nodiscard]] const node::NodeInfo &card(const QString &id) const {
        return _road.state()._nodes.at(static_cast<std::size_t>(_road.indexOf(id)));
    }

    // A card measured through its own node: available, with the figures of its own result on the
    // card and in its profile, and the profile still the one of that node.
    void expectMeasured(const QString &id, quint16 port) const {
        const node::NodeInfo &measured = card(id);
        EXPECT_EQ(measured.stability, QStringLiteral("available")) << id.toStdString();
        EXPECT_TRUE(measured.available) << id.toStdString();
        ASSERT_TRUE(measured.latency) << id.toStdString();
        EXPECT_GE(*measured.latency, 1);
        EXPECT_GT(measured.score, 0) << id.toStdString();
        EXPECT_EQ(measured.probeSuccessCount, probe::realDelayAttempts) << id.toStdString();
        EXPECT_EQ(measured.probeAttemptCount, probe::realDelayAttempts) << id.toStdString();
        EXPECT_FALSE(measured.probeError) << id.toStdString();
        ASSERT_TRUE(measured.profile);
        EXPECT_EQ(measured.profile->connection().port, port) << id.toStdString();
        EXPECT_EQ(measured.profile->probeLatencyMs(), measured.latency) << id.toStdString();
    }

    // The refusing node's card: unavailable with the core's refusal, nothing measured.
    void expectRefused() const {
        const node::NodeInfo &refused = card(ShellRoad::kRefusingNode);
        EXPECT_EQ(refused.stability, QStringLiteral("unavailable"));
        EXPECT_FALSE(refused.available);
        EXPECT_FALSE(refused.latency);
        EXPECT_EQ(refused.score, 0);
        EXPECT_EQ(refused.probeSuccessCount, 0);
        EXPECT_EQ(refused.probeError, probe::probe_errors::nodeConfigRefused);
        ASSERT_TRUE(refused.profile);
        EXPECT_EQ(refused.profile->connection().port, _road.refusingPort);
    }

    ShellRoad _road;
};

TEST_F(ShellNodeProbeRoadTest, TestingAllNodesPutsEachResultOnItsOwnCard) {
    await(_road.shell->context().nodeList.runTest(), 90s);

    EXPECT_FALSE(_road.state()._probing);
    expectMeasured(ShellRoad::kFirstNode, _road.nodes.ports().at(0));
    expectMeasured(ShellRoad::kSecondNode, _road.nodes.ports().at(1));
    expectRefused();
    EXPECT_TRUE(_road.shownNotices.isEmpty()) << _road.shownNotices.join(u'\n').toStdString();
    EXPECT_EQ(_road.shownState(), QStringLiteral("connected"));
    EXPECT_TRUE(_road.fetchThroughConnection()) << "the connection carries traffic beside the batch cores";
}

// A single test measures its node again and leaves every other card as the full test left it.
TEST_F(ShellNodeProbeRoadTest, TestingOneNodeTouchesNoOtherCard) {
    await(_road.shell->context().nodeList.runTest(), 90s);
    std::map<QString, node::NodeInfo> before;
    for (const auto &shown : _road.state()._nodes) {
        before.emplace(shown.controlNodeId.value_or(QString()), shown);
    }

    await(_road.shell->context().nodeList.probeNode(_road.indexOf(ShellRoad::kSecondNode)), 60s);

    EXPECT_FALSE(_road.state()._probing);
    expectMeasured(ShellRoad::kSecondNode, _road.nodes.ports().at(1));
    for (const QString &other : {ShellRoad::kFirstNode, ShellRoad::kRefusingNode}) {
        const node::NodeInfo &now = card(other);
        const node::NodeInfo &was = before.at(other);
        EXPECT_EQ(now.stability, was.stability) << other.toStdString();
        EXPECT_EQ(now.latency, was.latency) << other.toStdString();
        EXPECT_EQ(now.score, was.score) << other.toStdString();
        EXPECT_EQ(now.probeError, was.probeError) << other.toStdString();
    }
}

class ShellNodeProbeRoadEndTest : public QtAppTest {};

// A latency test still running when the shell ends (the program's end) ends with it: its batch
// core is stopped at once, not when the probes run out of time.
TEST_F(ShellNodeProbeRoadEndTest, EndingTheShellMidTestEndsTheBatchCores) {
    // A check that never answers: every probe waits out its budget.
    const FullBacklogListener stalledCheck;
    ShellRoad::Options options;
    options.probeUrl = QStringLiteral("https://127.0.0.1:%1/generate_204").arg(stalledCheck.port());
    ShellRoad road(options);
    signInAndConnect(road);
    if (HasFatalFailure()) {
        return;
    }
    road.probes.reset(); // the shell holds the probe service alone, as in the program
    bool ended = false;
    [](QCoro::Task<void> test, bool &done) -> QCoro::Task<void> {
        co_await test;
        done = true;
    }(road.shell->context().nodeList.runTest(), ended);
    ASSERT_TRUE(ShellRoad::waitFor([] { return runningBatchCores() > 0; }, 30s));

    road.endShell();
    EXPECT_TRUE(ShellRoad::waitFor([&] { return ended; }, 5s)) << "the test ran on after the shell ended";
    EXPECT_TRUE(ShellRoad::waitFor([] { return runningBatchCores() == 0; }, 5s)) << "a batch core outlived the shell";
    ShellRoad::settle(1s);
    EXPECT_EQ(runningBatchCores(), 0) << "a batch core started after the shell ended";
}

} // namespace
} // namespace tarvo::testing
