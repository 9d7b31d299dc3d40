// The connect road over fakes: Connect and its failures, the alternative node, the authorised
// start, Disconnect, the node switch and the guidance notice.

#include "connection_test_fixture.hpp"

#include "base/async/spawn.hpp"
#include "base/errors/control_api_exception.hpp"

namespace tarvo::testing {
namespace {

using connection::ConnectionState;
using std::chrono::seconds;

// Runs the connection controls of a shell whose server, backend, tray, notices and clock are
// fakes, and checks where each road ends. A test first scripts the server's replies and the
// backend's failures or holds, then begins a task, lets the loop settle, releases what it held and
// reads the state, the recorded events and the notice. The order matters, because a reply, failure
// or hold scripted after the task has begun can come too late. ConnectTest begins without a
// connection, while SwitchTest connects to the first node before each test. The table tests
// rebuild the shell for each row, so that no row inherits the state of the one before.
class ConnectTest : public ConnectionTest {};

// Index 1 of the list n1, n2, n3 is n2, so the state, the backend call and the lease guard must
// all name n2. The reply is queued before the press because the press is expected to have finished
// by the time it returns.
TEST_F(ConnectTest, AConnectLeasesStartsTheSelectedNodeAndStoresIt) {
    select(1);
    replyConnect(leaseOf({"n1", "n2", "n3"}));
    const auto pressed = press();
    ASSERT_TRUE(pressed->done);
    EXPECT_FALSE(pressed->error);
    EXPECT_EQ(state()._connectionState, ConnectionState::connected);
    EXPECT_EQ(state()._connectedControlNodeId, QStringLiteral("n2"));
    // The whole call list is compared, so a start of another node before n2, or a second start
    // after it, fails the test as well.
    EXPECT_EQ(fakes.backend->calls, QStringList{QStringLiteral("start:n2.example")});
    ASSERT_EQ(fakes.backend->handed.size(), 1U);
    // Asserted before the guard is read in the next check, which would otherwise go through an
    // empty guard. The guard has to name the node that was started, not merely a node of the
    // lease.
    ASSERT_TRUE(fakes.backend->handed.front().nativeLeaseGuard());
    EXPECT_EQ(fakes.backend->handed.front().nativeLeaseGuard()->nodeId, QStringLiteral("n2"));
    // Only the last two tray states count. Whatever the tray showed while the shell came up may
    // change without breaking this test.
    EXPECT_EQ(fakes.tray->states.mid(fakes.tray->states.size() - 2),
              QStringList({QStringLiteral("connecting"), QStringLiteral("connected")}));
    EXPECT_TRUE(state()._leaseRenewTimer);
    EXPECT_EQ(events("connection_succeeded", 1).size(), 1U);
}

// Each way a Connect can fail: what the attempt records, what the user sees, where it ends.
TEST_F(ConnectTest, FailuresEndDisconnectedWithTheirStageAndNotice) {
    // One row per failure. A null stage sends the row down the cancelled branch, where code and
    // notice are not read. An empty notice on a failed row skips only the comparison of the text:
    // the tone must still be danger, as in the row of the failed core install.
    struct Case {
        const char *name;
        // Runs after the rebuild and before the connect begins. It gets the fixture as an
        // argument, so the table itself captures nothing of it.
        std::function<void(ConnectTest &)> script;
        const char *stage; // none: the attempt is cancelled
        const char *code;
        std::function<QString(ConnectTest &)> notice; // none: no notice
    };
    // Gives back a function instead of the text, so the key is looked up when the row is checked,
    // on the shell rebuilt for that row. Keeping the bare pointer is fine for string literals,
    // which live as long as the program.
    const auto text = [](const char *key) { return [key](ConnectTest &t) { return t.shown(key); }; };
    // The actions are copied: the array behind an initializer list ends with the expression.
    const auto failStart = [](std::initializer_list<ConnectionAction> list) {
        // One start uses up one queued failure. A single closeTun therefore ends the attempt at
        // the first node, while two chooseLine advices are needed to refuse both the node and the
        // alternative tried after it.
        return [actions = std::vector<ConnectionAction>(list)](ConnectTest &t) {
            t.replyConnect(t.leaseOf({"n1", "n2", "n3"}));
            for (const auto action : actions) {
                t.fakes.backend->failures[QStringLiteral("start")].append(
                    std::make_exception_ptr(ConnectionAdvice(action)));
            }
        };
    };
    const std::vector<Case> cases{
        {"lease refused", [](ConnectTest &t) { t.replyRefusal("account_disabled"); }, "refresh_control_nodes",
         "account_disabled", text("control_reason_account_disabled")},
        {"prepare fails",
         [](ConnectTest &t) {
             // The lease is granted here, so the attempt gets past the server and fails in the
             // next step. The advice is of the same type as in the start rows and gives the same
             // error code, connection_error; the recorded stage is what tells the two apart.
             t.replyConnect(t.leaseOf({"n1", "n2", "n3"}));
             t.fakes.backend->failures[QStringLiteral("prepare")].append(
                 std::make_exception_ptr(ConnectionAdvice(ConnectionAction::releaseSystemProxy)));
         },
         "prepare", "connection_error", text("network_action_releaseSystemProxy")},
        {"core install fails",
         [](ConnectTest &t) {
             t.replyConnect(t.leaseOf({"n1", "n2", "n3"}));
             // Both flags are needed: the core has to be missing for an install to be tried, and
             // the install then has to fail.
             t.core->installed = false;
             t.core->failInstall = true;
         },
         "core_install", "CoreInstallException", {}},
        {"an advice that tries no other line", failStart({ConnectionAction::closeTun}), "start_connection",
         "connection_error", text("network_action_closeTun")},
        {"every line refused", failStart({ConnectionAction::chooseLine, ConnectionAction::chooseLine}),
         "start_connection", "connection_error", text("network_action_chooseLine")},
        {"a disconnect during the lease",
         [](ConnectTest &t) {
             // The closed gate keeps the lease request waiting although its reply is already
             // queued. The attempt is thus still in the lease step when the loop below cancels it.
             t.gated->close();
             t.replyConnect(t.leaseOf({"n1", "n2", "n3"}));
         },
         nullptr, nullptr, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rebuild();
        c.script(*this);
        // Counted after the script and before the connect, so the cancelled row can show that the
        // attempt itself added no notice.
        const int noticesBefore = noticeCount();
        // The task may still be running after the settle: the cancelled row waits at the gate, and
        // the row that refuses every line waits on the clock between its two starts.
        const auto pressed = started(context().connection.toggleConnection());
        settle();
        if (c.stage == nullptr) {
            // The cancel has to come before the gate opens. The other way round the lease would
            // arrive first and the connect could go on to start the core.
            async::spawn(context().connection.cancelWindowsConnection()); // the guidance's cancel
            gated->open();
        }
        // Each turn moves the fake clock by one second. Without that the wait before the second
        // line would not run out and the task would hang until the time limit.
        ASSERT_TRUE(spinUntil([&] { return pressed->done; }, std::chrono::seconds(5), [this] {
            fakes.clock.advance(seconds(1));
        }));
        settle();
        // Holds for failed and cancelled rows alike: toggleConnection turns a failure into an
        // event and a notice and does not raise it to its caller.
        EXPECT_FALSE(pressed->error);
        EXPECT_EQ(state()._connectionState, ConnectionState::disconnected);
        EXPECT_EQ(fakes.tray->states.back(), QStringLiteral("disconnected"));
        const auto failed = events("connection_failed", c.stage == nullptr ? 0 : 1);
        if (c.stage == nullptr) {
            EXPECT_TRUE(failed.empty());
            EXPECT_EQ(events("connection_cancelled", 1).size(), 1U);
            EXPECT_EQ(noticeCount(), noticesBefore);
            continue;
        }
        ASSERT_EQ(failed.size(), 1U);
        EXPECT_EQ(failed.front()["metadata"]["failureStage"], c.stage);
        EXPECT_EQ(failed.front()["metadata"]["errorCode"], c.code);
        if (c.notice) {
            EXPECT_EQ(notice(), c.notice(*this));
        }
        EXPECT_EQ(noticeTone(), QStringLiteral("danger"));
        EXPECT_EQ(state()._lastFailedDiagnosticId.has_value(), true);
    }
}

// The same kind of refusal as a disabled account, but this code leads to the payment page instead
// of a danger notice. The press stays pending for as long as the page is open, and the account is
// refreshed once, after the page has closed.
TEST_F(ConnectTest, AnUnpaidAccountOpensThePaymentPageAndRefreshesTheAccountWhenItCloses) {
    replyRefusal("account_unpaid");
    const auto pressed = press();
    EXPECT_FALSE(pressed->done);
    const auto *payment = pages().topInputs<app::PaymentPageInputs>(QStringLiteral("payment"));
    ASSERT_NE(payment, nullptr);
    EXPECT_EQ(payment->session.user.id, QStringLiteral("u1"));
    EXPECT_EQ(state()._connectionState, ConnectionState::disconnected);
    // Checked while the page is still open, so that the count of one at the end can only come from
    // the closing.
    EXPECT_EQ(accountRefreshes, 0);
    EXPECT_EQ(noticeCount(), 0);
    pages().closeAll();
    settle();
    EXPECT_TRUE(pressed->done);
    EXPECT_FALSE(pressed->error);
    EXPECT_EQ(accountRefreshes, 1);
}

// The stage and the notice are those of a refused lease with a node selected; only the event
// differs. Without an attempt there is nothing to record as connection_failed, so the refusal goes
// into app_incident.
TEST_F(ConnectTest, AFailureBeforeAnyAttemptIsAnIncident) {
    state()._nodes.clear(); // nothing selected: no attempt before the lease
    replyRefusal("account_disabled");
    const auto pressed = press();
    ASSERT_TRUE(pressed->done);
    EXPECT_FALSE(pressed->error);
    const auto incidents = events("app_incident", 1);
    ASSERT_EQ(incidents.size(), 1U);
    EXPECT_EQ(incidents.front()["metadata"]["failureStage"], "refresh_control_nodes");
    EXPECT_EQ(events("connection_failed").size(), 0U);
    EXPECT_EQ(notice(), context().text(QStringLiteral("control_reason_account_disabled")));
    EXPECT_EQ(state()._connectionState, ConnectionState::disconnected);
}

// The attempt is opened for the node selected at the press. When the lease arrives and selects
// another node, that attempt is closed with its own reason and a second one runs to the end, so
// one press leaves one cancelled and one succeeded event.
TEST_F(ConnectTest, ASelectionChangedDuringTheLeaseOpensANewAttempt) {
    // Holds the lease request, which leaves room to change the preferred node between the press
    // and the reply.
    gated->close();
    replyConnect(leaseOf({"n1", "n2", "n3"}));
    const auto pressed = press();
    state()._preferredControlNodeId = QStringLiteral("n3"); // the lease's list selects n3
    gated->open();
    settle();
    ASSERT_TRUE(pressed->done);
    const auto cancelledAttempts = events("connection_cancelled", 1);
    ASSERT_EQ(cancelledAttempts.size(), 1U);
    EXPECT_EQ(cancelledAttempts.front()["metadata"]["reason"], "target_changed_after_refresh");
    EXPECT_EQ(state()._connectedControlNodeId, QStringLiteral("n3"));
    EXPECT_EQ(events("connection_succeeded", 1).size(), 1U);
}

// The alternatives: which nodes are tried, in which order and after which waits.
TEST_F(ConnectTest, AlternativesFollowTheExitCountryAndTheirWaits) {
    // The failures answer the starts in order, and a start beyond the last failure succeeds. In
    // the recovering row n1 fails, n1 is tried again after 1 s and fails, and n2 starts after 2
    // more seconds: three starts, two waits, connected.
    struct Case {
        const char *name;
        int selected;
        bool recovering;
        std::vector<ConnectionAction> failures;
        QStringList starts;
        std::vector<int> waits; // seconds between the starts
        bool connected;
    };
    const std::vector<Case> cases{
        {"chooseLine: the other node of the country after 1 s", 0, false, {ConnectionAction::chooseLine},
         {"start:n1.example", "start:n2.example"}, {1}, true},
        {"changeNetwork counts the same", 0, false, {ConnectionAction::changeNetwork},
         {"start:n1.example", "start:n2.example"}, {1}, true},
        {"a country of its own: no alternative", 2, false, {ConnectionAction::chooseLine}, {"start:n3.example"}, {},
         false},
        {"recovering: the node twice, then the other", 0, true,
         {ConnectionAction::chooseLine, ConnectionAction::chooseLine},
         {"start:n1.example", "start:n1.example", "start:n2.example"}, {1, 2}, true},
        {"an advice of another kind ends the tries", 0, false, {ConnectionAction::closeTun}, {"start:n1.example"}, {},
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rebuild();
        replyConnect(leaseOf({"n1", "n2", "n3"}));
        // startWithAlternatives is called directly here, without the lease step of a full connect,
        // so the nodes and the lease have to be fetched first.
        await(context().control.refreshControlNodes());
        transport->clearReplies();
        select(c.selected);
        for (const auto action : c.failures) {
            fakes.backend->failures[QStringLiteral("start")].append(std::make_exception_ptr(ConnectionAdvice(action)));
        }
        std::vector<Instant> startedAt;
        const auto card = state()._nodes.at(static_cast<std::size_t>(c.selected));
        const auto preparation = await(context().engine()->prepare(std::nullopt, *card.profile, connection::ConnectionRouteMode::smart,
                                                                   connection::ConnectionTrafficMode::systemProxy));
        // Raises the generation and hands the same number to the start, so the start belongs to
        // the current generation and not to an outdated one.
        const int generation = ++state()._connectionGeneration;
        const auto starting = started(
            context().connection.startWithAlternatives(preparation, card.controlNodeId, generation, c.recovering));
        int seen = 0;
        // Stamps each new backend call with the clock on the first turn that sees it, then moves
        // the clock by half a second. A wait of 1 s runs out after two turns. The step has to
        // divide a second evenly, or the exact comparison of the waits below could not hold.
        const std::function<void()> eachTurn = [&] {
            for (; seen < static_cast<int>(fakes.backend->calls.size()); ++seen) {
                startedAt.push_back(fakes.clock.now());
            }
            fakes.clock.advance(std::chrono::milliseconds(500));
        };
        ASSERT_TRUE(spinUntil([&] { return starting->done; }, std::chrono::seconds(5), eachTurn));
        EXPECT_EQ(fakes.backend->calls, c.starts);
        // The second bound keeps i + 1 inside startedAt, which can hold fewer entries than the row
        // has starts.
        for (std::size_t i = 0; i < c.waits.size() && i + 1 < startedAt.size(); ++i) {
            EXPECT_EQ(startedAt[i + 1] - startedAt[i], seconds(c.waits[i])) << i;
        }
        // startWithAlternatives reports through its error: it raises when the tries are used up
        // and returns normally once a node has started.
        EXPECT_EQ(!starting->error, c.connected);
    }
}

// The permission is checked before the backend is called. A node that has left the permitted set
// gives the same chooseLine advice as a refused start, but with no start on record.
TEST_F(ConnectTest, TheCurrentNodeNotPermittedAdvisesAnotherLineWithoutAStart) {
    replyConnect(leaseOf({"n1", "n2", "n3"}));
    await(context().control.refreshControlNodes());
    // Taken away after the refresh, so n1 is still in the node list and can be prepared; only the
    // permission is missing.
    state()._permittedNodeIds.remove(QStringLiteral("n1"));
    const auto card = state()._nodes.front();
    const auto preparation = await(context().engine()->prepare(std::nullopt, *card.profile, connection::ConnectionRouteMode::smart,
                                                               connection::ConnectionTrafficMode::systemProxy));
    try {
        await(context().connection.startWithAlternatives(preparation, card.controlNodeId, state()._connectionGeneration));
        FAIL() << "started";
    } catch (const ConnectionAdvice &advice) {
        EXPECT_EQ(advice.action(), ConnectionAction::chooseLine);
    }
    EXPECT_TRUE(fakes.backend->calls.isEmpty());
}

// The start itself succeeds, but too late: the lease is made with 5 s and the clock moves 6 s
// while the start is held. The core that came up has to be stopped again, exactly once, and the
// attempt ends as a failure and not as a cancellation.
TEST_F(ConnectTest, TheGraceEndPassingWhileTheCoreStartsStopsItAsLeaseExpired) {
    replyConnect(leaseOf({"n1", "n2", "n3"}, seconds(5)));
    fakes.backend->holds.insert(QStringLiteral("start"), {});
    const auto pressed = press();
    fakes.clock.advance(seconds(6)); // the grace end passes while the core starts
    settle();
    // take removes the hold before completing it, so a later start would not be held again.
    fakes.backend->holds.take(QStringLiteral("start")).complete();
    settle();
    ASSERT_TRUE(pressed->done);
    EXPECT_EQ(fakes.engineLog->stops, 1);
    EXPECT_FALSE(fakes.backend->running);
    EXPECT_EQ(state()._connectionState, ConnectionState::disconnected);
    const auto failed = events("connection_failed", 1);
    ASSERT_EQ(failed.size(), 1U);
    EXPECT_EQ(failed.front()["metadata"]["errorCode"], "lease_expired");
    EXPECT_EQ(noticeTone(), QStringLiteral("danger"));
}

// The shell is destroyed while the backend start is pending, and the start is released only
// afterwards. The task then resumes without its shell and still has to finish and leave no core
// running.
TEST_F(ConnectTest, AShellEndingWhileTheCoreStartsEndsTheStartAsCancelled) {
    // The start on its own raises the cancellation; the whole press around it ends silently.
    struct Way {
        const char *name;
        std::function<std::shared_ptr<TaskOutcome>()> begin;
        bool raises;
    };
    const std::vector<Way> ways{
        {"the start",
         [this] {
             // startPreparedConnection begins after the lease and the preparation, so this way
             // carries out both itself. The press goes through them on its own.
             await(context().control.refreshControlNodes());
             const auto card = state()._nodes.front();
             const auto preparation =
                 await(context().engine()->prepare(std::nullopt, *card.profile, connection::ConnectionRouteMode::smart,
                                                   connection::ConnectionTrafficMode::systemProxy));
             return started(context().connection.startPreparedConnection(preparation, std::nullopt, card.controlNodeId));
         },
         true},
        {"the press", [this] { return press(); }, false},
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(way.name);
        rebuild();
        replyConnect(leaseOf({"n1", "n2", "n3"}));
        // Points into the fakes and not into the shell, so it can still be used after the reset
        // below. It is taken anew in each round, after the rebuild.
        auto holds = &fakes.backend->holds;
        holds->insert(QStringLiteral("start"), {});
        const auto starting = way.begin();
        settle();
        ASSERT_TRUE(holds->contains(QStringLiteral("start")));
        const auto engine = context().engine(); // the core outlives the shell here
        shell.reset();
        holds->take(QStringLiteral("start")).complete();
        settle();
        ASSERT_TRUE(starting->done);
        if (way.raises) {
            EXPECT_TRUE(app::isCancellation(starting->error));
        } else {
            EXPECT_FALSE(starting->error);
        }
        EXPECT_FALSE(engine->isRunning());
    }
}

// The press waits for the start-up to finish. By then the start-up has adopted the running core
// and the state is connected, so a plain toggle would now disconnect; the stop count of 0 shows
// that the press does not do so.
TEST_F(ConnectTest, APressDuringStartUpThatAdoptsACoreDoesNotDisconnect) {
    shell.reset();
    // The fixture's own shell is dropped and the health check held before the new shell starts, as
    // otherwise the start-up would be over before the press.
    fakes.heldHealth.emplace();
    replyNodes({"n1"});
    start(session());
    fakes.backend->running = true; // a core of an earlier run
    const auto pressed = press();
    EXPECT_FALSE(pressed->done);
    fakes.heldHealth->complete();
    settle();
    ASSERT_TRUE(pressed->done);
    EXPECT_EQ(state()._connectionState, ConnectionState::connected);
    EXPECT_EQ(fakes.engineLog->stops, 0);
}

// Unlike a failed connect, a failed disconnect is raised to the caller. The core is still there,
// so the state must not claim that it is disconnected.
TEST_F(ConnectTest, ADisconnectWhoseStopFailsWithTheCoreLeftStaysConnectedAndRaises) {
    connectTo(0);
    fakes.backend->nextStop = StopOutcome::failsWithCoreLeft;
    const auto pressed = press();
    ASSERT_TRUE(pressed->done);
    EXPECT_TRUE(pressed->error);
    EXPECT_EQ(state()._connectionState, ConnectionState::connected);
    EXPECT_FALSE(state()._leaseRenewTimer);
}

// The failure belongs to the start-up and only reaches the press because the press waits for it.
// pressConnection shows it as a notice and ends without an error.
TEST_F(ConnectTest, AFailedStartUpWaitIsShownAsADangerNotice) {
    shell.reset();
    fakes.heldHealth.emplace();
    replyNodes({"n1"});
    start(session());
    const auto pressed = started(context().connection.pressConnection());
    fakes.heldHealth->fail(std::make_exception_ptr(StateException(QStringLiteral("health"))));
    settle();
    ASSERT_TRUE(pressed->done);
    EXPECT_FALSE(pressed->error);
    EXPECT_EQ(noticeTone(), QStringLiteral("danger"));
}

// Tests that need a running connection. SetUp connects to n1, index 0; a test that calls rebuild()
// loses that connection and has to call connectTo(0) again.
class SwitchTest : public ConnectionTest {
protected:
    void SetUp() override {
        ConnectionTest::SetUp();
        connectTo(0);
    }
    // Starts the switch and settles once; with a hold in place the task is still pending on
    // return. The answer is written only when connectNode returns, so the caller has to keep the
    // variable alive until the task is done.
    std::shared_ptr<TaskOutcome> switchTo(int index, std::optional<bool> *answer) {
        // The lambda captures nothing and takes what it needs as parameters. A coroutine copies
        // its parameters into its frame, whereas captures stay in the lambda object, a temporary
        // that is gone when this statement ends.
        auto outcome = started([](ShellTest *t, int i, std::optional<bool> *out) -> QCoro::Task<void> {
            auto switching = t->context().connection.connectNode(i);
            *out = co_await switching;
        }(this, index, answer));
        settle();
        return outcome;
    }
};

TEST_F(SwitchTest, SwitchesEndByTheirOutcome) {
    // answer is what connectNode returns, not whether a connection is left: a rolled back switch
    // answers false and stays connected to n1. A missing connected value means that no node is
    // connected.
    struct Case {
        const char *name;
        std::function<void(SwitchTest &)> script;
        bool answer;
        ConnectionState state;
        std::optional<QString> connected;
        int selected;
        const char *notice; // none: no new notice
    };
    const std::vector<Case> cases{
        {"success", [](SwitchTest &) {}, true, ConnectionState::connected, QStringLiteral("n2"), 1, nullptr},
        {"rolled back",
         [](SwitchTest &t) {
             // A plain StateException carries no advice, so the notice is the general one for a
             // failed switch. The advice in the next row brings a text of its own.
             t.fakes.backend->failures[QStringLiteral("switch")].append(
                 std::make_exception_ptr(StateException(QStringLiteral("refused"))));
         },
         false, ConnectionState::connected, QStringLiteral("n1"), 0, "node_switch_failed"},
        {"not rolled back",
         [](SwitchTest &t) {
             // Without the rollback the old connection is lost too, so the row ends disconnected,
             // with the selection back on index 0.
             t.fakes.backend->switchRollsBack = false;
             t.fakes.backend->failures[QStringLiteral("switch")].append(
                 std::make_exception_ptr(ConnectionAdvice(ConnectionAction::closeTun)));
         },
         false, ConnectionState::disconnected, std::nullopt, 0, "network_action_closeTun"},
        {"the selection write fails after the switch",
         [](SwitchTest &t) { t.fakes.store->failWrites = true; }, true, ConnectionState::connected,
         QStringLiteral("n2"), 1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rebuild();
        connectTo(0);
        c.script(*this);
        const int noticesBefore = noticeCount();
        std::optional<bool> answer;
        const auto switching = switchTo(1, &answer);
        ASSERT_TRUE(switching->done);
        EXPECT_FALSE(switching->error);
        // Compares an optional with a bool, so a switch that never wrote its answer fails here for
        // either expected value.
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(state()._connectionState, c.state);
        EXPECT_EQ(state()._connectedControlNodeId, c.connected);
        EXPECT_EQ(state()._selectedIndex, c.selected);
        if (c.notice == nullptr) {
            EXPECT_EQ(noticeCount(), noticesBefore);
        } else {
            EXPECT_EQ(notice(), shown(c.notice));
        }
    }
}

// Two ways to answer false without a notice. Choosing the card already connected does not reach
// the backend's switch at all; a cancelled switch reaches it and is recorded as
// connection_cancelled.
TEST_F(SwitchTest, TheConnectedCardAndACancelledSwitchAnswerFalse) {
    std::optional<bool> answer;
    ASSERT_TRUE(switchTo(0, &answer)->done);
    EXPECT_EQ(answer, false);
    EXPECT_TRUE(fakes.backend->calls.filter(QStringLiteral("switch")).isEmpty());

    fakes.backend->failures[QStringLiteral("switch")].append(std::make_exception_ptr(ConnectionAdvice(ConnectionAction::cancelled)));
    const int noticesBefore = noticeCount();
    ASSERT_TRUE(switchTo(1, &answer)->done);
    EXPECT_EQ(answer, false);
    EXPECT_EQ(noticeCount(), noticesBefore);
    EXPECT_EQ(events("connection_cancelled", 1).size(), 1U);
}

TEST_F(SwitchTest, ARollbackAfterTheFirstLeaseRunsUnderTheCurrentLease) {
    // A node switch and a traffic switch hand the engine the running connection to roll back to.
    const std::vector<std::pair<const char *, std::function<void()>>> switches{
        {"node switch",
         [this] {
             std::optional<bool> answer;
             ASSERT_TRUE(switchTo(1, &answer)->done);
         }},
        {"traffic switch",
         [this] {
             const auto changing = started(context().modes.changeTrafficMode(true));
             settle();
             ASSERT_TRUE(changing->done);
         }},
    };
    for (const auto &[name, change] : switches) {
        SCOPED_TRACE(name);
        rebuild();
        connectTo(0);
        // The connection outlives its first lease: a renewal replaces it.
        const auto first = state()._lease;
        replyLease({"n1", "n2", "n3"}, seconds(1200), seconds(1500), "l1");
        await(context().control.renewControlLease());
        // Without a lease that really differs from the first, the comparison of the grace ends
        // below would prove nothing.
        ASSERT_NE(state()._lease, first);
        fakes.backend->failures[QStringLiteral("switch")].append(
            std::make_exception_ptr(StateException(QStringLiteral("refused"))));
        change();
        // The switch hands over the running connection and then its target, so the running one is
        // next to last. It must carry the grace end of the renewed lease, or a rollback would run
        // under a lease that has already been replaced.
        const auto &running = fakes.backend->handed.at(fakes.backend->handed.size() - 2);
        ASSERT_TRUE(running.nativeLeaseGuard());
        EXPECT_EQ(running.nativeLeaseGuard()->nodeId, QStringLiteral("n1"));
        EXPECT_EQ(running.nativeLeaseGuard()->graceEndsAt, state()._lease->graceEndsAt);
    }
}

TEST_F(SwitchTest, ARenewalDueDuringASwitchKeepsTheChainGoing) {
    // Each kind of switch, one that succeeds and one that fails and rolls back to the old connection.
    struct Kind {
        const char *name;
        const char *hold; // the backend call held while the renewal falls due
        // Starts the switch; the switches that answer whether they switched write it to `answer`.
        std::function<std::shared_ptr<TaskOutcome>(std::optional<bool> *answer)> begin;
    };
    // Adapts a switch that returns a bool to Kind::begin. It takes a function that makes the task,
    // not a task, because each kind runs twice, once switched and once rolled back, and each run
    // needs a new task on the rebuilt shell.
    const auto answering = [this](std::function<QCoro::Task<bool>()> begin) {
        return [this, begin](std::optional<bool> *answer) {
            // The function is passed by value as a parameter, so it lives in the coroutine's frame
            // until the switch has ended.
            return started([](std::function<QCoro::Task<bool>()> run, std::optional<bool> *out) -> QCoro::Task<void> {
                auto switching = run();
                *out = co_await switching;
            }(begin, answer));
        };
    };
    // The modes to switch to differ from the stored ones, which a switch before may have changed.
    const std::vector<Kind> kinds{
        {"node", "switch", answering([this] { return context().connection.connectNode(1); })},
        {"traffic", "switch",
         answering([this] {
             // Always asks for the other mode: false when the stored mode is tun, true otherwise.
             // Asking for the mode already in use could leave nothing to switch, and the hold
             // would not be reached.
             return context().modes.changeTrafficMode(state()._trafficMode !=
                                                      connection::ConnectionTrafficMode::tun);
         })},
        {"route", "route",
         [this](std::optional<bool> *) {
             using connection::ConnectionRouteMode;
             const bool global = state()._routeMode == ConnectionRouteMode::global;
             return started(context().modes.setRouteMode(global ? ConnectionRouteMode::smart : ConnectionRouteMode::global));
         }},
    };
    for (const Kind &kind : kinds) {
        for (const bool fails : {false, true}) {
            SCOPED_TRACE(std::string(kind.name) + (fails ? ", rolled back" : ", switched"));
            rebuild();
            connectTo(0);
            // Copied out now, because the renewals replace the lease that this value comes from.
            const Instant firstGrace = *state()._lease->graceEndsAt;
            state()._controlPollTimer.reset(); // only the renewals ask the server here
            const QString hold = QString::fromLatin1(kind.hold);
            if (fails) {
                fakes.backend->failures[hold].append(std::make_exception_ptr(StateException(QStringLiteral("refused"))));
            }
            fakes.backend->holds.insert(hold, {});
            std::optional<bool> answer;
            const auto switching = kind.begin(&answer);
            settle();
            fakes.clock.advance(seconds(301)); // the renewal falls due while the switch holds `connecting`
            settle();
            // The renewal that has just fallen due must not end the connecting state, which
            // belongs to the switch until the hold is released.
            ASSERT_EQ(state()._connectionState, ConnectionState::connecting);
            fakes.backend->holds.take(hold).complete();
            settle();
            ASSERT_TRUE(switching->done);
            ASSERT_FALSE(switching->error);
            // The route switch gives no answer and leaves the optional empty, so only the node and
            // traffic switches are compared.
            if (answer) {
                ASSERT_EQ(*answer, !fails);
            }
            ASSERT_EQ(state()._connectionState, ConnectionState::connected);
            // The connection can outlast the first lease's grace end only if the renewals went on.
            // Had the one due during the switch been dropped without a successor, the lease would
            // run out here.
            renewUntilPast(firstGrace);
            EXPECT_EQ(state()._connectionState, ConnectionState::connected);
        }
    }
}

TEST_F(SwitchTest, TheShellEndingDuringASwitchLeavesItsRecordsAlone) {
    // Each kind of switch, the shell gone while the engine switches; the switch then works or fails.
    struct Kind {
        const char *name;
        const char *hold; // the backend call held until the shell has gone
        std::function<std::shared_ptr<TaskOutcome>()> begin;
    };
    const std::vector<Kind> kinds{
        {"node", "switch", [this] { return started(context().connection.connectNode(1)); }},
        {"traffic", "switch", [this] { return started(context().modes.changeTrafficMode(true)); }},
        {"route", "route",
         [this] { return started(context().modes.setRouteMode(connection::ConnectionRouteMode::global)); }},
    };
    for (const Kind &kind : kinds) {
        for (const bool fails : {false, true}) {
            SCOPED_TRACE(std::string(kind.name) + (fails ? ", failed" : ", switched"));
            rebuild();
            connectTo(0);
            const QString hold = QString::fromLatin1(kind.hold);
            if (fails) {
                fakes.backend->failures[hold].append(std::make_exception_ptr(StateException(QStringLiteral("refused"))));
            }
            fakes.backend->holds.insert(hold, {});
            const auto switching = kind.begin();
            settle();
            // Makes sure that the switch really is waiting in the backend. If it had already
            // ended, resetting the shell would test nothing.
            ASSERT_FALSE(switching->done);
            const auto engine = context().engine(); // the core outlives the shell here
            shell.reset();
            fakes.backend->holds.take(hold).complete();
            settle();
            ASSERT_TRUE(switching->done);
            // The switch has no shell left to report to, so even the failing run ends without an
            // error.
            EXPECT_FALSE(switching->error);
        }
    }
}

TEST_F(SwitchTest, ACoreThatDiesAtTheEndOfASwitchIsReportedAndRecovered) {
    fakes.backend->holds.insert(QStringLiteral("switch"), {});
    std::optional<bool> answer;
    const auto switching = switchTo(1, &answer);
    // The new core dies as the switch ends; its drop comes while the switch owns the state.
    fakes.backend->coreDiesAtTheEnd = true;
    // The drop is sent while the switch is still held. The switch must not lose it: once it ends,
    // the drop has to lead to a recovery.
    fakes.backend->statusChanges().send(ConnectionState::disconnected);
    settle();
    fakes.backend->holds.take(QStringLiteral("switch")).complete();
    settle();
    ASSERT_TRUE(switching->done);
    // The switch still counts as successful, as the backend completed it. The loss of the core is
    // dealt with afterwards, by a new start of n2.
    EXPECT_EQ(answer, true);
    // Recovered on the same node under the lease it holds.
    EXPECT_EQ(fakes.backend->calls.back(), QStringLiteral("start:n2.example"));
    EXPECT_EQ(state()._connectionState, ConnectionState::connected);
    EXPECT_TRUE(fakes.backend->running);
    EXPECT_FALSE(state()._recoveringConnection);
}

// The notice's action button is tied to the connection: pressing it disconnects and also clears
// the stored guidance notice.
TEST_F(SwitchTest, TheGuidanceShowsTheAdviceAndItsCancelStopsTheConnection) {
    fakes.backend->guidance().send(ConnectionAdvice(ConnectionAction::disconnectVpn));
    settle();
    EXPECT_EQ(notice(), shown("network_action_disconnectVpn"));
    EXPECT_EQ(fakes.notices.actionLabel(), context().text(QStringLiteral("cancel")));
    fakes.notices.actionPressed();
    settle();
    EXPECT_EQ(state()._connectionState, ConnectionState::disconnected);
    EXPECT_FALSE(state()._guidanceNotice);
    EXPECT_TRUE(state()._expectedDisconnectUntil);
}

TEST_F(SwitchTest, TheGuidanceIsShownAgainInANewLanguage) {
    struct Case {
        const char *name;
        std::function<void(SwitchTest &)> arrange;
        const char *key; // none: no notice
        // The stored language outlives the rebuild, so the rows have to alternate: english,
        // chinese, english. Adding or moving a row must keep neighbours different, or the
        // assertion before the change stops the test.
        ui::AppLanguage language; // not the one stored by the case before
    };
    const Case cases[] = {
        {"neither", [](SwitchTest &) {}, nullptr, ui::AppLanguage::english},
        {"an advice",
         [](SwitchTest &t) { t.fakes.backend->guidance().send(ConnectionAdvice(ConnectionAction::disconnectVpn)); },
         "network_action_disconnectVpn", ui::AppLanguage::chinese},
        {"a recovery",
         [](SwitchTest &t) {
             // With the recovering flag set and no advice given, the guidance falls back to the
             // reconnecting text.
             t.state()._recoveringConnection = true;
             t.context().connection.showConnectionGuidance(std::nullopt);
         },
         "network_action_reconnecting", ui::AppLanguage::english},
    };
    for (const Case &c : cases) {
        rebuild();
        c.arrange(*this);
        settle();
        ASSERT_NE(state()._language, c.language) << c.name;
        // Counted after the guidance has appeared, so the change of language has to add exactly
        // one notice, or none where no guidance was shown.
        const int before = noticeCount();
        await(context().lifecycle.setLanguage(c.language));
        settle();
        if (c.key == nullptr) {
            EXPECT_FALSE(fakes.notices.shown()) << c.name;
            EXPECT_EQ(noticeCount(), before) << c.name;
            continue;
        }
        // The key is looked up after the change, so the notice must be in the new language. The
        // empty queue checked next shows that it took the place of the old notice instead of
        // waiting behind it.
        EXPECT_EQ(notice(), shown(c.key)) << c.name;
        EXPECT_EQ(fakes.notices.queued(), 0U) << c.name;
        EXPECT_EQ(noticeCount(), before + 1) << c.name;
    }
}

} // namespace
} // namespace tarvo::testing
