// The shell's control session over fakes: the node-list poll, leases and their renewal, the
// reactions to a withdrawn permission, the sign-out, the stops the shell starts, and the shell's
// end while any of them waits.

#include "shell_test_fixture.hpp"

#include "base/errors/control_api_exception.hpp"
#include "main/shell/node_cards.hpp"
#include "services/subscription/subscription_exception.hpp"

namespace tarvo::app {
namespace {

using connection::ConnectionState;
using std::chrono::seconds;
using testing::ShellTest;

class ControlPollTest : public ShellTest {
protected:
    // Queues the sign-in poll's list before start() asks for it, then shows "n1" as connected
    // without a connect exchange. Each case thus begins with two cards, a live connection and no
    // lease.
    void startConnected() {
        replyNodes({"n1", "n2"});
        start(session());
        showConnected(QStringLiteral("n1"));
    }
};

TEST_F(ControlPollTest, TicksDuringASlowPollSendNoSecondRequest) {
    gated->close();
    replyNodes({"n1"});
    start(session());
    // The tick comes as the held request reaches the exchange's overall limit: the poll's timer,
    // armed before the request, runs first and finds the poll still waiting.
    tick();
    gated->open();
    settle();
    // Only the held request went out although a tick fell into its wait. The count of 2 below
    // shows that the cleared flag lets the next tick poll again.
    EXPECT_EQ(gated->opened(), 1);
    EXPECT_FALSE(state()._controlPollInFlight);
    replyNodes({"n1"});
    tick();
    EXPECT_EQ(gated->opened(), 2);
    EXPECT_EQ(shell->nodeCount(), 1);
}

// If clearing the in-flight flag depended on the session generation, the sync would leave the flag
// set and every later tick would be turned away. The poll therefore has to clear it even when it
// fails under a generation that is no longer current.
TEST_F(ControlPollTest, APollStartedBeforeTheStartUpsSyncDoesNotStopPollingForGood) {
    gated->close();
    fakes.heldHealth.emplace();
    start(session());
    fakes.lifecycle.setResumed(true); // the gate published the stored session; start-up still runs
    settle();
    fakes.heldHealth->complete();     // start-up goes on: its sync raises the session generation
    settle();
    replyStatus(500);                 // the resumed poll fails after the sync
    gated->open();
    settle();
    EXPECT_FALSE(state()._controlPollInFlight);
    replyNodes({"n1"});
    tick();
    // One request is the poll that failed, the other the tick's; the sync sent none of its own
    // while the first was waiting.
    EXPECT_EQ(requests(), 2);
    EXPECT_EQ(shell->nodeCount(), 1);
}

TEST_F(ControlPollTest, ARefusalActsByItsReason) {
    struct Case {
        const char *reason; // none: the server gave no reason
        QString remembered;
        bool signsOut;
        bool stops;
        int cardsLeft;
    };
    // Each refusal ends the connection, but only the two device reasons sign out, and only
    // "no_available_nodes" takes the two cards away. A refusal without a reason is remembered as
    // "access_denied".
    const Case cases[] = {
        {"device_revoked", QStringLiteral("device_revoked"), true, true, 2},
        {"device_removed", QStringLiteral("device_removed"), true, true, 2},
        {"no_available_nodes", QStringLiteral("no_available_nodes"), false, true, 0},
        {"account_unpaid", QStringLiteral("account_unpaid"), false, true, 2},
        {nullptr, QStringLiteral("access_denied"), false, true, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reason ? c.reason : "none");
        startConnected();
        // The counter belongs to the fixture and outlives each row's shell, so it is set back once
        // the new shell has started.
        logouts = 0;
        if (c.reason) {
            replyRefusal(c.reason);
        } else {
            transport->add(testing::ScriptedReply::json(200, R"({"allowed":false,"nodes":[]})"));
        }
        await(context().control.pollControlServer());
        settle();
        EXPECT_EQ(state()._controlDenialReason, c.remembered);
        EXPECT_EQ(logouts, c.signsOut ? 1 : 0);
        EXPECT_EQ(state()._connectionState == ConnectionState::disconnected, c.stops);
        EXPECT_EQ(shell->nodeCount(), c.cardsLeft);
        EXPECT_EQ(state()._noNodesAvailable, c.cardsLeft == 0);
        if (c.cardsLeft == 0) {
            // The empty list must reach the stored directory too, not just the cards on show.
            EXPECT_TRUE(fakes.store->records.value(QStringLiteral("control_account_directory_v1")).contains(u"\"nodes\":[]"));
        }
        shell.reset();
    }
}

TEST_F(ControlPollTest, OnlyUnauthorisedAnswersSignOutOtherFailuresAreSilent) {
    struct Case {
        testing::ScriptedReply reply;
        bool signsOut;
    };
    // A 500, a 200 with a broken body and a refused connection must leave both the session and the
    // connection as they were; 401 and 403 end both.
    const Case cases[] = {
        {testing::ScriptedReply::json(401, R"({"code":"unauthorized","message":"no"})"), true},
        {testing::ScriptedReply::json(403, R"({"code":"forbidden","message":"no"})"), true},
        {testing::ScriptedReply::json(500, R"({"code":"failed","message":"no"})"), false},
        {testing::ScriptedReply::json(200, "{not json"), false},
        {testing::ScriptedReply::failingOpen(
             http::HttpException(http::HttpFailureKind::connectionRefused, QStringLiteral("refused"))),
         false},
    };
    for (const Case &c : cases) {
        startConnected();
        logouts = 0;
        transport->add(c.reply);
        await(context().control.pollControlServer());
        settle();
        EXPECT_EQ(logouts, c.signsOut ? 1 : 0) << c.reply.status;
        EXPECT_EQ(state()._connectionState == ConnectionState::connected, !c.signsOut);
        // The flag must fall on every kind of failure, also when no answer came at all, or the
        // next tick would not poll.
        EXPECT_FALSE(state()._controlPollInFlight);
        shell.reset();
    }
}

TEST_F(ControlPollTest, ARevokedDeviceSignsOutOnceWhenPollAndRenewalReportItTogether) {
    startConnected();
    // A renewal needs a lease to renew, so one is taken before the gate closes.
    replyLease({"n1"}, seconds(600), seconds(900));
    await(context().control.refreshControlNodes());
    gated->close();
    auto poll = testing::started(context().control.pollControlServer());
    auto renewal = testing::started(context().control.renewControlLease());
    // Both requests are already waiting at the gate when their answers are queued, so both tasks
    // meet a sign-out answer in the same run of the loop. The second to arrive must find the
    // sign-out under way and not start another.
    replyRefusal("device_revoked");
    replyStatus(401);
    gated->open();
    settle();
    EXPECT_TRUE(poll->done);
    EXPECT_TRUE(renewal->done);
    EXPECT_EQ(logouts, 1);
}

TEST_F(ControlPollTest, AnAuthoritativeListWithoutTheConnectedNodeStopsItACachedOneNever) {
    struct Case {
        bool authoritative;
        bool listsConnected;
        bool stops;
    };
    // The connection ends only if the list is authoritative and lacks "n1". A cached list may be
    // out of date, so a node missing from it proves nothing.
    for (const Case c : {Case{true, false, true}, Case{true, true, false}, Case{false, false, false}}) {
        startConnected();
        // The start-up poll has already set this flag. Clearing it lets the check below tell
        // whether applyControlNodes() set it: an authoritative list does, a cached one does not.
        state()._authoritativeNodesLoaded = false;
        auto list = testing::directoryOf({"one", "two"});
        if (!c.listsConnected) {
            list.erase(list.begin()); // drops "n1", the connected node
        }
        await(context().control.applyControlNodes(list, c.authoritative));
        settle();
        EXPECT_EQ(state()._connectionState == ConnectionState::disconnected, c.stops)
            << c.authoritative << c.listsConnected;
        EXPECT_EQ(state()._authoritativeNodesLoaded, c.authoritative);
        shell.reset();
    }
}

TEST_F(ControlPollTest, AConnectAskedForBeforeSignInRunsOnceAfterIt) {
    replyNodes({});
    start();
    // The request names "n2", the second card, so the selection has to move to index 1 once the
    // list has arrived.
    requestedConnection = control::ControlConnectionRequest{QStringLiteral("n2")};
    replyNodes({"n1", "n2"});
    // A refused lease keeps the connect from going further; the lease request itself is what the
    // test counts.
    replyRefusal("account_disabled"); // the connect's lease
    handOver(session());
    // Node-list polls share this log, so lease requests are told apart by their path.
    const auto leases = [this] {
        return std::count_if(transport->log().requests.begin(), transport->log().requests.end(),
                             [](const http::HttpRequest &r) { return r.url.path() == u"/api/v1/vpn/lease"; });
    };
    EXPECT_EQ(leases(), 1);
    EXPECT_EQ(state()._preferredControlNodeId, QStringLiteral("n2"));
    EXPECT_EQ(state()._selectedIndex, 1);
    replyNodes({"n1", "n2"});
    handOver(session("u1", "a1", "d2")); // a later sync of the same account
    // Still one: the second hand-over must not run the same connect request again.
    EXPECT_EQ(leases(), 1);
}

// Tests here start signed in with the cards "n1" and "n2" and without a lease, so any lease found
// later came from the test's own exchange.
class LeaseTest : public ShellTest {
protected:
    void SetUp() override {
        replyNodes({"n1", "n2"});
        start(session());
    }

