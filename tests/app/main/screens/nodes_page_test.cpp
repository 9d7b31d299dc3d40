// The full node list with its controller in a real window: the status line, check-all, sort and
// region chips, the grid's model updates, and the actions sheet with its rules and its identity.

#include "node_screen_inputs.hpp"
#include "screen_test_kit.hpp"

#include "main/screens/nodes/node_actions_sheet.hpp"
#include "main/screens/nodes/nodes_page.hpp"
#include "ui/app_text.hpp"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace tarvo::app {
namespace {

using connection::ConnectionState;
using node::NodeSort;

// Opens the page over a shell whose nodes, selection, sort, filter and connection state the tests
// set directly, then clicks in the window and reads back texts, colours, grid rows and the calls
// the shell recorded. A test changes the shell first and then calls changed(), which hands the new
// state to the page and waits for a frame. Cards are named by a node's position in the shell's
// list, whereas the grid has rows of its own that leave out the selected node and follow sort and
// filter. Expected wordings are looked up in the text table.
QString text(const char *key, ui::AppLanguage language = ui::AppLanguage::english) {
    return ui::AppText::value(language, QString::fromLatin1(key));
}

// The port is what tells two of these profiles apart, apart from the name made from it; the rest
// is the same for all. The protocol and security given here appear in the sheet's protocol line as
// "VLESS · TCP · REALITY".
node::NodeProfile profile(int port) {
    node::NodeConnection connection;
    connection.name = QStringLiteral("node %1").arg(port);
    connection.host = QStringLiteral("127.0.0.1");
    connection.port = port;
    connection.protocol = QStringLiteral("vless");
    connection.uuid = QStringLiteral("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
    connection.security = QStringLiteral("reality");
    return node::NodeProfile(connection);
}

// A node of the lease: a profile and a control node id.
node::NodeInfo leased(int i, const char *country = "JP") {
    node::NodeInfo node;
    node.name = QStringLiteral("Node %1").arg(i);
    // Everything that identifies the node follows from i: leased(7) has port 20007 and id "n7".
    // Two calls with the same i give the same node, which the tests that replace the list use to
    // move one about.
    node.profile = profile(20000 + i);
    node.controlNodeId = QStringLiteral("n%1").arg(i);
    node.exitCountryCode = QString::fromLatin1(country);
    node.address = QStringLiteral("127.0.0.1:%1").arg(20000 + i);
    return node;
}

// A directory entry: no connection data yet.
node::NodeInfo directoryEntry(int i, const char *country = "DE") {
    node::NodeInfo node;
    node.name = QStringLiteral("Entry %1").arg(i);
    node.controlNodeId = QStringLiteral("d%1").arg(i);
    node.exitCountryCode = QString::fromLatin1(country);
    // Without a profile this text is what the sheet shows as the protocol.
    node.address = QStringLiteral("VLESS");
    return node;
}

// Works on a copy and sets the three fields a finished test changes together, so a node cannot end
// up with only part of a result. The caller must assign the return value to see it.
node::NodeInfo withResult(node::NodeInfo node, bool available, std::optional<int> latency) {
    node.stability = available ? QStringLiteral("available") : QStringLiteral("unavailable");
    node.available = available;
    node.latency = latency;
    return node;
}

// QColor::rgb() reports full opacity whatever the alpha, so a transparent item compares equal to
// an opaque one of the same colour.
QRgb colourOf(const QQuickItem *item) { return item->property("color").value<QColor>().rgb(); }

// Holds one window, one set of services and one shell for a test. The page is created by open(),
// not by the fixture, so a test can fill the shell beforehand and open several pages in turn.
class NodesPageTest : public ::testing::Test {
protected:
    testing::ScreenServices services;
    // Built from the services, so it must stay declared after them; members are set up in this
    // order and destroyed in reverse.
    testing::ScreenWindow window{services};
    testing::NodesShell shell;
    // Becomes null by itself when the page is deleted, which the test of late changes uses to
    // prove that the page has gone.
    QPointer<NodesPage> page;

    // Pushes a new page on each call. Tests that call it in a loop close the previous page first,
    // so that the names they look up belong to one page. An ASSERT in here leaves only this
    // function, not the test that called it.
    void open() {
        page = new NodesPage({.language = &services.language,
                              .navigator = &services.navigator,
                              .modals = &services.modals,
                              .notices = &services.notices},
                             shell.inputs());
        services.navigator.push(page, ui::viewOf(page));
        ASSERT_TRUE(window.waitForFrame());
    }
    // Fields of the shell written by a test reach the page through this call. The frame lets the
    // items in the window catch up before they are read.
    void changed() {
        shell.changed();
        window.waitForFrame();
    }
    // The index is the position in the shell's list. It stays the same when sorting moves the card
    // to another row.
    [[nodiscard]] QString key(int index) const { return QStringLiteral("node-%1").arg(index); }
    [[nodiscard]] bool checkAllEnabled() const {
        return window.find(QStringLiteral("nodes-check-all-button"))->isEnabled();
    }
    [[nodiscard]] NodeActionsSheet *sheet() const { return page ? page->actionsSheet() : nullptr; }
    // The positions the shell was asked to connect to, then those it was asked to test.
    [[nodiscard]] std::vector<int> reached() const {
        // Connects and tests are put into one list, so a single comparison shows both that the
        // right node was reached and that no second call was made. The lists add up over a test,
        // and tests with several rounds clear them.
        std::vector<int> indexes = shell.connects;
        for (const auto &[index, mode] : shell.probes) {
            indexes.push_back(index);
        }
        return indexes;
    }
    // The cards of the other nodes in the order the grid lists them.
    [[nodiscard]] std::vector<int> gridOrder() const {
        std::vector<int> order;
        const QAbstractItemModel *grid = page->grid();
        // Reads the model and not the items in the window, because a long grid creates items only
        // near the visible part.
        for (int row = 0; row < grid->rowCount(); ++row) {
            order.push_back(grid->data(grid->index(row, 0), NodeGridModel::indexRole).toInt());
        }
        return order;
    }
};

TEST_F(NodesPageTest, TheStatusLineTellsProgressAndResultsInItsColour) {
    struct Case {
        const char *state;
        std::function<void(testing::NodesShell &)> set;
        QString text;
        QRgb colour;
    };
    // A directory entry has no profile and cannot be tested, so it is left out of the progress: of
    // four nodes three count, and one has a result, giving "1 / 3". Once a result exists, the
    // total takes in untested nodes as well: one failed and one untested node give "0 / 2". With
    // no result at all the line says pending, not zero.
    const Case cases[] = {
        {"probing",
         [](auto &s) {
             s.nodes = {withResult(leased(0), true, 90), leased(1), leased(2), directoryEntry(3)};
             s.probing = true;
         },
         QStringLiteral("Checked 1 / 3"), 0x83D7FF},
        {"no nodes", [](auto &s) { s.nodes.clear(); }, text("no_available_nodes"), 0x91A1C6},
        {"nothing tested", [](auto &s) { s.nodes = {leased(0), directoryEntry(1)}; }, text("pending"), 0x91A1C6},
        {"none reachable", [](auto &s) { s.nodes = {withResult(leased(0), false, std::nullopt), leased(1)}; },
         QStringLiteral("0 / 2 available"), 0xFF7B8B},
        {"some reachable",
         [](auto &s) { s.nodes = {withResult(leased(0), false, std::nullopt), withResult(leased(1), true, 80)}; },
         QStringLiteral("1 / 2 available"), 0x65E8B7},
    };
    // One page goes through all states, so each case also checks that the line moves on from the
    // one before.
    open();
    for (const Case &c : cases) {
        // Only the first case turns probing on; without this the later ones would still show
        // progress.
        shell.probing = false;
        c.set(shell);
        changed();
        EXPECT_EQ(window.textOf(QStringLiteral("nodes-status-text")), c.text) << c.state;
        EXPECT_EQ(colourOf(window.find(QStringLiteral("nodes-status-text"))), QColor(c.colour).rgb()) << c.state;
        EXPECT_EQ(colourOf(window.find(QStringLiteral("nodes-status-dot"))), QColor(c.colour).rgb()) << c.state;
        EXPECT_EQ(window.shown(QStringLiteral("nodes-probe-progress")), shell.probing) << c.state;
    }
}

TEST_F(NodesPageTest, CheckAllRunsOnlyWithATestableNodeAndNotWhileProbing) {
    // Both entries lack a profile, so there are nodes in the list but nothing to test.
    shell.nodes = {directoryEntry(0), directoryEntry(1)};
    open();
    EXPECT_FALSE(checkAllEnabled());
    EXPECT_EQ(window.textOf(QStringLiteral("nodes-check-all-text")), text("check_all"));
    EXPECT_EQ(window.textOf(QStringLiteral("nodes-status-text")), text("pending"));

    shell.nodes.push_back(leased(2));
    changed();
    EXPECT_TRUE(checkAllEnabled());
    ASSERT_TRUE(window.click(QStringLiteral("nodes-check-all-button")));
    // The click reached the shell once; the same number is expected again at the end, after the
    // click on the disabled button.
    EXPECT_EQ(shell.testRuns, 1);

    shell.probing = true;
    changed();
    EXPECT_FALSE(checkAllEnabled());
    EXPECT_EQ(window.textOf(QStringLiteral("nodes-check-all-text")), text("testing"));
    EXPECT_FALSE(window.find(QStringLiteral("node-latency-sort-button"))->isEnabled());
    // Whether this click lands is not asserted, since the button is disabled; what counts is that
    // the number of runs stays at 1.
    window.click(QStringLiteral("nodes-check-all-button"));
    EXPECT_EQ(shell.testRuns, 1);
}

// With nothing to list or choose, the page shows no heading of other nodes, no sort and no chips.
TEST_F(NodesPageTest, AnEmptyListShowsNoChipsNoSortAndAGreyNotice) {
    // The shell starts without nodes, so nothing is set up here.
    open();
    EXPECT_FALSE(window.shown(QStringLiteral("node-country-_all")));
    EXPECT_FALSE(window.shown(QStringLiteral("node-country-chips")));
    EXPECT_FALSE(window.shown(QStringLiteral("node-latency-sort-button")));
    EXPECT_FALSE(window.shown(QStringLiteral("nodes-other-heading-row")));
    EXPECT_EQ(window.textOf(QStringLiteral("nodes-status-text")), text("no_available_nodes"));
    EXPECT_EQ(colourOf(window.find(QStringLiteral("nodes-status-text"))), QColor(0x91A1C6).rgb());
    EXPECT_FALSE(window.shown(QStringLiteral("nodes-current-heading")));
    EXPECT_EQ(page->grid()->rowCount(), 0);
    EXPECT_FALSE(checkAllEnabled());
}

TEST_F(NodesPageTest, ChipsListTheCountriesSortedAndAGoneCountrySelectsNone) {
    // Node 3 loses its code on the next line, so JP gets its chip from node 0 alone. The selected
    // node and the directory entry supply chips too, although one is outside the grid and the
    // other has no profile.
    shell.nodes = {leased(0, "JP"), leased(1, "DE"), directoryEntry(2, "AT"), leased(3, "JP")};
    shell.nodes[3].exitCountryCode.reset();
    shell.selectedIndex = 0;
    shell.filter = QStringLiteral("FR"); // no node has it any more
    open();
    std::vector<QString> values;
    for (const QVariant &chip : page->regions()) {
        values.push_back(chip.toMap().value(QStringLiteral("value")).toString());
        // The filter names a country without a chip, so no chip is marked, not even the one for
        // all regions.
        EXPECT_FALSE(chip.toMap().value(QStringLiteral("selected")).toBool());
    }
    EXPECT_EQ(values, (std::vector<QString>{QStringLiteral("_all"), QStringLiteral("AT"), QStringLiteral("DE"),
                                            QStringLiteral("JP")}));
    EXPECT_TRUE(window.shown(QStringLiteral("node-country-AT")));
    // The stale filter stays in force: it is not replaced by "_all", so nothing passes it.
    EXPECT_EQ(page->grid()->rowCount(), 0);
    EXPECT_TRUE(window.shown(key(0))); // the current node whatever the filter

    ASSERT_TRUE(window.click(QStringLiteral("node-country-_all")));
    // Choosing a region tells the shell; the order checked next shows that the page has then
    // listed the nodes afresh.
    EXPECT_EQ(shell.filterCalls, std::vector<QString>{QStringLiteral("_all")});
    window.waitForFrame();
    // Node 0 is the current one and stands apart from the grid. Node 3 has no code and is listed
    // only because all regions are chosen.
    EXPECT_EQ(gridOrder(), (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(page->regions().first().toMap().value(QStringLiteral("selected")).toBool());

    ASSERT_TRUE(window.click(QStringLiteral("node-country-DE")));
    window.waitForFrame();
    // The current node is in JP, yet its card remains, because the filter applies to the grid
    // alone.
    EXPECT_EQ(gridOrder(), std::vector<int>{1});
    EXPECT_TRUE(window.shown(key(0)));
}

TEST_F(NodesPageTest, TheSortButtonStartsAscendingThenAlternates) {
    shell.nodes = {withResult(leased(0), true, 300), withResult(leased(1), true, 100), withResult(leased(2), true, 200)};
    open();
    EXPECT_EQ(window.find(QStringLiteral("node-latency-sort-icon"))->property("name").toString(), QStringLiteral("sort"));
    EXPECT_EQ(gridOrder(), (std::vector<int>{0, 1, 2}));
    // With latencies of 300, 100 and 200 ms ascending order is 1, 2, 0. The third press goes back
    // to ascending: the button never returns to the original order.
    const std::tuple<NodeSort, const char *, std::vector<int>> presses[] = {
        {NodeSort::latencyAscending, "arrow-up", {1, 2, 0}},
        {NodeSort::latencyDescending, "arrow-down", {0, 2, 1}},
        {NodeSort::latencyAscending, "arrow-up", {1, 2, 0}},
    };
    for (const auto &[sort, icon, order] : presses) {
        ASSERT_TRUE(window.click(QStringLiteral("node-latency-sort-button")));
        window.waitForFrame();
        EXPECT_EQ(shell.sortCalls.back(), sort);
        EXPECT_EQ(window.find(QStringLiteral("node-latency-sort-icon"))->property("name").toString(),
                  QString::fromLatin1(icon));
        EXPECT_EQ(gridOrder(), order);
    }
    // The tooltip names the order now in force, which is ascending after three presses.
    EXPECT_EQ(page->sortTooltip(), text("sort_latency_ascending"));
}

TEST_F(NodesPageTest, ResultsWhileTestingKeepEveryCardInItsPlace) {
    shell.nodes = {leased(0), leased(1), leased(2)};
    // None of the nodes has a latency yet, so all tie and stand in the order of the list.
    shell.sort = NodeSort::latencyAscending;
    open();
    EXPECT_EQ(gridOrder(), (std::vector<int>{0, 1, 2}));
    shell.probing = true;
    // At 40 ms this node would come first in a fresh order. It stays last, so that cards do not
    // jump away under the pointer while results arrive.
    shell.nodes[2] = withResult(shell.nodes[2], true, 40);
    changed();
    shell.nodes[1] = withResult(shell.nodes[1], true, 80);
    // The end of the run does not reorder the cards either; ordered afresh they would now stand 2,
    // 1, 0.
    shell.probing = false;
    changed();
    EXPECT_EQ(gridOrder(), (std::vector<int>{0, 1, 2}));
    // A new selection orders afresh.
    shell.selectedIndex = 0;
    // Node 0 leaves the grid as the current node, and of the others the one with 40 ms now comes
    // before the one with 80.
    changed();
    EXPECT_EQ(gridOrder(), (std::vector<int>{2, 1}));
}

// One result repaints one card: the model neither resets nor adds rows, and every delegate is the
// one that was there before.
TEST_F(NodesPageTest, OneProbeResultCreatesNoDelegateAndResetsNoModel) {
    for (int i = 0; i < 8; ++i) {
        shell.nodes.push_back(leased(i));
    }
    open();
    // Checks the model's signals and indexes from here on and aborts the program on the first
    // breach, so a wrong update cannot pass unnoticed behind the counts below.
    QAbstractItemModelTester tester(page->grid(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Collects the items by address. An item that was destroyed and made again would normally show
    // up as a changed set, even though its name is the same.
    auto delegates = [this] {
        std::set<QQuickItem *> items;
        for (int i = 0; i < 8; ++i) {
            for (QQuickItem *item : window.findAll(key(i))) {
                items.insert(item);
            }
        }
        return items;
    };
    const std::set<QQuickItem *> before = delegates();
    // One item for each node; without this, two empty sets would compare equal at the end.
    ASSERT_EQ(before.size(), 8U);
    QSignalSpy resets(page->grid(), &QAbstractItemModel::modelReset);
    QSignalSpy inserts(page->grid(), &QAbstractItemModel::rowsInserted);
    QSignalSpy changes(page->grid(), &QAbstractItemModel::dataChanged);

    shell.nodes[5] = withResult(shell.nodes[5], true, 120);
    changed();

    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(inserts.count(), 0);
    // An ASSERT, because first() below needs an entry in the list.
    ASSERT_EQ(changes.count(), 1);
    // Nothing is selected, sorted or filtered, so here the row equals the position in the list.
    EXPECT_EQ(changes.first().at(0).toModelIndex().row(), 5);
    EXPECT_EQ(delegates(), before);
    EXPECT_EQ(window.find(key(5))->findChild<QQuickItem *>(QStringLiteral("node-row-probe"))->property("text").toString(),
              QStringLiteral("120 ms"));
}

// Whatever a card shows, a change of only that repaints the card in place.
TEST_F(NodesPageTest, AChangeOfAnyShownFieldRepaintsItsCard) {
    // Each change touches one field of a node that has a result of 120 ms. Clearing only the
    // availability leaves the text "120 ms" but takes the latency's colour away, so it counts as a
    // visible change.
    const std::pair<const char *, std::function<void(node::NodeInfo &)>> changes[] = {
        {"name", [](node::NodeInfo &n) { n.name = QStringLiteral("Renamed"); }},
        {"country", [](node::NodeInfo &n) { n.exitCountryCode = QStringLiteral("DE"); }},
        {"stability", [](node::NodeInfo &n) { n.stability = QStringLiteral("queued"); }},
        {"latency", [](node::NodeInfo &n) { n.latency = 333; }},
        {"available", [](node::NodeInfo &n) { n.available = false; }},
    };
    // What the card of the second node draws.
    auto shown = [this] {
        // Reads the values the card draws from its row object, so the check covers the content as
        // well as the signal.
        const auto *row = page->grid()->data(page->grid()->index(1, 0), NodeGridModel::rowRole).value<NodeRow *>();
        return QStringList{row->name(), row->countryCode(), row->probeText(), row->probeColor().name()};
    };
    // Every round starts from the same nodes and a new page, so one change cannot hide behind the
    // previous one.
    for (const auto &[field, change] : changes) {
        shell.nodes = {leased(0), withResult(leased(1), true, 120), leased(2)};
        open();
        // Created after the page has opened and before the change, so it counts that change alone.
        QSignalSpy repaints(page->grid(), &QAbstractItemModel::dataChanged);
        const QStringList before = shown();
        change(shell.nodes[1]);
        changed();
        // Two signals would fail as well: one change must lead to one repaint.
        ASSERT_EQ(repaints.count(), 1) << field;
        EXPECT_EQ(repaints.first().at(0).toModelIndex().row(), 1) << field;
        EXPECT_NE(shown(), before) << field;
        // Without closing this page, the next round would put a second one with the same item
        // names on top.
        services.navigator.closeAllAboveFirst();
        window.waitForFrame();
    }
}

TEST_F(NodesPageTest, AChangeTheCardDoesNotShowLeavesItUnpainted) {
    // The second node is untested ("pending", no latency): none of these changes what it draws.
    const std::pair<const char *, std::function<void(node::NodeInfo &)>> changes[] = {
        {"available", [](node::NodeInfo &n) { n.available = true; }},
        {"probe error", [](node::NodeInfo &n) { n.probeError = QStringLiteral("timeout"); }},
        {"jitter", [](node::NodeInfo &n) { n.probeJitterMs = 12; }},
        {"score", [](node::NodeInfo &n) { n.score = 40; }},
        {"address", [](node::NodeInfo &n) { n.address = QStringLiteral("127.0.0.1:1"); }},
    };
    // The model has to compare what is drawn, not the whole node: availability repaints a card
    // with a latency in the test before, but not a pending card.
    for (const auto &[field, change] : changes) {
        shell.nodes = {leased(0), leased(1), leased(2)};
        open();
        QSignalSpy repaints(page->grid(), &QAbstractItemModel::dataChanged);
        change(shell.nodes[1]);
        changed();
        // The sheet may still need the new address or error, so the page must take them in even
        // though the grid stays silent.
        EXPECT_EQ(repaints.count(), 0) << field;
        services.navigator.closeAllAboveFirst();
        window.waitForFrame();
    }
}

// One row of the sheet's rules. With fromCurrent the sheet is opened from the selected node's
// card, otherwise from the card of a node in the grid.
struct SheetCase {
    const char *name;
    bool fromCurrent;
    ConnectionState state;
    QString status;
    QString connectLabel;
    bool connectEnabled;
};

TEST_F(NodesPageTest, TheSheetFollowsTheCardAndTheConnectionState) {
    // Connect is open for the current node only while disconnected, and for another node also
    // while connected, where it means switching. While a connection is being made or ended it is
    // closed for both. The status line and the button differ in some rows: a current node that is
    // disconnecting reads as selected, while its disabled button already offers to connect.
    const SheetCase cases[] = {
        {"current, connected", true, ConnectionState::connected, text("node_connected"), text("node_connected"), false},
        {"current, connecting", true, ConnectionState::connecting, text("node_connecting"), text("node_connecting"), false},
        {"current, disconnecting", true, ConnectionState::disconnecting, text("node_selected"), text("connect_node"), false},
        {"current, disconnected", true, ConnectionState::disconnected, text("node_selected"), text("connect_node"), true},
        {"other, connected", false, ConnectionState::connected, text("node_connectable"), text("switch_connect"), true},
        {"other, connecting", false, ConnectionState::connecting, text("node_connecting"), text("node_connecting"), false},
        {"other, disconnecting", false, ConnectionState::disconnecting, text("node_connectable"), text("switch_connect"), false},
        {"other, disconnected", false, ConnectionState::disconnected, text("node_connectable"), text("switch_connect"), true},
    };
    shell.nodes = {withResult(leased(0), true, 90), leased(1)};
    shell.selectedIndex = 0;
    open();
    for (const SheetCase &c : cases) {
        shell.state = c.state;
        // The state changes while no sheet is open, so each sheet is built for the state it is
        // checked in.
        changed();
        ASSERT_TRUE(window.click(key(c.fromCurrent ? 0 : 1))) << c.name;
        ASSERT_TRUE(window.waitFor([&] { return window.shown(QStringLiteral("node-actions-sheet")); })) << c.name;
        EXPECT_EQ(window.textOf(QStringLiteral("node-actions-status")), c.status) << c.name;
        EXPECT_EQ(window.textOf(QStringLiteral("node-actions-connect-label")), c.connectLabel) << c.name;
        EXPECT_EQ(window.find(QStringLiteral("node-actions-connect-button"))->isEnabled(), c.connectEnabled) << c.name;
        // Both nodes have a profile and no test is running, so testing stays possible in every
        // connection state.
        EXPECT_TRUE(window.find(QStringLiteral("node-actions-probe-button"))->isEnabled()) << c.name;
        EXPECT_EQ(window.shown(QStringLiteral("node-actions-probe-note")), c.state == ConnectionState::connected)
            << c.name;
        services.modals.pop();
        // The next case waits for a sheet to show; if this one were still visible, that wait would
        // end at once and read the old texts.
        ASSERT_TRUE(window.waitFor([&] { return !window.shown(QStringLiteral("node-actions-sheet")); })) << c.name;
    }
}

// A node is tested from its sheet only when it has a profile and no test is running.
TEST_F(NodesPageTest, TheProbeButtonNeedsAProfileAndNoRunningTest) {
    // The middle row shows that a running test blocks the button even for a node that could be
    // tested; the last one that a directory entry lacks what a test needs even when nothing runs.
    const std::tuple<const char *, node::NodeInfo, bool, bool> cases[] = {
        {"leased, idle", leased(1), false, true},
        {"leased, probing", leased(1), true, false},
        {"directory entry, idle", directoryEntry(1), false, false},
    };
    for (const auto &[name, node, probing, enabled] : cases) {
        shell.probes.clear();
        shell.nodes = {leased(0), node};
        shell.probing = probing;
        open();
        ASSERT_TRUE(window.click(key(1))) << name;
        ASSERT_TRUE(window.waitFor([&] { return window.shown(QStringLiteral("node-actions-probe-button")); })) << name;
        EXPECT_EQ(window.find(QStringLiteral("node-actions-probe-button"))->isEnabled(), enabled) << name;
        // Clicked in the disabled cases too, to show that the shell is not called; the enabled
        // flag alone would not prove that.
        window.click(QStringLiteral("node-actions-probe-button"));
        EXPECT_EQ(shell.probes.size(), enabled ? 1U : 0U) << name;
        // After an enabled press the sheet has closed itself; in the other cases it is still open
        // and goes with the page.
        services.navigator.closeAllAboveFirst();
        window.waitForFrame();
    }
}

TEST_F(NodesPageTest, TheSheetsDetailLines) {
    node::NodeInfo tested = withResult(leased(0), true, 85);
    // Replaces the word that withResult set, so status and latency disagree: the sheet must show
    // "pending" next to "85 ms", because it reads the two from separate fields.
    tested.stability = QStringLiteral("待测速");
    shell.nodes = {tested, directoryEntry(1, "XX"), directoryEntry(2)};
    // Now this node has neither a profile nor a control id, so there is no way to connect to it.
    shell.nodes[2].controlNodeId.reset();
    shell.nodes[2].exitCountryCode.reset();
    open();
    // A known code becomes the country's name, an unknown one is shown as it is, and a missing one
    // gives a dash. The protocol comes from the profile, else from the address text of a directory
    // entry. The last node has that text too, but with no control id it gets the hint to update
    // instead.
    const std::tuple<int, QString, QString, QString, QString> cases[] = {
        {0, QStringLiteral("Japan"), QStringLiteral("85 ms"), text("pending"), QStringLiteral("VLESS · TCP · REALITY")},
        {1, QStringLiteral("XX"), text("not_checked"), text("pending"), QStringLiteral("VLESS")},
        {2, QStringLiteral("—"), text("not_checked"), text("pending"), text("update_subscription_hint")},
    };
    for (const auto &[index, region, latency, status, protocol] : cases) {
        ASSERT_TRUE(window.click(key(index)));
        ASSERT_TRUE(window.waitFor([&] { return window.shown(QStringLiteral("node-actions-sheet")); }));
        // Each detail line names its value item after itself, so "node-detail-latency" is read
        // from "node-detail-latency-value".
        auto value = [&](const char *line) {
            return window.textOf(QString::fromLatin1(line) + QStringLiteral("-value"));
        };
        EXPECT_EQ(value("node-detail-exit-region"), region) << index;
        EXPECT_EQ(value("node-detail-latency"), latency) << index;
        EXPECT_EQ(value("node-detail-status"), status) << index;
        EXPECT_EQ(value("node-detail-protocol"), protocol) << index;
        // Directory entries connect but cannot be tested; a node with neither does nothing.
        EXPECT_EQ(window.find(QStringLiteral("node-actions-probe-button"))->isEnabled(), index == 0) << index;
        EXPECT_EQ(window.find(QStringLiteral("node-actions-connect-button"))->isEnabled(), index != 2) << index;
        services.modals.pop();
        ASSERT_TRUE(window.waitFor([&] { return !window.shown(QStringLiteral("node-actions-sheet")); }));
    }
}

TEST(NodeStatusTextTest, LegacyAndCurrentWordsHaveTextsAndOthersStandAsGiven) {
    ui::LanguageScope scope(ui::AppLanguage::english);
    const ui::AppTextContext english(&scope);
    // Older Chinese words and the present English ones lead to the same entry, so nodes stored
    // with either read alike. A word outside the table, like "degraded", is passed through
    // unchanged.
    const std::pair<const char *, QString> cases[] = {
        {"available", text("available")},   {"可用", text("available")},   {"unavailable", text("unavailable")},
        {"不可用", text("unavailable")},    {"queued", text("probe_queued")}, {"testing", text("probe_testing")},
        {"pending", text("pending")},       {"待测试", text("pending")},     {"待测速", text("pending")},
        {"degraded", QStringLiteral("degraded")},
    };
    for (const auto &[stability, shown] : cases) {
        EXPECT_EQ(stabilityText(QString::fromUtf8(stability), english), shown) << stability;
    }
}

TEST_F(NodesPageTest, AProbeErrorShowsItsTextInEachLanguageAndAnUnknownOneTheGeneralText) {
    shell.nodes = {withResult(leased(0), false, std::nullopt), withResult(leased(1), false, std::nullopt)};
    shell.nodes[0].probeError = QStringLiteral("probe_timeout");
    // An unknown value with markup and Chinese text: it must be replaced by the general text, not
    // shown.
    shell.nodes[1].probeError = QStringLiteral("<b>节点配置无法启动。</b>");
    open();
    for (const ui::AppLanguage language : {ui::AppLanguage::russian, ui::AppLanguage::chinese, ui::AppLanguage::english}) {
        // The language changes while the page stays open, and the sheet is opened afterwards, so
        // it has to pick up the new language.
        services.language.setLanguage(language);
        ASSERT_TRUE(window.click(key(0)));
        ASSERT_TRUE(window.waitFor([&] { return window.shown(QStringLiteral("node-actions-probe-error")); }));
        EXPECT_EQ(window.textOf(QStringLiteral("node-actions-probe-error")), text("probe_timeout", language));
        services.modals.pop();
        window.waitForFrame();
    }
    ASSERT_TRUE(window.click(key(1)));
    ASSERT_TRUE(window.waitFor([&] { return window.shown(QStringLiteral("node-actions-probe-error")); }));
    // The loop ended with English, so the general text is expected in that language.
    EXPECT_EQ(window.textOf(QStringLiteral("node-actions-probe-error")), text("probe_error_other", ui::AppLanguage::english));
    EXPECT_EQ(window.find(QStringLiteral("node-actions-probe-error"))->property("textFormat").toInt(), Qt::PlainText);
}

TEST_F(NodesPageTest, ConnectClosesSheetAndPageBeforeTheShellIsCalled) {
    shell.nodes = {leased(0), leased(1)};
    shell.selectedIndex = 0;
    open();
    bool pageGone = false;
    // Looks at both depths at the very moment the shell is asked to connect; checked after the
    // click, they could not tell whether closing came before or after the call.
    shell.onConnectCalled = [&](int) {
        pageGone = services.modals.depth() == 0 && services.navigator.depth() == 0;
    };
    ASSERT_TRUE(window.click(key(1)));
    ASSERT_TRUE(window.waitFor([&] { return window.shown(QStringLiteral("node-actions-connect-button")); }));
    ASSERT_TRUE(window.click(QStringLiteral("node-actions-connect-button")));
    EXPECT_EQ(shell.connects, std::vector<int>{1});
    EXPECT_TRUE(pageGone);
    // Connecting must not start a test of the node as well.
    EXPECT_TRUE(shell.probes.empty());
}

TEST_F(NodesPageTest, ProbeClosesOnlyTheSheet) {
    shell.nodes = {leased(0), leased(1)};
    open();
    ASSERT_TRUE(window.click(key(1)));
    ASSERT_TRUE(window.waitFor([&] { return window.shown(QStringLiteral("node-actions-probe-button")); }));
    ASSERT_TRUE(window.click(QStringLiteral("node-actions-probe-button")));
    ASSERT_EQ(shell.probes.size(), 1U);
    // The sheet asks for the deep mode, and for the position in the shell's list, which is 1 here.
    EXPECT_EQ(shell.probes[0], std::pair(1, node::NodeProbeMode::deep));
    EXPECT_EQ(services.modals.depth(), 0);
    // Unlike connecting, a test leaves the page open, so its result can be seen on the card.
    EXPECT_TRUE(services.navigator.isTop(page));
    EXPECT_TRUE(shell.connects.empty());
}

// A control poll replaces the shell's list while the sheet is open: the action reaches the node the
// sheet shows, at its new position, or nothing once it has gone.
TEST_F(NodesPageTest, TheSheetActsOnItsNodeWhereverTheListMovedIt) {
    struct Case {
        const char *change;
        const char *button;
        std::function<void(std::vector<node::NodeInfo> &)> replace;
        std::optional<int> reached;
    };
    // The sheet is opened on the node with id "n1" at position 1. In the first replacement that id
    // stands at position 3, in the second at 0, and those are the positions the shell must be
    // given. Where the id is missing, acting on position 1 would reach "n2" or run past the end of
    // the list.
    const Case cases[] = {
        {"moved, connect", "node-actions-connect-button",
         [](auto &nodes) { nodes = {leased(5), leased(0), leased(2), leased(1)}; }, 3},
        {"moved, probe", "node-actions-probe-button",
         [](auto &nodes) { nodes = {leased(1), leased(0)}; }, 0},
        {"gone, connect", "node-actions-connect-button", [](auto &nodes) { nodes = {leased(0), leased(2)}; },
         std::nullopt},
        {"gone, probe", "node-actions-probe-button", [](auto &nodes) { nodes = {leased(0)}; }, std::nullopt},
    };
    for (const Case &c : cases) {
        // Calls of the round before would otherwise be counted in this one.
        shell.connects.clear();
        shell.probes.clear();
        shell.nodes = {leased(0), leased(1), leased(2)};
        open();
        ASSERT_TRUE(window.click(key(1))) << c.change;
        ASSERT_TRUE(window.waitFor([&] { return window.shown(QLatin1String(c.button)); })) << c.change;
        c.replace(shell.nodes);
        // The list changes under the open sheet, between opening it and pressing its button.
        changed();
        ASSERT_TRUE(window.click(QLatin1String(c.button))) << c.change;
        EXPECT_EQ(reached(), c.reached ? std::vector<int>{*c.reached} : std::vector<int>{}) << c.change;
        // The sheet closes even when its node has gone and nothing was called.
        EXPECT_EQ(services.modals.depth(), 0) << c.change;
        services.navigator.closeAllAboveFirst();
        window.waitForFrame();
    }
}

// The sheet of the current card, and of a subscription node known only by its profile, follows its
// node through a replaced list the same way.
TEST_F(NodesPageTest, TheSheetFindsItsNodeByControlIdElseByProfile) {
    // Makes a node without a control id, so that its profile is the only thing left to find it by.
    auto unlisted = [](int i) {
        node::NodeInfo node = leased(i);
        node.controlNodeId.reset();
        return node;
    };
    struct Case {
        const char *change;
        bool fromCurrent;
        std::vector<node::NodeInfo> before;
        std::vector<node::NodeInfo> after;
        std::optional<int> reached;
    };
    // In the first row the node with id "n0" moves to position 2 while the selected index stays 0,
    // which is then another node; the sheet must report 2, not the selection. In the third row the
    // profile with port 20001 is found again at 0. In the last one position 1 holds port 20009, so
    // the shell is not called.
    const Case cases[] = {
        {"current node moved", true, {leased(0), leased(1)}, {leased(7), leased(1), leased(0)}, 2},
        {"current node gone", true, {leased(0), leased(1)}, {leased(7), leased(1)}, std::nullopt},
        {"profile node moved", false, {unlisted(0), unlisted(1)}, {unlisted(1), unlisted(8), unlisted(0)}, 0},
        // Another profile at the same position is another node.
        {"profile node replaced", false, {unlisted(0), unlisted(1)}, {unlisted(0), unlisted(9)}, std::nullopt},
    };
    for (const Case &c : cases) {
        shell.connects.clear();
        shell.probes.clear();
        shell.nodes = c.before;
        shell.selectedIndex = 0;
        open();
        ASSERT_TRUE(window.click(key(c.fromCurrent ? 0 : 1))) << c.change;
        ASSERT_TRUE(window.waitFor([&] { return window.shown(QStringLiteral("node-actions-probe-button")); }))
            << c.change;
        // The selection is not moved along with the list, so the sheet cannot use it to find the
        // current node.
        shell.nodes = c.after;
        changed();
        ASSERT_TRUE(window.click(QStringLiteral("node-actions-probe-button"))) << c.change;
        EXPECT_EQ(reached(), c.reached ? std::vector<int>{*c.reached} : std::vector<int>{}) << c.change;
        EXPECT_EQ(services.modals.depth(), 0) << c.change;
        services.navigator.closeAllAboveFirst();
        window.waitForFrame();
    }
}

// A thousand nodes with hostile names and codes: every card that scrolls into view shows its name
// as given, unknown codes make chips named by the code, and a sheet opened at the end of the list
// still reaches its node after the list has been turned around.
TEST_F(NodesPageTest, AThousandHostileNodesScrollAndKeepTheirNamesLiteral) {
    // Markup, a text of 2000 characters, text with control characters and an empty name.
    const QString names[] = {QStringLiteral("<b>bold</b> &amp; <img src=x>"), QString(QStringLiteral("long ")).repeated(400),
                             QStringLiteral("\u05e9\u05dc\u05d5\u05dd \u0645\u0631\u062d\u0628\u0627 \u202e123"),
                             QString()};
    const char *codes[] = {"JP", "XX", "jp", "JPN", "<i>", ""};
    // Names repeat every 4 nodes and codes every 6, so the same pair comes back after 12 and a
    // name meets different codes.
    for (int i = 0; i < 1000; ++i) {
        node::NodeInfo node = leased(i, codes[i % 6]);
        node.name = names[i % 4];
        shell.nodes.push_back(std::move(node));
    }
    // Takes one node out of the middle, so the grid has 999 rows and the rows after it are one
    // behind the positions in the list.
    shell.selectedIndex = 500;
    open();
    std::set<QString> chips;
    for (const QVariant &chip : page->regions()) {
        chips.insert(chip.toMap().value(QStringLiteral("label")).toString());
    }
    // "JP" is left out, since its chip is labelled with the country's name and not the code. Lower
    // case and three letters count as codes of their own.
    for (const QString &code : {QStringLiteral("XX"), QStringLiteral("jp"), QStringLiteral("JPN"), QStringLiteral("<i>")}) {
        EXPECT_TRUE(chips.contains(code)) << code.toStdString();
    }
    QQuickItem *grid = window.find(QStringLiteral("nodes-grid"));
    ASSERT_NE(grid, nullptr);
    // The first row, one well inside the list and the last of the 999.
    for (const int row : {0, 250, 998}) {
        // The grid makes items only near the visible part, so a card must be scrolled into view
        // before it can be found. The 0 is the mode that puts the row at the beginning of the
        // view.
        QMetaObject::invokeMethod(grid, "positionViewAtIndex", Q_ARG(int, row), Q_ARG(int, 0));
        window.waitForFrame();
        // Turns the row into a position in the list: row 250 is node 250, but row 998 is node 999,
        // because node 500 is not in the grid.
        const int index = gridOrder()[static_cast<std::size_t>(row)];
        QQuickItem *card = window.find(key(index));
        ASSERT_NE(card, nullptr) << index;
        const QQuickItem *name = card->findChild<QQuickItem *>(QStringLiteral("node-row-name"));
        EXPECT_EQ(name->property("text").toString(), names[index % 4]) << index;
        EXPECT_EQ(name->property("textFormat").toInt(), Qt::PlainText) << index;
    }
    // This card is in view because the loop ended at the last row.
    ASSERT_TRUE(window.click(key(999)));
    ASSERT_TRUE(window.waitFor([&] { return window.shown(QStringLiteral("node-actions-probe-button")); }));
    // 999 % 4 is 3, the empty name, so the heading must stay empty and not borrow another text.
    EXPECT_EQ(window.textOf(QStringLiteral("node-actions-name")), names[999 % 4]);
    // Reversing moves the node from position 999 to 0, as far as it can go, while its sheet is
    // open.
    std::reverse(shell.nodes.begin(), shell.nodes.end());
    changed();
    ASSERT_TRUE(window.click(QStringLiteral("node-actions-probe-button")));
    ASSERT_EQ(shell.probes.size(), 1U);
    EXPECT_EQ(shell.probes[0].first, 0);
}

TEST_F(NodesPageTest, ClosingThePageRemovesItsSheet) {
    shell.nodes = {leased(0), leased(1)};
    open();
    ASSERT_TRUE(window.click(key(1)));
    ASSERT_TRUE(window.waitFor([&] { return window.shown(QStringLiteral("node-actions-sheet")); }));
    // Only the page is closed; the sheet sits on the separate stack of modals and has to be taken
    // down by the page.
    services.navigator.pop();
    ASSERT_TRUE(window.waitFor([&] { return services.modals.depth() == 0; }));
    EXPECT_FALSE(window.shown(QStringLiteral("node-actions-sheet")));
}

TEST_F(NodesPageTest, TheInformationButtonShowsThePlainNotice) {
    // The notice does not depend on nodes or a connection: it is asked for on an empty page that
    // is not connected.
    open();
    ASSERT_TRUE(window.click(QStringLiteral("nodes-probe-info-button")));
    EXPECT_EQ(services.notices.text(), text("probe_connected_note"));
}

TEST_F(NodesPageTest, ASortOrFilterChangeThatEndsAfterThePageHasGoneChangesNothing) {
    const std::pair<const char *, std::function<void(NodesPage &)>> changes[] = {
        {"sort", [](NodesPage &p) { p.toggleSort(); }},
        {"filter", [](NodesPage &p) { p.chooseRegion(QStringLiteral("JP")); }},
    };
    for (const auto &[change, press] : changes) {
        shell.nodes = {leased(0), leased(1)};
        // Stands for a save that takes time: the callbacks below wait for it, and the test decides
        // when it ends.
        async::Promise<void> stored;
        int reads = 0;
        app::NodesPageInputs inputs = shell.inputs();
        // The page reads its nodes through this callback, so counting the calls shows whether it
        // rebuilt itself.
        inputs.nodes = [&] {
            ++reads;
            return shell.nodes;
        };
        // The captures of a coroutine lambda live in the lambda, not in the coroutine, and may be
        // gone with the page when it resumes. The future is therefore put into a local first, and
        // nothing captured is used after the wait.
        inputs.onSortChanged = [stored](NodeSort) -> QCoro::Task<void> {
            auto settled = stored.future();
            co_await settled;
        };
        inputs.onRegionFilterChanged = [stored](QString) -> QCoro::Task<void> {
            auto settled = stored.future();
            co_await settled;
        };
        // Built by hand because open() takes the shell's inputs unchanged.
        page = new NodesPage({.language = &services.language, .navigator = &services.navigator,
                              .modals = &services.modals, .notices = &services.notices},
                             std::move(inputs));
        services.navigator.push(page, ui::viewOf(page));
        window.waitForFrame();
        // Starts the change, which then stays suspended on the promise while the page is closed.
        press(*page);
        services.navigator.pop();
        // A deleteLater() is carried out by the event loop; sending those events here deletes the
        // page before the promise is completed.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Without this check the test could pass with the page still alive and prove nothing.
        ASSERT_TRUE(page.isNull()) << change;
        const int readsBefore = reads;
        // Resumes the waiting callback, and with it whatever the page had meant to do afterwards.
        stored.complete();
        window.waitForFrame();
        EXPECT_EQ(reads, readsBefore) << change; // no rebuild of a page that has gone
    }
}

} // namespace
} // namespace tarvo::app

namespace tarvo::app {
namespace {

// The cards stand two a line only while the longest name fits a half-width card; the current node's
// card is as wide as the list.
TEST_F(NodesPageTest, NamesThatDoNotFitHalfTheWidthPutOneCardALineAndTheCurrentCardIsFullWidth) {
    shell.nodes = {leased(0), leased(1, "DE"), leased(2, "US"), leased(3, "SG")};
    const char *names[] = {"Tokyo 3", "Frankfurt 1", "Singapore 1", "Amsterdam 4"};
    for (std::size_t i = 0; i < shell.nodes.size(); ++i) {
        shell.nodes[i].name = QString::fromLatin1(names[i]);
    }
    // "Tokyo 3" becomes the current card, leaving the three other names to the grid.
    shell.selectedIndex = 0;
    open();
    const QQuickItem *grid = window.find(QStringLiteral("nodes-grid"));
    ASSERT_NE(grid, nullptr);
    // At this width the longer names do not fit half a line, so a cell takes up the whole grid.
    window.resize({360, 580});
    EXPECT_DOUBLE_EQ(grid->property("cellWidth").toDouble(), grid->width());
    // The current card's name is found here as well, so it is checked along with those in the
    // grid.
    for (QQuickItem *name : window.findAll(QStringLiteral("node-row-name"))) {
        EXPECT_FALSE(name->property("truncated").toBool()) << name->property("text").toString().toStdString();
    }
    // The current card spans the header, as wide as a card of one column.
    EXPECT_DOUBLE_EQ(window.rectOf(QStringLiteral("nodes-current-card")).width(), grid->width() - 10);

    // Both the wider window and the short names make room, and the cells halve.
    window.resize({470, 780});
    for (std::size_t i = 0; i < shell.nodes.size(); ++i) {
        shell.nodes[i].name = QStringLiteral("N %1").arg(i);
    }
    changed();
    EXPECT_DOUBLE_EQ(grid->property("cellWidth").toDouble(), grid->width() / 2) << "short names: two a line";
    // The same width as before: the current card does not follow the grid to two columns. The 10
    // is the part of a cell that a card leaves free.
    EXPECT_DOUBLE_EQ(window.rectOf(QStringLiteral("nodes-current-card")).width(), grid->width() - 10);
}

// The chips scroll sideways; a fade at the right edge says more lie beyond, and goes at the end.
TEST_F(NodesPageTest, TheChipRowFadesAtTheEdgeBeyondWhichMoreChipsLie) {
    // Nine different countries give ten chips with the one for all regions, more than fit a window
    // 360 wide.
    const char *countries[] = {"JP", "DE", "US", "SG", "NL", "FI", "GB", "FR", "SE"};
    for (int i = 0; i < 9; ++i) {
        shell.nodes.push_back(leased(i, countries[i]));
    }
    open();
    window.resize({360, 580});
    EXPECT_TRUE(window.shown(QStringLiteral("node-country-chips-fade")));
    // At the start nothing lies to the left, so that side has no fade yet.
    EXPECT_FALSE(window.shown(QStringLiteral("node-country-chips-fade-start")));
    // The list measures its chips as it creates them, so the end moves until all are made.
    EXPECT_TRUE(window.waitFor([this] {
        // Scrolled to the end anew on each poll, since one jump would stop at an end that is still
        // moving.
        QMetaObject::invokeMethod(window.find(QStringLiteral("node-country-chips")), "positionViewAtEnd");
        return window.waitForFrame() && !window.shown(QStringLiteral("node-country-chips-fade"));
    }));
    EXPECT_TRUE(window.shown(QStringLiteral("node-country-chips-fade-start")));
    window.resize({470, 780});
}

// The sheet's button labels keep their size on one line: where the Russian label would not fit half
// the row, the buttons stand one above the other.
TEST_F(NodesPageTest, TheSheetsButtonLabelsStayWholeOnOneLineAtTheirSize) {
    shell.nodes = {withResult(leased(0), true, 90), leased(1)};
    shell.selectedIndex = 0;
    // Connected and opened from another node's card, so the button carries the label for
    // switching.
    shell.state = ConnectionState::connected;
    services.language.setLanguage(ui::AppLanguage::russian);
    open();
    // The wide window and the narrow one: the labels must hold in both, however the buttons are
    // placed.
    for (const QSize size : {QSize(470, 780), QSize(360, 580)}) {
        window.resize(size);
        ASSERT_TRUE(window.click(key(1)));
        ASSERT_TRUE(window.waitFor([&] { return window.shown(QStringLiteral("node-actions-sheet")); }));
        window.waitForFrame();
        // Inside this loop `key` is an item's name and hides the fixture's key(), which the click
        // above uses.
        for (const char *key : {"node-actions-connect-label", "node-actions-probe-label"}) {
            const QQuickItem *label = window.find(QString::fromLatin1(key));
            ASSERT_NE(label, nullptr) << key;
            EXPECT_EQ(label->property("lineCount").toInt(), 1) << key << " at " << size.width();
            // Rules out that a label fits only because its font was made smaller.
            EXPECT_EQ(label->property("font").value<QFont>().pixelSize(), 14) << key;
            EXPECT_FALSE(label->property("truncated").toBool()) << key << " at " << size.width();
            // The half pixel allows for rounding in the measured text width.
            EXPECT_LE(label->property("paintedWidth").toDouble(), label->width() + 0.5) << key << " at " << size.width();
        }
        services.modals.pop();
        ASSERT_TRUE(window.waitFor([&] { return !window.shown(QStringLiteral("node-actions-sheet")); }));
    }
    services.language.setLanguage(ui::AppLanguage::english);
    window.resize({470, 780});
}

// The page's and the sheet's buttons are the product's shared buttons: check-all and connect the
// one primary style, the test the one secondary style, each 44 high, a row's buttons of one height.
TEST_F(NodesPageTest, ThePageAndSheetButtonsAreTheSharedPrimaryAndSecondaryButtons) {
    shell.nodes = {withResult(leased(0), true, 90), leased(1)};
    shell.selectedIndex = 0;
    shell.state = ConnectionState::connected;
    open();
    // With the sheet open over the page, the buttons of both can be looked up in one pass.
    ASSERT_TRUE(window.click(key(1)));
    ASSERT_TRUE(window.waitFor([&] { return window.shown(QStringLiteral("node-actions-sheet")); }));
    window.waitForFrame();
    const struct {
        const char *button;
        const char *kind;
    } cases[] = {
        {"nodes-check-all-button", "primary"},
        {"node-actions-connect-button", "primary"},
        {"node-actions-probe-button", "secondary"},
    };
    for (const auto &c : cases) {
        const QQuickItem *button = window.find(QString::fromLatin1(c.button));
        ASSERT_NE(button, nullptr) << c.button;
        // The style is read from the button's own `kind`, so a button that merely looks alike but
        // lacks the property fails.
        EXPECT_EQ(button->property("kind").toString(), QString::fromLatin1(c.kind)) << c.button;
        EXPECT_DOUBLE_EQ(button->height(), 44.0) << c.button;
    }
    // Equal tops mean that the two stand side by side at this window size, with these English
    // labels.
    EXPECT_DOUBLE_EQ(window.rectOf(QStringLiteral("node-actions-connect-button")).top(),
                     window.rectOf(QStringLiteral("node-actions-probe-button")).top());
    services.modals.pop();
}

} // namespace
} // namespace tarvo::app
