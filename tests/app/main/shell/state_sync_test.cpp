// The shown connection against the engine over fakes: drops, syncs, recovery and the mode switches.

#include "connection_test_fixture.hpp"

#include "base/async/spawn.hpp"

#include <algorithm>

namespace tarvo::testing {
namespace {

using connection::ConnectionState;
using connection::ConnectionTrafficMode;
using std::chrono::seconds;
using RouteMode = connection::ConnectionRouteMode;

// The drop tests play an engine's death in two steps: they clear the fake backend's `running`
// flag, then send `disconnected` on its status stream, and settle() lets the shell react. The sync
// tests further down change only the flag and make the shell look for itself through
// restoreConnectionState(). The mode tests run a traffic or route switch, some of them with a drop
// or a due renewal in its middle.
class DropTest : public ConnectionTest {};

// An engine drop by what the shell shows and whether it was expected.
TEST_F(DropTest, ADropIsReportedAndRecoveredOnlyWhenUnexpectedWithARunningPreparation) {
    // `reported` and `recovered` are separate because they can differ: with no active preparation
    // an unexpected drop is still reported, but there is nothing to restart from.
    struct Case {
        const char *name;
        std::function<void(DropTest &)> before; // after connecting
        bool reported;
        bool recovered;
        ConnectionState shownDuring; // what a drop while this is shown leaves
    };
    const std::vector<Case> cases{
        {"unexpected", [](DropTest &) {}, true, true, ConnectionState::connected},
        {"within 15 s of the user's disconnect",
         [](DropTest &t) {
             // The window is measured on the fake clock: 14 s after the announced disconnect a
             // drop counts as expected, and at 16 s, in the next case, it is reported and
             // recovered like any other.
             t.context().stops.expectDisconnect();
             t.fakes.clock.advance(seconds(14));
         },
         false, false, ConnectionState::connected},
        {"after the window", [](DropTest &t) {
             t.context().stops.expectDisconnect();
             t.fakes.clock.advance(seconds(16));
         },
         true, true, ConnectionState::connected},
        {"without an active preparation", [](DropTest &t) { t.state()._activePreparation.reset(); }, true, false,
         ConnectionState::connected},
        {"while loading", [](DropTest &t) { t.state()._loading = true; }, false, false, ConnectionState::connected},
        {"while a route switch runs", [](DropTest &t) { t.state()._routeSwitching = true; }, false, false,
         ConnectionState::connected},
        {"while the shell holds connecting",
         [](DropTest &t) { t.state()._connectionState = ConnectionState::connecting; }, false, false,
         ConnectionState::connecting},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases leave flags such as `_loading` and `_routeSwitching` set, so each one needs a
        // rebuilt shell before it connects.
        rebuild();
        connectTo(0);
        c.before(*this);
        // Counted after connecting and after the case's own step, so a higher number below can
        // only come from the reaction to the drop.
        const int startsBefore = static_cast<int>(fakes.backend->calls.size());
        fakes.backend->running = false;
        fakes.backend->active.reset();
        fakes.backend->statusChanges().send(ConnectionState::disconnected);
        settle();
        EXPECT_EQ(events("unexpected_disconnect", c.reported ? 1 : 0).size(), c.reported ? 1U : 0U);
        EXPECT_EQ(static_cast<int>(fakes.backend->calls.size()) > startsBefore, c.recovered);
        // Three outcomes follow. A recovered drop is back at connected. A drop that nothing
        // recovers, with no operation under way, ends disconnected and without a lease renewal
        // timer. A drop during an operation leaves the shown state as it was.
        if (c.recovered) {
            EXPECT_EQ(state()._connectionState, ConnectionState::connected);
            EXPECT_FALSE(state()._recoveringConnection);
        } else if (c.shownDuring == ConnectionState::connected && !state()._loading && !state()._routeSwitching) {
            EXPECT_EQ(state()._connectionState, ConnectionState::disconnected);
            EXPECT_FALSE(state()._leaseRenewTimer);
        } else {
            // While loading or switching routes the shell goes on showing connected although the
            // core is gone, and a held `connecting` stays too: the operation that owns the state
            // settles it, not the drop.
            EXPECT_EQ(state()._connectionState, c.shownDuring);
        }
    }
}

// Only one report may come out of two drops. The second arrives while the recovery's own start is
// parked, so it must neither count as a new failure nor begin a second recovery.
TEST_F(DropTest, ADropDuringRecoveryIsLeftToTheRecovery) {
    connectTo(0);
    // The hold goes in after connectTo(), otherwise the first connect would wait on it instead of
    // the recovery's start.
    fakes.backend->holds.insert(QStringLiteral("start"), {});
    fakes.backend->running = false;
    fakes.backend->statusChanges().send(ConnectionState::disconnected);
    settle();
    ASSERT_TRUE(state()._recoveringConnection);
    EXPECT_EQ(notice(), shown("network_action_reconnecting"));
    fakes.backend->statusChanges().send(ConnectionState::disconnected); // the recovery holds `connecting`
    settle();
    EXPECT_EQ(events("unexpected_disconnect", 1).size(), 1U);
    // take() removes the hold as well as handing it over, so a later start would not wait again.
    fakes.backend->holds.take(QStringLiteral("start")).complete();
    settle();
    EXPECT_EQ(state()._connectionState, ConnectionState::connected);
    EXPECT_FALSE(state()._guidanceNotice); // success hides the guidance
}

// Follows a recovery through all its attempts. Each start uses up one queued failure, so three
// entries make every attempt fail; they are queued after connecting, so the first connect is not
// hit.
TEST_F(DropTest, AFailedRecoveryEndsDisconnectedWithADangerNotice) {
    connectTo(0);
    for (int i = 0; i < 3; ++i) {
        fakes.backend->failures[QStringLiteral("start")].append(
            std::make_exception_ptr(ConnectionAdvice(ConnectionAction::chooseLine)));
    }
    fakes.backend->running = false;
    fakes.backend->statusChanges().send(ConnectionState::disconnected);
    settle();
    // settle() alone does not finish the recovery, because its further attempts wait for time to
    // pass on the fake clock. The callback below moves that clock on by 500 ms at a time until the
    // recovery gives up.
    ASSERT_TRUE(state()._recoveringConnection);
    ASSERT_TRUE(spinUntil([this] { return !state()._recoveringConnection; }, std::chrono::seconds(5),
                          [this] { fakes.clock.advance(std::chrono::milliseconds(500)); }));
    // mid(1) skips the start of the first connect. What remains is the order of the attempts: the
    // same node twice, then the next node once.
    EXPECT_EQ(fakes.backend->calls.mid(1), QStringList({QStringLiteral("start:n1.example"), QStringLiteral("start:n1.example"),
                                                        QStringLiteral("start:n2.example")}));
    EXPECT_EQ(state()._connectionState, ConnectionState::disconnected);
    EXPECT_FALSE(state()._leaseRenewTimer);
    EXPECT_EQ(noticeTone(), QStringLiteral("danger"));
    EXPECT_EQ(events("connection_recovery_failed", 1).size(), 1U);
}

// A recovery overtaken by the user or the session ends silently.
TEST_F(DropTest, AnOvertakenRecoveryIsSilent) {
    // Each `overtake` takes the ground from under a recovery that is already waiting in its start:
    // by a disconnect, by a raised connection generation or by the sign-out flag.
    struct Case {
        const char *name;
        std::function<void(DropTest &)> overtake;
    };
    // The disconnect is spawned and not awaited, so that the test can go on and release the held
    // start itself.
    const std::vector<Case> cases{
        {"disconnect", [](DropTest &t) { async::spawn(t.context().connection.cancelWindowsConnection()); }},
        {"a newer connect", [](DropTest &t) { ++t.state()._connectionGeneration; }},
        {"sign-out", [](DropTest &t) { t.state()._loggingOut = true; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rebuild();
        connectTo(0);
        fakes.backend->holds.insert(QStringLiteral("start"), {});
        // Hold and failure work together: the start waits first and fails once released. The
        // failure therefore reaches a recovery that has already been overtaken, which is the
        // moment when it must stay silent.
        fakes.backend->failures[QStringLiteral("start")].append(std::make_exception_ptr(StateException(QStringLiteral("x"))));
        fakes.backend->running = false;
        fakes.backend->statusChanges().send(ConnectionState::disconnected);
        settle();
        // Taken after the drop has been handled, so the notices of the recovery's beginning are
        // already in the count and only a notice about its end would raise it.
        const int before = noticeCount();
        c.overtake(*this);
        fakes.backend->holds.take(QStringLiteral("start")).complete();
        settle();
        EXPECT_EQ(events("connection_recovery_failed").size(), 0U);
        EXPECT_EQ(noticeCount(), before + 0);
    }
}

// The same drop is played twice. With n1 still among the permitted nodes the recovery restarts on
// the lease it has and sends no request; once n1 is taken out, it has to fetch a lease first.
TEST_F(DropTest, ARecoveryLeasesAgainOnlyWhenTheLeaseNoLongerCoversTheNode) {
    connectTo(0);
    const int requestsBefore = requests();
    fakes.backend->running = false;
    fakes.backend->statusChanges().send(ConnectionState::disconnected);
    settle();
    EXPECT_EQ(requests(), requestsBefore); // the lease still covers n1
    // An ASSERT, because the second half needs a live connection to drop again.
    ASSERT_EQ(state()._connectionState, ConnectionState::connected);

    state()._permittedNodeIds.remove(QStringLiteral("n1"));
    // Scripted before the drop, since the recovery asks for the lease as soon as it runs. Exactly
    // one further request is expected, and its path shows that it was for the lease.
    transport->add(leaseOf({"n1", "n2", "n3"}));
    fakes.backend->running = false;
    fakes.backend->statusChanges().send(ConnectionState::disconnected);
    settle();
    EXPECT_EQ(requests(), requestsBefore + 1);
    EXPECT_EQ(lastPath(), QStringLiteral("/api/v1/vpn/lease"));
    EXPECT_EQ(state()._connectionState, ConnectionState::connected);
}

// These tests send no status report, with no stream event to announce a change: the shell finds
// out about the core by asking during a sync.
class SyncTest : public ConnectionTest {};

// A core left running is taken over only if the session still allows its use. Otherwise the sync
// stops the core as well as showing disconnected, which the check of `running` after the sync
// confirms.
TEST_F(SyncTest, ASyncAdoptsARunningCoreUnlessTheSessionForbidsIt) {
    struct Case {
        const char *name;
        std::function<void(SyncTest &)> before;
        ConnectionState after;
    };
    const std::vector<Case> cases{
        {"adopted", [](SyncTest &) {}, ConnectionState::connected},
        {"a remembered denial",
         [](SyncTest &t) { t.state()._controlDenialReason = QStringLiteral("account_disabled"); },
         ConnectionState::disconnected},
        {"a stored selection missing from the authoritative list",
         [](SyncTest &t) {
             // Both fields are needed: a stored selection counts as gone only against a list that
             // is marked authoritative. Without the first line the missing node would prove
             // nothing.
             t.state()._authoritativeNodesLoaded = true;
             t.state()._storedSelection = QStringLiteral("gone");
         },
         ConnectionState::disconnected},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rebuild();
        fakes.backend->running = true; // a core of an earlier run
        c.before(*this);
        await(context().sync.restoreConnectionState());
        settle();
        EXPECT_EQ(state()._connectionState, c.after);
        EXPECT_FALSE(state()._stateSyncInFlight);
        EXPECT_EQ(fakes.backend->running, c.after == ConnectionState::connected);
        if (c.after == ConnectionState::connected) {
            // Adopting means more than showing connected. The shell needs a preparation and the
            // node's control id too, since later recoveries and switches work from them.
            EXPECT_TRUE(state()._activePreparation); // prepared for the selected card
            EXPECT_EQ(state()._connectedControlNodeId, QStringLiteral("n1"));
        }
    }
}

// The program ends while a sync that adopts a core of an earlier run reads the stored network
// region: the read answers after the shell has gone, and the sync ends without touching it.
TEST_F(SyncTest, ASyncReadingTheRegionWhenTheShellEndsLeavesItAlone) {
    fakes.backend->running = true;
    // The store's reads wait on this promise's future, which parks the sync in the middle of its
    // work until the test completes it.
    async::Promise<void> release;
    fakes.store->readsHeldUntil = release.future();
    const auto syncing = started(context().sync.restoreConnectionState());
    settle();
    // Makes sure that the sync really is waiting in the read; had it finished already, ending the
    // shell below would test nothing.
    ASSERT_FALSE(syncing->done);
    const auto engine = context().engine(); // the core outlives the shell here
    shell.reset();
    // The hold is lifted from the store before the waiting read is released, so reads that begin
    // afterwards are not held.
    fakes.store->readsHeldUntil.reset();
    release.complete();
    settle();
    ASSERT_TRUE(syncing->done);
    // The sync must end without an error and without stopping the core: the engine handle kept
    // above still reports it running.
    EXPECT_FALSE(syncing->error);
    EXPECT_TRUE(engine->isRunning());
}

// Two syncs find the core gone. The first has a preparation and restarts quietly, so the backend
// has seen two starts, the connect's and the recovery's. The second has none and can only report
// and show disconnected.
TEST_F(SyncTest, ASyncThatFindsTheCoreGoneReportsOrRecovers) {
    connectTo(0);
    fakes.backend->running = false;
    fakes.backend->active.reset();
    await(context().sync.restoreConnectionState());
    settle();
    EXPECT_EQ(fakes.backend->calls.size(), 2); // recovered, without a report on this path
    EXPECT_EQ(events("unexpected_disconnect").size(), 0U);

    state()._activePreparation.reset();
    fakes.backend->running = false;
    await(context().sync.restoreConnectionState());
    EXPECT_EQ(state()._connectionState, ConnectionState::disconnected);
    const auto reported = events("unexpected_disconnect", 1);
    ASSERT_EQ(reported.size(), 1U);
    // The stage in the metadata tells a loss found by a sync apart from one announced on the
    // status stream.
    EXPECT_EQ(reported.front()["metadata"]["failureStage"], "status_sync_disconnect");
}

// The core dies just as the start finishes, so connectTo() itself ends in a recovery: two starts
// of the same node, the second of which stays up.
TEST_F(SyncTest, AStartWhoseCoreDiesAsItEndsIsRecovered) {
    fakes.backend->coreDiesAtTheEnd = true;
    connectTo(0);
    EXPECT_EQ(fakes.backend->calls, QStringList({QStringLiteral("start:n1.example"), QStringLiteral("start:n1.example")}));
    EXPECT_TRUE(fakes.backend->running);
    EXPECT_EQ(state()._connectionState, ConnectionState::connected);
}

class ModesTest : public ConnectionTest {
protected:
    // Runs a traffic switch to its end and gives its answer. The optional tells a refusal (false)
    // from a switch that never answered (empty), so comparing with false fails for an unfinished
    // one.
    std::optional<bool> change(bool tun) {
        std::optional<bool> answer;
        // The coroutine takes its values as parameters and captures nothing. Parameters are copied
        // into the coroutine's frame, whereas captures would live in the lambda object, which is
        // gone once this statement ends.
        const auto changing = started([](ModesTest *t, bool on, std::optional<bool> *out) -> QCoro::Task<void> {
            auto switching = t->context().modes.changeTrafficMode(on);
            *out = co_await switching;
        }(this, tun, &answer));
        settle();
        EXPECT_TRUE(changing->done);
        EXPECT_FALSE(changing->error);
        return answer;
    }
};

// The notice after a failed traffic switch: whether the old connection came back, what ran before
// and what the failure was.
TEST_F(ModesTest, AFailedTrafficSwitchSaysWhetherTheOldConnectionIsBack) {
    struct Case {
        const char *name;
        // `restored` is handed to the fake backend as `switchRollsBack`: whether the old
        // connection is running again after the failed switch.
        bool restored;
        std::exception_ptr error;
        const char *notice; // none: the error's own text
        ConnectionState after;
    };
    const auto advice = [](ConnectionAction action) { return std::make_exception_ptr(ConnectionAdvice(action)); };
    // The limited-proxy advice appears twice on purpose. With the old system proxy connection
    // back, the notice says so; with the connection lost, the advice itself is shown. A failure
    // that carries no advice falls back to the general text.
    const std::vector<Case> cases{
        {"restored, limited proxy from system proxy", true, advice(ConnectionAction::limitedProxy),
         "network_proxy_restored", ConnectionState::connected},
        {"restored, another advice", true, advice(ConnectionAction::closeTun), "network_action_closeTun",
         ConnectionState::connected},
        {"restored, another error", true, std::make_exception_ptr(StateException(QStringLiteral("x"))),
         "tun_switch_failed", ConnectionState::connected},
        {"not restored", false, advice(ConnectionAction::limitedProxy), "network_action_limitedProxy",
         ConnectionState::disconnected},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rebuild();
        connectTo(0);
        fakes.backend->switchRollsBack = c.restored;
        fakes.backend->failures[QStringLiteral("switch")].append(c.error);
        EXPECT_EQ(change(true), false);
        EXPECT_EQ(state()._connectionState, c.after);
        // The mode stays at system proxy in every case, even when the connection is lost: a failed
        // switch never shows the mode that was asked for.
        EXPECT_EQ(state()._trafficMode, ConnectionTrafficMode::systemProxy);
        EXPECT_EQ(notice(), shown(c.notice));
    }
}

// The busy states are set directly, without connecting, so any call that reached the backend would
// come from a change that should have been refused.
TEST_F(ModesTest, TrafficAndRouteChangesAreRefusedWhileBusy) {
    for (const auto busy : {ConnectionState::connecting, ConnectionState::disconnecting}) {
        state()._connectionState = busy;
        EXPECT_EQ(change(true), false);
        // setRouteMode() gives no answer to check, so its refusal shows only in the route mode
        // staying smart.
        await(context().modes.setRouteMode(RouteMode::global));
        EXPECT_EQ(state()._trafficMode, ConnectionTrafficMode::systemProxy);
        EXPECT_EQ(state()._routeMode, RouteMode::smart);
    }
    state()._connectionState = ConnectionState::disconnected;
    state()._installingUpdate = true;
    EXPECT_EQ(change(true), false);
    state()._installingUpdate = false;
    EXPECT_EQ(change(true), true); // disconnected: only stored
    EXPECT_EQ(fakes.store->records.value(QStringLiteral("traffic_mode_v1")), QStringLiteral("tun"));
    // Covers the whole test: neither the refused changes nor the accepted one, which is only
    // stored for the next connect, may touch the backend.
    EXPECT_TRUE(fakes.backend->calls.isEmpty());
}

// What the core runs decides what is shown, not what could be saved. Writes fail from here on, yet
// both switches succeed and the state follows them.
TEST_F(ModesTest, AWorkingSwitchShowsTheRunningModeEvenWhenItsWriteFails) {
    connectTo(0);
    fakes.store->failWrites = true;
    EXPECT_EQ(change(true), true);
    EXPECT_EQ(state()._trafficMode, ConnectionTrafficMode::tun);
    // The preparation has to follow the switch as well, because a recovery restarts from it; with
    // the old mode left in it, a restart would undo the switch.
    EXPECT_EQ(state()._activePreparation->trafficMode(), ConnectionTrafficMode::tun);
    EXPECT_EQ(state()._connectionState, ConnectionState::connected);
    EXPECT_EQ(events("connection_succeeded", 2).size(), 2U);
    const auto stages = events("connection_stage");
    // Searched from the end, so that the last entry for this stage, which holds its final status,
    // is the one checked.
    const auto saving = std::find_if(stages.rbegin(), stages.rend(), [](const json::Json &line) {
        return line["metadata"]["stage"] == "save_traffic_mode";
    });
    ASSERT_NE(saving, stages.rend());
    EXPECT_EQ((*saving)["metadata"]["status"], "failed");

    await(context().modes.setRouteMode(RouteMode::global));
    EXPECT_EQ(state()._routeMode, RouteMode::global);
    EXPECT_EQ(state()._activePreparation->routeMode(), RouteMode::global);
    EXPECT_EQ(notice(), shown("route_switched"));
}

// The counterpart to the failed write above: here the core refuses, so neither the state nor the
// store may take the new route mode, and `_routeSwitching` must be cleared or later drops would be
// ignored.
TEST_F(ModesTest, AFailedRouteSwitchStoresNothing) {
    connectTo(0);
    fakes.backend->failures[QStringLiteral("route")].append(std::make_exception_ptr(StateException(QStringLiteral("x"))));
    await(context().modes.setRouteMode(RouteMode::global));
    EXPECT_EQ(state()._routeMode, RouteMode::smart);
    EXPECT_FALSE(fakes.store->records.contains(QStringLiteral("route_mode_v1")));
    EXPECT_EQ(state()._connectionState, ConnectionState::connected);
    EXPECT_FALSE(state()._routeSwitching);
    EXPECT_EQ(notice(), shown("route_switch_failed"));
}

TEST_F(ModesTest, ALeaseThatCannotGuardTheSwitchFailsItAndKeepsTheConnection) {
    connectTo(0);
    ASSERT_TRUE(state()._lease);
    // The change is made on a copy that then replaces the shell's lease, so other holders of the
    // old lease object do not see it. Without an expiry the lease cannot guard the switch.
    auto broken = std::make_shared<control::ControlLease>(*state()._lease);
    broken->expiresAt.reset();
    state()._lease = broken;
    // Started rather than awaited, so that the test can see that the failure ends inside the
    // switch as a notice and does not come out as an exception.
    const auto switching = started(context().modes.setRouteMode(RouteMode::global));
    settle();
    ASSERT_TRUE(switching->done);
    EXPECT_FALSE(switching->error);
    EXPECT_FALSE(state()._routeSwitching);
    EXPECT_EQ(state()._connectionState, ConnectionState::connected);
    EXPECT_EQ(state()._routeMode, RouteMode::smart);
    EXPECT_EQ(notice(), shown("route_switch_failed"));
}

// With the preparation and the node list both gone there is no target to prepare for. The core is
// switched all the same, the missing target is logged, and the preparation stays empty.
TEST_F(ModesTest, ARouteSwitchWithoutAnActivePreparationStillSwitchesTheCore) {
    connectTo(0);
    state()._activePreparation.reset();
    state()._nodes.clear();
    await(context().modes.setRouteMode(RouteMode::global));
    EXPECT_EQ(fakes.backend->calls.back(), QStringLiteral("route:global"));
    EXPECT_FALSE(state()._activePreparation);
    EXPECT_EQ(events("route_mode_target_unavailable", 1).size(), 1U);
    EXPECT_EQ(state()._routeMode, RouteMode::global);
}

// A renewal that falls due during a switch must still leave a next one behind. If it were simply
// dropped, the lease would never be renewed again and the connection would outlive its grace.
TEST_F(ModesTest, ARenewalDueDuringAModeSwitchKeepsTheChainGoing) {
    for (const char *kind : {"switch", "route"}) {
        SCOPED_TRACE(kind);
        rebuild();
        connectTo(0);
        state()._controlPollTimer.reset(); // only the renewals ask the server here
        // Copied out now, because the renewals replace the lease; the chain is alive if it gets
        // past this moment.
        const Instant firstGrace = *state()._lease->graceEndsAt;
        fakes.backend->holds.insert(QString::fromLatin1(kind), {});
        // Wrapped in a QByteArray to compare the text: `==` between two plain character pointers
        // would compare addresses.
        const auto switching = QByteArray(kind) == "switch"
                                   ? started(context().modes.changeTrafficMode(true))
                                   : started(context().modes.setRouteMode(RouteMode::global));
        settle();
        fakes.clock.advance(seconds(301)); // the renewal falls due while the switch holds `connecting`
        settle();
        fakes.backend->holds.take(QString::fromLatin1(kind)).complete();
        settle();
        ASSERT_TRUE(switching->done);
        renewUntilPast(firstGrace);
        EXPECT_EQ(state()._connectionState, ConnectionState::connected);
    }
}

// The drop arrives while the switch owns the state and is passed over at that point, so the switch
// has to look at the core again when it ends and start it anew.
TEST_F(ModesTest, ACoreThatDiesAsARouteSwitchEndsIsRecovered) {
    connectTo(0);
    fakes.backend->holds.insert(QStringLiteral("route"), {});
    const auto switching = started(context().modes.setRouteMode(RouteMode::global));
    settle();
    fakes.backend->running = false; // its drop comes while the switch owns the state
    fakes.backend->statusChanges().send(ConnectionState::disconnected);
    settle();
    fakes.backend->holds.take(QStringLiteral("route")).complete();
    settle();
    ASSERT_TRUE(switching->done);
    EXPECT_EQ(fakes.backend->calls.back(), QStringLiteral("start:n1.example"));
    // The restart must use the route mode just chosen, which shows that the preparation was
    // updated before the recovery used it.
    EXPECT_EQ(fakes.backend->handed.back().routeMode(), RouteMode::global);
    EXPECT_TRUE(fakes.backend->running);
    EXPECT_EQ(state()._connectionState, ConnectionState::connected);
}

} // namespace
} // namespace tarvo::testing