    // Returns the refusal so that a test can compare its code. An accepted lease is reported as a
    // failure and yields the code "none", which matches no expected code; an exception of another
    // type passes through and fails the test.
    ControlApiException leaseFailure(std::optional<int> generation = std::nullopt) {
        try {
            await(context().control.refreshControlNodes(generation));
        } catch (const ControlApiException &error) {
            return error;
        }
        ADD_FAILURE() << "the lease was accepted";
        return ControlApiException(QStringLiteral("none"), QString());
    }
};

TEST_F(LeaseTest, AcquisitionRefusesWhatCannotAuthoriseAConnection) {
    struct Case {
        QByteArray reply;
        QString code;
        std::optional<QString> remembered;
    };
    const Instant now = fakes.clock.now();
    const QByteArray later = iso(now + seconds(600));
    const QByteArray past = iso(now - seconds(1));
    const QByteArray node = R"([{"id":"n1","name":"One","protocol":"vless","config":"vless://u@h.example:443"}])";
    // The first two rows are the server's own refusals, and only these leave a remembered reason.
    // The others say "allowed" but lack nodes, lack a lease id, or have run out. In the last row
    // the expiry is 600 s ahead but the grace ends exactly now, which already counts as expired.
    const Case cases[] = {
        {R"({"allowed":false,"reason":"account_unpaid","nodes":[]})", QStringLiteral("account_unpaid"),
         QStringLiteral("account_unpaid")},
        {R"({"allowed":false,"nodes":[]})", QStringLiteral("access_denied"), QStringLiteral("access_denied")},
        {R"({"allowed":true,"leaseId":"l1","expiresAt":")" + later + R"(","graceEndsAt":")" + later + R"(","nodes":[]})",
         QStringLiteral("no_available_nodes"), std::nullopt},
        {R"({"allowed":true,"expiresAt":")" + later + R"(","graceEndsAt":")" + later + R"(","nodes":)" + node + "}",
         QStringLiteral("no_available_nodes"), std::nullopt},
        {R"({"allowed":true,"leaseId":"l1","expiresAt":")" + past + R"(","graceEndsAt":")" + past + R"(","nodes":)" +
             node + "}",
         QStringLiteral("lease_expired"), std::nullopt},
        {R"({"allowed":true,"leaseId":"l1","expiresAt":")" + later + R"(","graceEndsAt":")" + iso(now) +
             R"(","nodes":)" + node + "}",
         QStringLiteral("lease_expired"), std::nullopt},
    };
    for (const Case &c : cases) {
        // Cleared for each row, or a reason remembered by an earlier row would show up in the rows
        // that expect none.
        state()._controlDenialReason.reset();
        transport->add(testing::ScriptedReply::json(200, c.reply));
        const auto failure = leaseFailure();
        EXPECT_EQ(failure.code(), c.code) << c.reply.toStdString();
        EXPECT_EQ(state()._controlDenialReason, c.remembered);
        EXPECT_FALSE(state()._lease);
    }
}

