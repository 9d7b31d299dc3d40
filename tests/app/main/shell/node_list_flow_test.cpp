// The node page's flows over fakes: the simple list's rows and names, the latency tests and where
// their results land, the guards, sort and filter, the page's load rule and its connects.

#include "connection_test_fixture.hpp"

#include "main/shell/node_cards.hpp"

namespace tarvo::testing {
namespace {

using connection::ConnectionState;
using probe::NodeProbeResult;

// Builds a card from a directory entry: an id, the name "Node " plus that id, a protocol and an
// optional country. Such a card carries no profile, so the latency tests have nothing to probe on
// it; the tests use it both for plain list rows and as the card that must be skipped.
node::NodeInfo directoryNode(const char *id, std::optional<QString> country) {
    return app::directoryCard({QString::fromLatin1(id), QStringLiteral("Node ") + QString::fromLatin1(id),
                               QStringLiteral("vless"), std::move(country)});
}

class SimpleListTest : public ShellTest {};

// Each case writes the cards and the connection straight into the state and reads the page inputs
// back, so grouping, order and labels are checked without a network. The input order b, a and the
// expected order a, b show that nodes inside a country are sorted, not kept as they arrived.
TEST_F(SimpleListTest, GroupsByExitCountryConnectedFirstAndNumbersWithinTheCountry) {
    struct Row {
        const char *id;
        const char *label;
    };
    struct Case {
        const char *name;
        std::vector<node::NodeInfo> cards;
        std::optional<QString> connectedId;
        // Expected rows from top to bottom; the position counts as much as the label.
        std::vector<Row> rows;
    };
    const QString de = QStringLiteral("DE");
    const QString jp = QStringLiteral("JP");
    // A number is added when a name would occur twice: two German nodes become "Germany 1" and
    // "Germany 2", while a lone Japanese one stays "Japan". In the last case XX and YY keep
    // separate places, q before p, yet share the name "Other node", so the numbers run across both
    // codes: p gets 1 and q gets 2.
    const Case cases[] = {
        {"not connected",
         {directoryNode("b", de), directoryNode("a", de), directoryNode("c", jp)},
         std::nullopt,
         {{"a", "Germany 1"}, {"b", "Germany 2"}, {"c", "Japan"}}},
        {"connected to JP c",
         {directoryNode("b", de), directoryNode("a", de), directoryNode("c", jp)},
         QStringLiteral("c"),
         {{"c", "Japan"}, {"a", "Germany 1"}, {"b", "Germany 2"}}},
        {"a card without a country", {directoryNode("x", std::nullopt), directoryNode("d", de)}, std::nullopt,
         {{"x", "Other node"}, {"d", "Germany"}}},
        {"two unknown codes",
         {directoryNode("q", QStringLiteral("XX")), directoryNode("p", QStringLiteral("YY"))},
         std::nullopt,
         {{"q", "Other node 2"}, {"p", "Other node 1"}}},
    };
    replyNodes({});
    start();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        state()._language = ui::AppLanguage::english;
        state()._nodes = c.cards;
        // The state and the connected id are set together, because a connected id without the
        // connected state, or the reverse, would be a mixture none of these cases is about.
        state()._connectionState = c.connectedId ? ConnectionState::connected : ConnectionState::disconnected;
        state()._connectedControlNodeId = c.connectedId;
        const app::SimpleNodesPageInputs page = context().nodeList.simpleNodesPageInputs(std::make_shared<const int>(0));
        // Stops the test on a wrong row count, since the loop below indexes choices by the
        // expected rows.
        ASSERT_EQ(page.choices.size(), c.rows.size());
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            EXPECT_EQ(page.choices[i].nodeId, QString::fromLatin1(c.rows[i].id)) << i;
            EXPECT_EQ(page.choices[i].label, QString::fromLatin1(c.rows[i].label)) << i;
        }
        EXPECT_EQ(page.connectedNodeId, c.connectedId);
        EXPECT_EQ(page.title, QStringLiteral("Choose a node"));
    }
    // Leaves the shell disconnected whatever the last case set, so a connected case added at the
    // end does not carry over into the teardown.
    state()._connectionState = ConnectionState::disconnected;
}

