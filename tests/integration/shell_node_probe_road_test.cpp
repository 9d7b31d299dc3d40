// The full node list's latency tests for real, in real time: the account with the special flag
// signs in to the dev control server, whose seed points its nodes at stand-in nodes on loopback and
// at one node the core refuses, and connects, which leases the nodes' links; the platform's node
// probe starts batch cores of the stand-in core beside the connection and asks the server's
// connectivity check through each node. Every result lands on the card of the node it measured.
#include "shell_road.hpp"

#include "services/probe/node_probe_result.hpp"

#include <gtest/gtest.h>

#include <map>

namespace tarvo::testing {
namespace {

using namespace std::chrono_literals;

class ShellNodeProbeRoadTest : public QtAppTest {
protected:
    void SetUp() override {
        ASSERT_EQ(_road.problem(), QString());
        _road.signIn();
        ASSERT_TRUE(ShellRoad::waitFor([this] { return _road.state()._authoritativeNodesLoaded; }));
        ASSERT_EQ(_road.state()._nodes.size(), 3U);
        ASSERT_FALSE(_road.shell->context().nodeList.simpleView()) << "the demo account has the special flag";
        _road.press();
        ASSERT_EQ(_road.shownState(), QStringLiteral("connected")) << _road.shownNotices.join(u'\n').toStdString();
        for (const auto &leased : _road.state()._nodes) {
            ASSERT_TRUE(leased.profile) << "the lease gives every card its link";
        }
    }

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

} // namespace
} // namespace tarvo::testing