TEST_F(LeaseTest, ALeasePastItsExpiryWithGraceAheadIsAccepted) {
    // An old refusal is planted here to show that an accepted lease clears it.
    state()._controlDenialReason = QStringLiteral("account_unpaid");
    // It expired 5 s ago, but its grace runs for another 60 s. Acceptance goes by the grace end,
    // the counterpart of the last row in the test above.
    replyLease({"n1", "n3"}, -seconds(5), seconds(60));
    await(context().control.refreshControlNodes());
    ASSERT_TRUE(state()._lease);
    // The lease's nodes replace the earlier set instead of adding to it: "n2" is gone and "n3" is
    // new.
    EXPECT_EQ(state()._permittedNodeIds, (QSet<QString>{QStringLiteral("n1"), QStringLiteral("n3")}));
    EXPECT_FALSE(state()._controlDenialReason);
    ASSERT_EQ(shell->nodeCount(), 2);
    EXPECT_EQ(state()._nodes[1].address, QStringLiteral("n3.example:443"));
    EXPECT_TRUE(state()._authoritativeNodesLoaded);
}

TEST_F(LeaseTest, AnAnswerForAnotherAttemptOrSessionIsDropped) {
    struct Case {
        const char *name;
        std::function<void()> meanwhile;
        bool cancelled; // else "unauthorized"
    };
    // Each change happens while the answer is held at the gate. An overtaken attempt ends as a
    // cancellation, with ConnectionAdvice; a changed or ending session ends as "unauthorized". In
    // no case may the late lease be stored.
    const Case cases[] = {
        {"superseded attempt", [this] { ++state()._connectionGeneration; }, true},
        {"another access token", [this] { shell->setInputs(inputs(session("u1", "a2", "d1"))); }, false},
        {"another device token", [this] {
             replyNodes({});
             shell->setInputs(inputs(session("u1", "a1", "d9")));
         }, false},
        {"sign-out running", [this] { state()._loggingOut = true; }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        shell.reset();
        replyNodes({"n1"});
        start(session());
        gated->close();
        // The generation is read at the call, so raising it afterwards makes this attempt the
        // older one.
        auto acquiring = testing::started(context().control.refreshControlNodes(state()._connectionGeneration));
        c.meanwhile();
        replyLease({"n1"}, seconds(600), seconds(900));
        gated->open();
        settle();
        ASSERT_TRUE(acquiring->done);
        ASSERT_TRUE(acquiring->error);
        if (c.cancelled) {
            EXPECT_THROW(std::rethrow_exception(acquiring->error), ConnectionAdvice);
        } else {
            try {
                std::rethrow_exception(acquiring->error);
            } catch (const ControlApiException &error) {
                // An exception of another type is not caught here and fails the test.
                EXPECT_EQ(error.code(), QStringLiteral("unauthorized"));
            }
        }
        EXPECT_FALSE(state()._lease);
    }
}

TEST_F(LeaseTest, ALeaseMergesIntoTheCardsAndALinkThatDoesNotParseChangesNothing) {
    replyLease({"n1", "n2"}, seconds(600), seconds(900));
    await(context().control.refreshControlNodes());
    // The first card was probed meanwhile; the user picked the second.
    auto probed = state()._nodes[0].profile->copyWith(
        {.probeLatencyMs = 40, .probeSuccessCount = 2, .probeAttemptCount = 2, .probeJitterMs = 0});
    // Puts a measured card in place of the first, so that the merge has probe results to keep.
    state()._nodes[0] = nodeCardFromProfile(probed, 0, QStringLiteral("n1"), QStringLiteral("Node n1"));
    state()._preferredControlNodeId = QStringLiteral("n2");

    // The order is turned round, "n2" before "n1", so cards matched by position instead of by id
    // would swap their probe results.
    const QByteArray links = R"([{"id":"n2","name":"Two","protocol":"vless","countryCode":"NL","config":"vless://u@n2.example:443"},)"
                             R"({"id":"n1","name":"One","protocol":"vless","config":"vless://u@n1.example:443"}])";
    const Instant now = fakes.clock.now();
    transport->add(testing::ScriptedReply::json(
        200, R"({"allowed":true,"leaseId":"l2","expiresAt":")" + iso(now + seconds(600)) + R"(","graceEndsAt":")" +
                 iso(now + seconds(900)) + R"(","nodes":)" + links + "}"));
    await(context().control.refreshControlNodes());
    ASSERT_EQ(shell->nodeCount(), 2);
    const auto &two = state()._nodes[0];
    const auto &one = state()._nodes[1];
    EXPECT_EQ(two.controlNodeId, QStringLiteral("n2"));
    EXPECT_EQ(two.exitCountryCode, QStringLiteral("NL"));
    EXPECT_TRUE(two.profile->exitCountryVerified());
    // The 40 ms measured on "n1" at index 0 moved with it to index 1.
    EXPECT_EQ(one.latency, 40);
    EXPECT_EQ(one.score, 90);
    EXPECT_EQ(one.stability, QStringLiteral("available"));
    EXPECT_EQ(one.accentColor, QColor::fromRgba(0xFFA99CFF)); // by its new position
    // The selection follows the preferred node "n2", which is now first.
    EXPECT_EQ(state()._selectedIndex, 0);

    const auto before = state()._nodes;
    // The first entry is valid and the second is not. The whole list must be refused before any
    // card changes: had it been applied entry by entry, "n1" would now stand first instead of
    // "n2".
    const auto entries = std::vector<NodeListEntry>{
        {{QStringLiteral("n1"), QStringLiteral("One"), QStringLiteral("vless"), std::nullopt},
         QStringLiteral("vless://u@n1.example:443")},
        {{QStringLiteral("n9"), QStringLiteral("Bad"), QStringLiteral("vless"), std::nullopt}, QStringLiteral("not a link")},
    };
    EXPECT_THROW(await(context().control.applyControlNodes(entries, true)), AppException);
    EXPECT_EQ(state()._nodes.size(), before.size());
    EXPECT_EQ(state()._nodes[0].controlNodeId, before[0].controlNodeId);
    EXPECT_EQ(state()._selectedIndex, 0);
}