TEST_F(SimpleListTest, OpeningLoadsNodesOnlyWhenThereAreNoneAfterStartUp) {
    replyNodes({});
    start();
    // Counted after start-up, so the requests start-up makes itself do not enter the comparison.
    const int before = requests();
    state()._nodes.clear();
    // With the list empty and start-up unfinished, opening the page must not send a load of its
    // own.
    state()._startupComplete = false;
    context().nodeList.openNodes();
    settle();
    EXPECT_EQ(requests(), before);
    state()._startupComplete = true;
    // The answer is queued before the page opens, because opening is what sends the request.
    replyNodes({"n1"});
    context().nodeList.openNodes();
    settle();
    ASSERT_EQ(requests(), before + 1);
    EXPECT_EQ(lastPath(), QStringLiteral("/api/v1/vpn/catalog"));
    // The page is pushed both times: the start-up rule holds back the load, not the page.
    EXPECT_EQ(pages().calls, QStringList({QStringLiteral("push:nodes"), QStringLiteral("push:nodes")}));
}

TEST_F(SimpleListTest, AnOpenPageTurnsIntoTheFullListWhenASpecialAccountSignsIn) {
    replyNodes({});
    start();
    replyNodes({}); // the page's own load of the empty list
    context().nodeList.openNodes();
    // The pointer is kept across the sign-in on purpose: the same inputs must answer differently
    // afterwards, without the page being pushed again.
    const auto *page = pages().topInputs<app::NodeListPageInputs>(QStringLiteral("nodes"));
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->simpleView());
    const int refreshes = page->full.refresh->value();
    replyNodes({"n1"});
    handOver(session(QStringLiteral("u1"), QStringLiteral("a1"), QStringLiteral("d1"), true));
    EXPECT_FALSE(page->simpleView());
    // Compared with "greater than" because the sign-in may refresh the page more than once; what
    // matters is that an open page is told to redraw.
    EXPECT_GT(page->full.refresh->value(), refreshes);
}

// Runs the latency tests against a probe service driven by hand: a test starts a run, then reports
// starts, results and the end itself through the recorded batch or single, and reads the cards
// after each step.
class NodeTestsTest : public ConnectionTest {
public:
    void SetUp() override {
        ConnectionTest::SetUp();
        // Must follow the base set-up, which provides the session this line changes.
        context().inputs.session->user.isSpecial = true; // the full list
    }
    // Cards n1, n2, n3 with profiles, then two directory entries without.
    void addDirectoryCards() {
        // With the three profile cards in front, these two land at positions 3 and 4.
        state()._nodes.push_back(directoryNode("d1", QStringLiteral("DE")));
        state()._nodes.push_back(directoryNode("d2", QStringLiteral("JP")));
    }
    // Returns a reference into the current list, so it shows later changes but must not be held
    // once the list is replaced. A position past the end throws instead of reading beyond the
    // list.
    [[nodiscard]] const node::NodeInfo &card(int index) const { return state()._nodes.at(static_cast<std::size_t>(index)); }
    // The batch started last. There must be one, which is why the tests assert the number of
    // batches before they call this.
    [[nodiscard]] DrivenProbeService::Batch &batch() const { return fakes.probes->batches.back(); }
};

TEST_F(NodeTestsTest, TestsOnlyCardsWithProfilesAndLeavesNoneQueuedWhenTheBatchFails) {
    addDirectoryCards();
    // A copy, not a reference, so the later comparison is with the card as it was before the run.
    const node::NodeInfo untouched = card(3);
    auto testing = started(context().nodeList.runTest());
    ASSERT_EQ(fakes.probes->batches.size(), 1U);
    EXPECT_EQ(batch().nodes.size(), 3U);
    EXPECT_TRUE(state()._probing);
    // The cards are marked as soon as the run begins, before the service has reported any start.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(card(i).stability, QStringLiteral("queued")) << i;
    }
    EXPECT_EQ(card(3).stability, untouched.stability);
    EXPECT_EQ(card(4).stability, QStringLiteral("pending"));

    batch().started(0);
    EXPECT_EQ(card(0).stability, QStringLiteral("testing"));
    batch().completed(0, NodeProbeResult::realDelay(40, 40));
    EXPECT_EQ(card(0).stability, QStringLiteral("available"));
    EXPECT_EQ(card(0).latency, 40);
    EXPECT_EQ(card(0).score, 90);
    EXPECT_EQ(card(0).profile->probeLatencyMs(), 40);
    batch().started(1);
    EXPECT_EQ(card(1).stability, QStringLiteral("testing"));
    // At this point n1 is done, n2 is under test and n3 is still queued. The failure must leave
    // n1's figures alone and turn both others into "unavailable"; n3 counts one attempt although
    // its start was never reported.
    batch().outcome.fail(std::make_exception_ptr(StateException(QStringLiteral("the batch core died"))));
    settle();
    EXPECT_TRUE(testing->done);
    // The batch's exception ends inside the run: the caller sees a normal finish, and the failure
    // shows on the cards.
    EXPECT_FALSE(testing->error);
    EXPECT_FALSE(state()._probing);
    EXPECT_EQ(card(0).stability, QStringLiteral("available"));
    for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(card(i).stability, QStringLiteral("unavailable")) << i;
        EXPECT_EQ(card(i).probeError, QStringLiteral("probe_failed")) << i;
        EXPECT_EQ(card(i).probeAttemptCount, 1) << i;
        EXPECT_EQ(card(i).score, 0) << i;
    }
}