class RenewalTest : public LeaseTest {
protected:
    // Gets a lease, shows the node as connected and starts the renewal timer over that lease.
    // Times count from the clock's present, and a negative `expiresIn` gives a lease that is
    // already in its grace.
    void acquire(Duration expiresIn, Duration graceIn) {
        replyLease({"n1"}, expiresIn, graceIn);
        await(context().control.refreshControlNodes());
        showConnected(QStringLiteral("n1"));
        // secondsToNextRequest() takes any request as the awaited one, so a node-list poll would
        // spoil its result.
        state()._controlPollTimer.reset(); // only renewals go out
        context().control.startLeaseRenewal();
    }
    // Seconds until the next exchange goes out, up to `limit`.
    int secondsToNextRequest(int limit) {
        const int before = requests();
        for (int second = 1; second <= limit; ++second) {
            fakes.clock.advance(seconds(1));
            settle();
            if (requests() > before) {
                return second;
            }
        }
        return -1;
    }
    // The node list is empty, which a renewal may be, while an acquisition with no nodes is
    // refused. The times count from this call and not from the delivery, so they must outlast the
    // wait before the renewal goes out.
    void replyRenewal(const char *leaseId, Duration expiresIn, Duration graceIn) {
        const Instant now = fakes.clock.now();
        transport->add(testing::ScriptedReply::json(200, QByteArray(R"({"allowed":true,"leaseId":")") + leaseId +
                                                             R"(","expiresAt":")" + iso(now + expiresIn) +
                                                             R"(","graceEndsAt":")" + iso(now + graceIn) +
                                                             R"(","nodes":[]})"));
    }
};

TEST_F(RenewalTest, TheDelayFollowsTheTimeLeft) {
    struct Case {
        Duration expiresIn;
        std::uint64_t jitter;
        int delay;
    };
    // The rows fit half the time left, capped at 480 s plus the jitter: 600 s gives 300; three
    // hours would give 5400, so the cap gives 480, or 720 with a jitter of 240. Short leases do
    // not go below 1 s, and one already expired waits 15 s.
    for (const Case c : {Case{seconds(600), 0, 300}, Case{seconds(3 * 3600), 0, 480}, Case{seconds(3 * 3600), 240, 720},
                         Case{seconds(3), 0, 1}, Case{seconds(1), 0, 1}, Case{-seconds(30), 0, 15}}) {
        // Pushed before acquire(), which starts the renewal and so sets the delay.
        fakes.random.push(c.jitter);
        acquire(c.expiresIn, seconds(4 * 3600));
        // 4000 s outlasts the longest wait of 720 s, so the answer is still valid when it arrives.
        replyRenewal("l1", seconds(4000), seconds(5000));
        EXPECT_EQ(secondsToNextRequest(800), c.delay) << c.expiresIn.count();
        EXPECT_EQ(lastPath(), QStringLiteral("/api/v1/vpn/lease/renew"));
        // The renewal that was just accepted must not send another request during the next row.
        context().control.stopLeaseRenewal();
    }
}