TEST_F(NodeTestsTest, LateResultsLandOnTheirOwnNodeAfterTheListWasReplacedOrAreDropped) {
    auto testing = started(context().nodeList.runTest());
    ASSERT_EQ(fakes.probes->batches.size(), 1U);
    // A poll replaces the list: n3 first, n1 second, n2 gone.
    const node::NodeInfo n1 = card(0);
    const node::NodeInfo n3 = card(2);
    // From here the batch's index and the list's position differ: batch index 0 is n1 at position
    // 1, index 2 is n3 at position 0, and index 1 has no card.
    state()._nodes = {n3, n1};
    batch().started(2);
    EXPECT_EQ(card(0).stability, QStringLiteral("testing")); // n3, where it is now
    // Written by position, this result would land on n3. Found by node, it reaches n1 at position
    // 1, and n3 stays "testing".
    batch().completed(0, NodeProbeResult::realDelay(200, 240));
    EXPECT_EQ(card(1).controlNodeId, QStringLiteral("n1"));
    EXPECT_EQ(card(1).score, 42);
    EXPECT_EQ(card(0).stability, QStringLiteral("testing"));
    batch().completed(1, NodeProbeResult::realDelay(10, 10)); // n2 is gone: dropped
    EXPECT_EQ(card(0).latency, std::nullopt);
    EXPECT_EQ(card(1).latency, 200);
    batch().outcome.fail(std::make_exception_ptr(StateException(QStringLiteral("stopped"))));
    settle();
    EXPECT_EQ(card(0).probeError, QStringLiteral("probe_failed")); // n3 was not done
    EXPECT_EQ(card(1).latency, 200);
    // The dropped result and the failed batch must not bring n2 back into the list.
    EXPECT_EQ(state()._nodes.size(), 2U);
    EXPECT_TRUE(testing->done);

    // A single test whose card was replaced by another node at the same position.
    auto single = started(context().nodeList.probeNode(0));
    ASSERT_EQ(fakes.probes->singles.size(), 1U);
    // Swaps the two cards while position 0 is being tested. The braces copy both cards before the
    // list is replaced, so reading them through card() here is sound.
    state()._nodes = {card(1), card(0)};
    fakes.probes->singles.back().outcome.complete(NodeProbeResult::tcpConnect(5));
    settle();
    EXPECT_TRUE(single->done);
    EXPECT_EQ(card(0).latency, 200); // n1 keeps its own figures
    EXPECT_EQ(card(1).latency, 5);   // n3, the tested node
    EXPECT_FALSE(state()._probing);
}