TEST_F(RenewalTest, PastExpiryItRetriesEveryFifteenSecondsUntilTheGraceStop) {
    // The grace ends at 40 s and the retries go out at 15 s and 30 s. A third would be due at 45
    // s, so the last 10 s step reaches the grace end first.
    acquire(-seconds(1), seconds(40));
    replyStatus(500);
    EXPECT_EQ(secondsToNextRequest(20), 15);
    replyStatus(500);
    EXPECT_EQ(secondsToNextRequest(20), 15);
    // Two failed renewals past the expiry do not end the connection; only the grace end does.
    EXPECT_EQ(state()._connectionState, ConnectionState::connected);
    fakes.clock.advance(seconds(10)); // the grace end
    settle();
    EXPECT_EQ(state()._connectionState, ConnectionState::disconnected);
    EXPECT_EQ(state()._controlDenialReason, QStringLiteral("lease_expired"));
    EXPECT_FALSE(state()._lease);
    ASSERT_TRUE(state()._supportPollTimer);
    EXPECT_EQ(fakes.clock.activeTimers(), 1U); // the support poll's: no lease timer is left
}

TEST_F(RenewalTest, AnswersThatDoNotRenewThisLeaseAreIgnored) {
    struct Case {
        const char *leaseId;
        Duration expiresIn;
        Duration graceIn;
        bool renewed;
    };
    // The first answer names another lease, and the second has its grace end before its expiry.
    // Both are ignored, and the held lease stays in force instead of being dropped.
    for (const Case c : {Case{"l2", seconds(600), seconds(900), false}, Case{"l1", seconds(900), seconds(600), false},
                         Case{"l1", seconds(600), seconds(900), true}}) {
        acquire(seconds(600), seconds(900));
        const auto lease = state()._lease;
        replyRenewal(c.leaseId, c.expiresIn, c.graceIn);
        await(context().control.renewControlLease());
        // Compares which lease is held and not its contents, so an accepted renewal shows up even
        // with the same id.
        EXPECT_EQ(state()._lease != lease, c.renewed) << c.leaseId;
        ASSERT_TRUE(state()._lease);
        EXPECT_EQ(state()._lease->leaseId, QStringLiteral("l1"));
        context().control.stopLeaseRenewal();
    }
}

TEST_F(RenewalTest, ARenewalEqualInValueIsStillAnotherLease) {
    acquire(seconds(600), seconds(900));
    const auto lease = state()._lease;
    // Id and both times are taken from the held lease, so nothing but its identity can tell the
    // new one apart.
    transport->add(testing::ScriptedReply::json(200, R"({"allowed":true,"leaseId":"l1","expiresAt":")" +
                                                         iso(*lease->expiresAt) + R"(","graceEndsAt":")" +
                                                         iso(*lease->graceEndsAt) + R"(","nodes":[]})"));
    await(context().control.renewControlLease());
    EXPECT_NE(state()._lease, lease);
    EXPECT_EQ(state()._lease->graceEndsAt, lease->graceEndsAt);
}

TEST_F(RenewalTest, TheGraceEndStopsOnlyTheLeaseItWasSetFor) {
    // The first grace end lies at 60 s. The renewal moves it to four hours, and the step of 61 s
    // passes only the old one. A stop that went by the id alone would end the connection here, as
    // both leases are "l1".
    acquire(seconds(3 * 3600), seconds(60)); // the next renewal is minutes away
    replyRenewal("l1", seconds(3 * 3600), seconds(4 * 3600));
    await(context().control.renewControlLease());
    fakes.clock.advance(seconds(61)); // the renewed lease has the same id, but not the same grace end
    settle();
    EXPECT_EQ(state()._connectionState, ConnectionState::connected);
    EXPECT_FALSE(state()._controlDenialReason);
}

TEST_F(RenewalTest, FailuresActByTheirKindAndTheGraceEnd) {
    struct Case {
        int status;
        Duration graceIn;
        bool stops;
        bool signsOut;
    };
    // A 500 is borne while the grace lasts and ends the connection after it, without a sign-out.
    // 401 and 403 end both at once. Status 200 stands for a refusal with a reason, which ends the
    // connection but keeps the session.
    for (const Case c : {Case{500, seconds(900), false, false}, Case{500, -seconds(1), true, false},
                         Case{401, seconds(900), true, true}, Case{403, seconds(900), true, true},
                         Case{200, seconds(900), true, false}}) {
        // An acquisition refuses a grace end that has passed, so the row with a negative grace
        // first takes a lease of 700 s and then sets the wall time one second past its end.
        acquire(seconds(600), c.graceIn > seconds(0) ? c.graceIn : seconds(700));
        if (c.graceIn < seconds(0)) {
            fakes.clock.setWallTime(*state()._lease->graceEndsAt + seconds(1));
        }
        logouts = 0;
        if (c.status == 200) {
            replyRefusal("account_expired");
        } else {
            replyStatus(c.status);
        }
        await(context().control.renewControlLease());
        settle();
        EXPECT_EQ(state()._connectionState == ConnectionState::disconnected, c.stops) << c.status;
        EXPECT_EQ(logouts, c.signsOut ? 1 : 0);
        EXPECT_EQ(!state()._lease, c.stops);
        // SetUp() serves only the first row, so each row leaves a freshly signed-in shell for the
        // next.
        shell.reset();
        replyNodes({"n1"});
        start(session());
    }
}

class SignOutTest : public ShellTest {};

TEST_F(SignOutTest, StopsThenWaitsForTheInboxWriteThenEndsTheSession) {
    replyNodes({"n1"});
    start(session());
    showConnected(QStringLiteral("n1"));
    context().support.pushSupport(std::nullopt);
    async::Promise<void> write;
    // An unfinished inbox write holds the sign-out between the stop and the end of the session, so
    // the checks below see exactly that point.
    state()._inboxWrite = write.future();
    auto signingOut = testing::started(context().control.logoutManagedAccount());
    EXPECT_TRUE(state()._loggingOut);
    EXPECT_FALSE(state()._controlPollTimer);
    // The stop and the clearing of the lease guard come before the wait, so a slow write cannot
    // keep the connection up.
    EXPECT_EQ(fakes.engineLog->stops, 1);
    EXPECT_EQ(fakes.engineLog->leaseGuardClears, 1);
    EXPECT_EQ(state()._connectionState, ConnectionState::disconnected);
    EXPECT_EQ(logouts, 0);
    // The write fails instead of finishing: the sign-out must wait for its end, not its success,
    // and must not pass the error on.
    write.fail(std::make_exception_ptr(StateException(QStringLiteral("disk full"))));
    settle();
    EXPECT_EQ(logouts, 1);
    EXPECT_TRUE(signingOut->done);
    EXPECT_FALSE(signingOut->error);
    EXPECT_TRUE(pages().open().empty());
    // A late reply of the old session is dropped while the sign-out's mark stands.
    replyNodes({"n7"});
    await(context().control.pollControlServer());
    EXPECT_EQ(shell->nodeCount(), 1);
}

TEST_F(SignOutTest, AFailedSignOutLeavesTheSessionShownAndPolled) {
    replyNodes({"n1"});
    start(session());
    failLogout = true;
    // The error reaches the caller, and the mark must fall all the same, or later answers would be
    // dropped as those of an ending session.
    EXPECT_THROW(await(context().control.logoutManagedAccount()), StateException);
    EXPECT_FALSE(state()._loggingOut);
    EXPECT_TRUE(shell->signedIn());
    replyNodes({"n1", "n2"});
    tick();
    // A sign-out drops the poll timer before it ends the session. A second request on this tick
    // shows that the failed one has polling running again.
    EXPECT_EQ(requests(), 2);
    EXPECT_EQ(shell->nodeCount(), 2);
}