// The table gives, for each situation, how many batches and single tests may start. An installing
// update holds back the full test but still lets a single one through.
TEST_F(NodeTestsTest, TestsStartOnlyWhereTheyMayAndStalePositionsDoNothing) {
    struct Case {
        const char *name;
        std::function<void(NodeTestsTest &)> arrange;
        std::size_t batches;
        std::size_t singles;
    };
    const Case cases[] = {
        {"the full list", [](NodeTestsTest &) {}, 1, 1},
        {"the simple view", [](NodeTestsTest &t) { t.context().inputs.session->user.isSpecial = false; }, 0, 0},
        {"a test runs", [](NodeTestsTest &t) { t.state()._probing = true; }, 0, 0},
        {"an update installs", [](NodeTestsTest &t) { t.state()._installingUpdate = true; }, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Ends the previous case's runs and lets them finish before the records and flags are
        // reset; otherwise a late finish could change the state the next case has just arranged.
        fakes.endPendingWork();
        settle();
        fakes.probes->batches.clear();
        fakes.probes->singles.clear();
        state()._probing = false;
        state()._installingUpdate = false;
        context().inputs.session->user.isSpecial = true;
        c.arrange(*this);
        // A full test that starts sets the probing flag, which would then block the single test.
        // Restoring the arranged value lets both be judged under the same conditions: false in the
        // first case, so one of each starts, and true in "a test runs", so neither does.
        const bool probing = state()._probing;
        auto all = started(context().nodeList.runTest());
        state()._probing = probing;
        auto one = started(context().nodeList.probeNode(1));
        EXPECT_EQ(fakes.probes->batches.size(), c.batches);
        EXPECT_EQ(fakes.probes->singles.size(), c.singles);
    }
    fakes.endPendingWork();
    settle();
    fakes.probes->singles.clear();
    state()._probing = false;
    state()._installingUpdate = false;
    const auto before = state()._nodes;
    const auto inputs = context().nodeList.nodesPageInputs();
    // The list has positions 0 to 2, so these are one below the start, the first one past the end
    // and one far outside. A page that still shows an older, longer list could send the last two.
    for (const int position : {-1, 3, 99}) {
        await(inputs.onProbeNode(position, node::NodeProbeMode::deep));
        EXPECT_FALSE(await(inputs.onConnectNode(position)));
    }
    EXPECT_TRUE(fakes.probes->singles.empty());
    EXPECT_EQ(state()._nodes.size(), before.size());
    // A stale position is ignored silently; a failed connect from a valid position does raise a
    // notice.
    EXPECT_EQ(noticeCount(), 0);
    EXPECT_EQ(state()._connectionState, ConnectionState::disconnected);
}

// A poll that gives a tested node another link meanwhile: the result measured the old link, so it
// lands nowhere, in the full test and the single one.
TEST_F(NodeTestsTest, AResultForANodeWhoseLinkChangedMeanwhileIsDropped) {
    // A copy of n3's profile, so it is still usable after the shell is rebuilt further down.
    const node::NodeProfile otherLink = *card(2).profile;
    // Keeps the id n1 and the position 0 but swaps the link. Matching by id or by position alone
    // would therefore accept the old result; the link has to be compared as well.
    const auto relink = [&] { state()._nodes[0] = app::nodeCardFromProfile(otherLink, 0, QStringLiteral("n1")); };

    auto all = started(context().nodeList.runTest());
    ASSERT_EQ(fakes.probes->batches.size(), 1U);
    relink();
    batch().started(0);
    batch().completed(0, NodeProbeResult::realDelay(40, 40));
    // The new card keeps its initial "pending": neither the start nor the result of the old link
    // has touched it.
    EXPECT_EQ(card(0).stability, QStringLiteral("pending"));
    EXPECT_EQ(card(0).latency, std::nullopt);
    batch().outcome.fail(std::make_exception_ptr(StateException(QStringLiteral("stopped"))));
    settle();
    ASSERT_TRUE(all->done);
    // The failed batch marks its unfinished nodes as failed, but the relinked card does not count
    // as one of them.
    EXPECT_EQ(card(0).stability, QStringLiteral("pending"));
    EXPECT_EQ(card(0).probeError, std::nullopt);

    // A fresh shell brings back n1 with its own link for the single test. The session is new too,
    // so the special flag has to be set again.
    rebuild();
    context().inputs.session->user.isSpecial = true;
    auto one = started(context().nodeList.probeNode(0));
    ASSERT_EQ(fakes.probes->singles.size(), 1U);
    relink();
    fakes.probes->singles.back().outcome.complete(NodeProbeResult::tcpConnect(5));
    settle();
    ASSERT_TRUE(one->done);
    EXPECT_EQ(card(0).latency, std::nullopt);
    EXPECT_EQ(card(0).stability, QStringLiteral("pending"));
    EXPECT_FALSE(state()._probing);
}

// The shell disposed while a test runs: whatever the probe service reports afterwards (a start, a
// result, the batch's end or failure, a single test's answer) touches nothing of the gone shell.
TEST_F(NodeTestsTest, ReportsAfterTheShellWasDisposedTouchNothing) {
    struct Case {
        const char *name;
        std::function<void(DrivenProbeService &)> report;
    };
    // The cases capture this by value, so each report carries its own copy.
    const auto result = NodeProbeResult::realDelay(40, 40);
    const Case cases[] = {
        {"a start", [](DrivenProbeService &p) { p.batches.back().started(1); }},
        {"a result", [result](DrivenProbeService &p) { p.batches.back().completed(1, result); }},
        {"the batch's end", [result](DrivenProbeService &p) { p.batches.back().outcome.complete(std::vector<NodeProbeResult>{result}); }},
        {"the batch's failure",
         [](DrivenProbeService &p) {
             p.batches.back().outcome.fail(std::make_exception_ptr(StateException(QStringLiteral("broken"))));
         }},
        {"a single test's answer", [result](DrivenProbeService &p) { p.singles.back().outcome.complete(result); }},
        {"a single test's failure",
         [](DrivenProbeService &p) {
             p.singles.back().outcome.fail(std::make_exception_ptr(StateException(QStringLiteral("broken"))));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The previous round destroyed the shell, so every case needs a new one.
        rebuild();
        context().inputs.session->user.isSpecial = true;
        fakes.probes->batches.clear();
        fakes.probes->singles.clear();
        // The case's name decides which kind of test runs: names that begin with "a single" start
        // a single test, others a batch. "a start" does not match. A renamed case could start the
        // wrong kind, and its report would then reach for a run that does not exist.
        const bool single = QByteArray(c.name).startsWith("a single");
        auto testing = started(single ? context().nodeList.probeNode(1) : context().nodeList.runTest());
        // Exactly one run must be recorded, because the report takes the last entry of its list
        // without checking.
        ASSERT_EQ(fakes.probes->batches.size() + fakes.probes->singles.size(), 1U);
        // The run is still waiting for the probe service when its shell goes away. The fakes
        // outlive the shell, so the report can still be sent; context() and state() must not be
        // used from here until the next rebuild.
        shell.reset();
        c.report(*fakes.probes);
        settle();
        // A start or a single result does not end a batch. Ending what is still open lets the
        // waiting run finish, so the check below holds for those cases too.
        fakes.endPendingWork();
        settle();
        EXPECT_TRUE(testing->done);
    }
}

TEST_F(NodeTestsTest, ATestWithoutProbeableCardsOnlyShowsTheNotice) {
    state()._nodes = {directoryNode("d1", QStringLiteral("DE"))};
    // Can be awaited directly, since without a card to probe the run ends without waiting for the
    // service.
    await(context().nodeList.runTest());
    EXPECT_TRUE(fakes.probes->batches.empty());
    EXPECT_FALSE(state()._probing);
    EXPECT_EQ(notice(), context().text(QStringLiteral("update_subscription_first")));
    EXPECT_EQ(noticeTone(), QStringLiteral("info"));
}

TEST_F(NodeTestsTest, TheSortIsStoredOnlyWhenItChangesAndTheFilterNever) {
    // Drops the keys written during set-up, so the list below holds nothing but this test's
    // writes.
    fakes.store->writtenKeys.clear();
    const int refreshes = context().nodesPageRefresh.value();
    // Original is already the sort in force, so this choice must neither write nor refresh.
    await(context().nodeList.setNodeSort(node::NodeSort::original));
    EXPECT_TRUE(fakes.store->writtenKeys.isEmpty());
    EXPECT_EQ(context().nodesPageRefresh.value(), refreshes);
    await(context().nodeList.setNodeSort(node::NodeSort::latencyAscending));
    EXPECT_EQ(fakes.store->writtenKeys, QStringList{QStringLiteral("node_sort_v1")});
    // The sort is stored by its name rather than a number, so renaming the value would affect
    // records already written.
    EXPECT_EQ(fakes.store->records.value(QStringLiteral("node_sort_v1")), QStringLiteral("latencyAscending"));
    EXPECT_GT(context().nodesPageRefresh.value(), refreshes);
    await(context().nodeList.setNodeRegionFilter(QStringLiteral("FR")));
    EXPECT_EQ(state()._nodeRegionFilter, QStringLiteral("FR"));
    // Still the one write made by the sort: the filter changed in the state and left the store
    // alone.
    EXPECT_EQ(fakes.store->writtenKeys.size(), 1);
}

// Keeps the session as the fixture sets it up, which gives the simple view, unlike the node tests
// above that switch to the full list.
class SimpleConnectTest : public ConnectionTest {};

TEST_F(SimpleConnectTest, ASuccessClosesThePageAFailureIsAnInformationNotice) {
    context().nodeList.openNodes();
    const auto *page = pages().topInputs<app::NodeListPageInputs>(QStringLiteral("nodes"));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->simpleView());
    // The lease is queued before the connect starts, since the connect asks for it.
    replyConnect(leaseOf({"n1", "n2", "n3"}));
    // The simple list connects by node id, not by position as the full list does.
    auto connecting = started(page->simple().onConnect(QStringLiteral("n2")));
    settle();
    ASSERT_TRUE(connecting->done);
    EXPECT_EQ(state()._connectionState, ConnectionState::connected);
    EXPECT_EQ(state()._connectedControlNodeId, QStringLiteral("n2"));
    EXPECT_TRUE(pages().open().empty());

    // A connect that fails (here the selection cannot be stored): the page stays, with the notice.
    await(context().connection.toggleConnection());
    ASSERT_EQ(state()._connectionState, ConnectionState::disconnected);
    context().nodeList.openNodes();
    // The first page was closed by the successful connect, so the inputs are fetched again from
    // the newly pushed one.
    const auto *again = pages().topInputs<app::NodeListPageInputs>(QStringLiteral("nodes"));
    ASSERT_NE(again, nullptr);
    // Cleared so that the count below covers the failing connect alone.
    notices.clear();
    fakes.store->failWrites = true;
    await(again->simple().onConnect(QStringLiteral("n3")));
    settle();
    EXPECT_EQ(pages().open().size(), 1U);
    ASSERT_EQ(noticeCount(), 1);
    EXPECT_EQ(noticeTone(), QStringLiteral("info"));
    EXPECT_EQ(state()._connectionState, ConnectionState::disconnected);
}

// A page pushed over the node page while its connect runs: the connect closes nothing that is not
// the top page; an update being installed shows the list busy.
TEST_F(SimpleConnectTest, ASuccessUnderAnotherPageClosesNothingAndAnUpdateShowsTheListBusy) {
    context().nodeList.openNodes();
    const auto *page = pages().topInputs<app::NodeListPageInputs>(QStringLiteral("nodes"));
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->simple().busy);
    state()._installingUpdate = true;
    // The same page pointer now answers busy: simple() reflects the state at the time of the call,
    // not at the time the page was pushed.
    EXPECT_TRUE(page->simple().busy);
    state()._installingUpdate = false;

    replyConnect(leaseOf({"n1", "n2", "n3"}));
    // The closed gate holds the connect midway, so the chat page can be pushed before it succeeds.
    // With the gate open the connect could finish first and close the node page while it was still
    // on top.
    gated->close();
    auto connecting = started(page->simple().onConnect(QStringLiteral("n2")));
    pages().pushSupportChat({});
    gated->open();
    settle();
    ASSERT_TRUE(connecting->done);
    EXPECT_EQ(state()._connectionState, ConnectionState::connected);
    // Both pages remain: the node page at the bottom and the chat above it. A failure prints the
    // recorded page calls to show what was closed.
    ASSERT_EQ(pages().open().size(), 2U) << pages().calls.join(u' ').toStdString();
    EXPECT_EQ(pages().open().front().kind, QStringLiteral("nodes"));
}

// Signed out, the simple list's connect closes the page before the connect asks for the sign-in.
TEST_F(SimpleListTest, ASignedOutConnectClosesThePageFirst) {
    replyNodes({"n1"});
    start();
    ASSERT_FALSE(state()._nodes.empty());
    context().nodeList.openNodes();
    const auto *page = pages().topInputs<app::NodeListPageInputs>(QStringLiteral("nodes"));
    ASSERT_NE(page, nullptr);
    await(page->simple().onConnect(QStringLiteral("n1")));
    EXPECT_TRUE(pages().open().empty());
    // The close is the last page call recorded, so nothing was pushed and then closed after it.
    EXPECT_EQ(pages().calls.back(), QStringLiteral("close:nodes"));
}

// The full list's connect that fails shows the error as an information notice and answers false.
TEST_F(NodeTestsTest, AFailingConnectFromTheFullListIsAnInformationNotice) {
    // Set before the connect, so that storing the selection is what fails.
    fakes.store->failWrites = true;
    const auto inputs = context().nodeList.nodesPageInputs();
    // Position 1 exists, so this false comes from the failed connect. A stale position answers
    // false as well but shows no notice, which is why the notice is counted below.
    EXPECT_FALSE(await(inputs.onConnectNode(1)));
    settle();
    ASSERT_EQ(noticeCount(), 1);
    EXPECT_EQ(noticeTone(), QStringLiteral("info"));
    EXPECT_EQ(state()._connectionState, ConnectionState::disconnected);
}

} // namespace
} // namespace tarvo::testing