TEST_F(SignOutTest, EveryStopTheShellStartsSettlesOnWhatStillRuns) {
    struct Case {
        testing::StopOutcome outcome;
        ConnectionState shown;
    };
    // The state follows what still runs, not whether the stop reported an error: a failed stop
    // counts as disconnected if the core is gone, and as connected if it is left.
    const Case cases[] = {
        {testing::StopOutcome::stops, ConnectionState::disconnected},
        {testing::StopOutcome::failsWithCoreGone, ConnectionState::disconnected},
        {testing::StopOutcome::failsWithCoreLeft, ConnectionState::connected},
    };
    for (const bool signOut : {true, false}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(signOut ? "sign-out" : "control policy");
            shell.reset();
            replyNodes({"n1"});
            start(session());
            showConnected(QStringLiteral("n1"));
            fakes.backend->nextStop = c.outcome;
            if (signOut) {
                // await() would rethrow a failure of the task, so these two calls also show that a
                // failed stop does not reach the caller.
                await(context().control.logoutManagedAccount());
            } else {
                await(context().control.disconnectForControlPolicy());
            }
            EXPECT_EQ(state()._connectionState, c.shown);
            // The node id is kept exactly as long as the core still runs on it.
            EXPECT_EQ(state()._connectedControlNodeId.has_value(), c.shown == ConnectionState::connected);
            EXPECT_EQ(fakes.tray->states.back(), connection::connectionStateName(c.shown));
            if (!signOut) {
                // A core left running is stopped again by the next denial.
                const int stops = fakes.engineLog->stops;
                await(context().control.handleControlDenial(QStringLiteral("account_disabled")));
                // With the core gone there is nothing to stop and the count stays the same; with
                // it left running the denial must try again.
                EXPECT_EQ(fakes.engineLog->stops > stops, c.shown == ConnectionState::connected);
            }
        }
    }
}

class ShellEndTest : public ShellTest {};

// A waiting task must be able to finish after its shell has gone. The first two rows hold the
// engine's stop, the others the server's answers, and each row destroys the shell in the middle of
// the wait.
TEST_F(ShellEndTest, TheShellGoesWhileAStopARenewalOrAPollWaits) {
    using Started = std::shared_ptr<testing::TaskOutcome>;
    struct Case {
        const char *name;
        bool holdsTheStop; // else the control server's answers are held
        std::function<Started()> begin;
        // Left empty in the rows that hold the stop, since only the other branch calls it.
        std::function<void()> answer{};
    };
    const auto lease = [this] { replyLease({"n1"}, seconds(600), seconds(900)); };
    const auto nodes = [this] { replyNodes({"n1"}); };
    const std::vector<Case> cases = {
        {"stop", true, [this] { return testing::started(context().control.disconnectForControlPolicy()); }},
        {"sign-out", true, [this] { return testing::started(context().control.logoutManagedAccount()); }},
        {"renewal", false, [this] { return testing::started(context().control.renewControlLease()); }, lease},
        {"poll", false, [this] { return testing::started(context().control.pollControlServer()); }, nodes},
        {"directory sync", false, [this] { return testing::started(context().control.syncManagedSession()); }, nodes},
        {"hand-over during a lease", false,
         [this] {
             auto acquiring = testing::started(context().control.refreshControlNodes());
             // The session changes hands while the lease request is held, so two exchanges wait
             // when the shell goes: the old session's lease and the new one's node list.
             handOver(session(QStringLiteral("u2"), QStringLiteral("a2"), QStringLiteral("d2")));
             return acquiring;
         },
         [&] {
             lease();
             nodes();
         }},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        replyNodes({"n1"});
        start(session());
        showConnected(QStringLiteral("n1"));
        // Taken before the shell goes, so the stops can still be counted afterwards.
        const auto log = fakes.engineLog;
        if (row.holdsTheStop) {
            fakes.backend->heldStop.emplace();
            auto waiting = row.begin();
            // This copy lets the test complete the stop after the shell has been destroyed.
            auto held = *fakes.backend->heldStop;
            shell.reset(); // the disposal's stop joins the one that waits
            // The waiting stop still needs the engine, so the engine must outlive the shell until
            // that stop ends.
            EXPECT_FALSE(fakes.engine.expired());
            held.complete();
            settle();
            EXPECT_TRUE(waiting->done);
        } else {
            // Gives the renewal row a lease to renew, and has to happen before the gate closes.
            replyLease({"n1"}, seconds(600), seconds(900));
            await(context().control.refreshControlNodes());
            gated->close();
            auto waiting = row.begin();
            shell.reset();
            // Answers are queued only now, so they reach tasks whose shell no longer exists.
            row.answer();
            gated->open();
            settle();
            EXPECT_TRUE(waiting->done);
        }
        settle();
        // Each stop that was begun has also ended, and no finished task may keep the engine alive.
        EXPECT_EQ(log->stops, log->stopsEnded);
        EXPECT_TRUE(fakes.engine.expired());
    }
}

} // namespace
} // namespace tarvo::app
