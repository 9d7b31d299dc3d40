// The shell over fakes: start-up, the hand-over of sessions, the lifecycle, the tray, what the
// screens receive and the values the views read.

#include "shell_test_fixture.hpp"

#include "app/services/diagnostics/fake_uploads.hpp"

#include "main/shell/node_cards.hpp"
#include "ui/app_text.hpp"

#include <QDir>


namespace tarvo::app {
namespace {

using connection::ConnectionState;
using testing::FakeUploads;
using testing::ShellTest;

// These tests run a real AppShell over fakes, from its start through changes of session to the
// values and actions its screens receive. A test first queues the directory's answer with
// replyNodes, then starts the shell or hands it a session, lets the pending work settle, and reads
// the result from the shell's state and from what the fakes recorded. The answer has to be queued
// before the step that asks for it. Where a diagnostics runtime is used, the shell goes first and
// the runtime is disposed before the fixture's fakes end. The probe score at the end is a plain
// function checked by a table.
class ShellStartTest : public ShellTest {};

// Starts the shell signed out with a diagnostics runtime on `folder`.
std::shared_ptr<platforms::DiagnosticsRuntime> startWithRuntime(ShellTest &test, const QTemporaryDir &folder,
                                                                AppShellServices services) {
    // The runtime works on the fixture's clock and random source, so the caller has to dispose it
    // before the fixture ends.
    auto runtime = platforms::DiagnosticsRuntime::fromDirectory(folder.path(), QStringLiteral("Test OS 10"),
                                                                test.fakes.clock, test.fakes.random);
    auto first = test.inputs(std::nullopt);
    first.runtime = runtime;
    // The signed-out start loads the public directory, so an empty answer has to be ready.
    test.replyNodes({});
    // Returns without settling, so that a caller can still look at the shell as it is before the
    // first frame.
    test.shell = std::make_unique<AppShell>(first, std::move(services));
    return runtime;
}

TEST_F(ShellStartTest, StartsInOrderAndLoadsThePublicDirectorySignedOut) {
    // Stored preferences that differ from the defaults, smart and russian, so the checks below can
    // tell a restored value from an untouched one.
    fakes.store->records.insert(QStringLiteral("route_mode_v1"), QStringLiteral("global"));
    fakes.store->records.insert(QStringLiteral("language_v1"), QStringLiteral("english"));
    replyNodes({"n1", "n2"});
    start();
    EXPECT_EQ(fakes.healthConfirmations, 1);
    EXPECT_EQ(fakes.engineLog->recoveries, 1);
    EXPECT_TRUE(state()._supportPollTimer);
    EXPECT_FALSE(state()._loading);
    EXPECT_TRUE(state()._startupComplete);
    EXPECT_EQ(state()._routeMode, RouteMode::global);
    // Exactly one entry: the root is never told the default language before the stored one. The
    // same holds for the tray.
    EXPECT_EQ(rootLanguages, QStringList{QStringLiteral("english")});
    EXPECT_EQ(fakes.tray->languages, QStringList{QStringLiteral("english")});
    EXPECT_EQ(fakes.tray->states.value(0), QStringLiteral("disconnected"));
    ASSERT_EQ(requests(), 1);
    EXPECT_EQ(lastPath(), QStringLiteral("/api/v1/vpn/catalog"));
    EXPECT_EQ(shell->nodeCount(), 2);
    // The loaded directory is also written to the store, not only shown.
    EXPECT_TRUE(fakes.store->records.value(QStringLiteral("control_public_directory_v1")).contains(u"n2"));
}

// The start's requests wait for the window's first frame; the start itself does not.
TEST_F(ShellStartTest, NetworkWorkOfTheStartWaitsForTheFirstFrame) {
    fakes.updateService = std::make_shared<testing::DrivenUpdateService>();
    replyNodes({"n1"});
    // Stands in for the window's frames: work handed to afterNextFrame stays here until the test
    // runs it.
    std::vector<std::function<void()>> nextFrame;
    auto services = fakes.services();
    services.afterNextFrame = [&nextFrame](std::function<void()> work) { nextFrame.push_back(std::move(work)); };
    shell = std::make_unique<AppShell>(inputs(std::nullopt), std::move(services));
    settle();
    // The start has finished although its network work is still waiting in the queue.
    EXPECT_TRUE(state()._startupComplete);
    EXPECT_TRUE(fakes.updateService->checks.empty());
    EXPECT_EQ(requests(), 0);

    while (!nextFrame.empty()) {
        // Work may queue more work while it runs. Taking the whole list out first keeps this
        // loop's list unchanged, and the outer loop goes on until nothing new was queued.
        for (const auto &work : std::exchange(nextFrame, {})) {
            work();
        }
        settle();
    }
    EXPECT_EQ(fakes.updateService->checks.size(), 1U);
    ASSERT_EQ(requests(), 1);
    EXPECT_EQ(lastPath(), QStringLiteral("/api/v1/vpn/catalog"));
    EXPECT_EQ(shell->nodeCount(), 1);
}

TEST_F(ShellStartTest, UnknownStoredNamesFallBackToTheDefaults) {
    for (const char *key : {"route_mode_v1", "traffic_mode_v1", "node_sort_v1", "language_v1"}) {
        // A value that none of the four settings knows, so each has to fall back by itself without
        // failing the start.
        fakes.store->records.insert(QString::fromLatin1(key), QStringLiteral("klingon"));
    }
    replyNodes({});
    start();
    EXPECT_EQ(state()._routeMode, RouteMode::smart);
    EXPECT_EQ(state()._trafficMode, connection::ConnectionTrafficMode::systemProxy);
    EXPECT_EQ(state()._nodeSort, node::NodeSort::original);
    EXPECT_EQ(state()._language, ui::AppLanguage::russian);
    EXPECT_EQ(rootLanguages, QStringList{QStringLiteral("russian")});
    EXPECT_EQ(fakes.tray->languages, QStringList{QStringLiteral("russian")});
    // The directory answered with an empty list, which counts as having no nodes.
    EXPECT_TRUE(state()._noNodesAvailable);
}

TEST_F(ShellStartTest, TheRunsLanguageWinsOverTheStoredOneAndIsNotStored) {
    fakes.store->records.insert(QStringLiteral("language_v1"), QStringLiteral("english"));
    replyNodes({});
    auto services = fakes.services();
    // The run's language comes in through the services, while the store holds a different one; a
    // shell that preferred the store would show english here.
    services.runLanguage = ui::AppLanguage::chinese;
    shell = std::make_unique<AppShell>(inputs(std::nullopt), std::move(services));
    settle();
    EXPECT_EQ(state()._language, ui::AppLanguage::chinese);
    EXPECT_EQ(rootLanguages, QStringList{QStringLiteral("chinese")});
    EXPECT_EQ(fakes.tray->languages, QStringList{QStringLiteral("chinese")});
    // The stored choice is untouched, so a later start without a run language gets english again.
    EXPECT_EQ(fakes.store->records.value(QStringLiteral("language_v1")), QStringLiteral("english"));
}

TEST_F(ShellStartTest, AFailedRecoveryAndARollbackAreRecordedAndShownAfterTheFirstFrame) {
    fakes.rolledBack = true;
    auto services = fakes.services();
    auto make = services.createEngine;
    // Wraps the usual factory so that the backend fails its recovery only from the moment the
    // engine exists.
    services.createEngine = [this, make] {
        auto engine = make();
        fakes.backend->failRecovery = true;
        return engine;
    };
    QTemporaryDir folder;
    const auto runtime = startWithRuntime(*this, folder, services);
    EXPECT_FALSE(fakes.notices.shown()); // not before the first frame
    settle();
    ASSERT_TRUE(fakes.notices.shown());
    // Of the two notices the failed recovery comes first; the rollback waits behind it, hence the
    // single queued one below.
    EXPECT_EQ(fakes.notices.text(), ui::AppText::value(ui::AppLanguage::russian, u"proxy_recovery_failed"));
    EXPECT_EQ(fakes.notices.tone(), QStringLiteral("danger"));
    EXPECT_EQ(fakes.notices.queued(), 1U); // the rollback's notice follows
    EXPECT_TRUE(state()._startupComplete);
    // The log is flushed before its tail is read, so that entries still waiting to be written are
    // not missed.
    await(runtime->log().flush());
    const QString log = await(runtime->log().tail()).join(u'\n');
    EXPECT_TRUE(log.contains(u"proxy_recovery_failed")) << log.toStdString();
    EXPECT_TRUE(log.contains(u"update_rolled_back")) << log.toStdString();
    // Both incidents are queued for upload before the runtime goes.
    EXPECT_TRUE(spinUntil([&] { return QDir(folder.filePath(QStringLiteral("queue"))).entryList(QDir::Files).size() >= 2; }));
    // The shell lets go of the runtime before it is disposed, and the last settle lets unfinished
    // tasks end while the folder still exists.
    shell.reset();
    runtime->dispose();
    settle();
}

TEST_F(ShellStartTest, TheSupportPagesFlushEndsWhenTheUploadsHaveEnded) {
    QTemporaryDir folder;
    const auto runtime = startWithRuntime(*this, folder, fakes.services());
    settle();
    auto uploads = std::make_shared<FakeUploads>();
    async::Promise<void> release;
    // Every upload waits on this promise, so the test decides when one ends.
    uploads->hold = release.future();
    runtime->startUploads(81, QStringLiteral("1.6.0"), uploads);
    // Gives the uploader something to send; without it no upload would be under way for the flush
    // to wait on.
    await(runtime->recordAppIncident(81, QStringLiteral("1.6.0"), diagnostics::DiagnosticError(QStringLiteral("it broke")),
                                     QStringLiteral("update_failed"), {}));
    context().support.pushSupport(QStringLiteral("attempt-7"));
    const auto *chat = pages().topInputs<SupportChatPageInputs>(QStringLiteral("support"));
    ASSERT_TRUE(chat);
    // The upload has to have begun before the flush is asked for, or the check below could pass
    // without any upload being held.
    ASSERT_TRUE(spinUntil([&] { return !uploads->calls.empty(); }));
    // Started but not awaited: awaiting it here would hang, since the upload is released only
    // further down.
    const auto flushed = testing::started(chat->flushDiagnostics());
    settle();
    EXPECT_FALSE(flushed->done) << "the upload is still held";
    release.complete();
    EXPECT_TRUE(spinUntil([&] { return flushed->done; }));
    EXPECT_FALSE(flushed->error);
    shell.reset();
    runtime->dispose();
    settle();
}

TEST_F(ShellStartTest, AFailedPreferenceReadKeepsTheDefaultsAndNeverSyncsTheDirectory) {
    // One failing read among several is enough; the other preferences stay readable.
    fakes.store->failingReads = {QStringLiteral("node_sort_v1")};
    fakes.store->records.insert(QStringLiteral("route_mode_v1"), QStringLiteral("global"));
    // No answer is queued, because this start must not ask for the directory.
    start();
    EXPECT_FALSE(state()._loading);
    EXPECT_FALSE(state()._startupComplete);
    // The route mode was stored as global and could be read, yet the default stays: one failed
    // read keeps the values that did load from being applied.
    EXPECT_EQ(state()._routeMode, RouteMode::smart);
    ASSERT_TRUE(state()._startup);
    // The error is kept in the start's own result instead of ending the shell.
    EXPECT_TRUE(state()._startup->hasError());
    fakes.lifecycle.setResumed(true); // signed out with no cards: still no directory load
    handOver(std::nullopt);
    settle();
    EXPECT_EQ(requests(), 0);
    // Signed in, a resume still starts the poll.
    replyNodes({"n1"});
    handOver(session());
    // Goes to the background first, so that the next call is a real return to the foreground.
    fakes.lifecycle.setResumed(false);
    fakes.lifecycle.setResumed(true);
    settle();
    ASSERT_EQ(requests(), 1);
    EXPECT_EQ(lastPath(), QStringLiteral("/api/v1/vpn/nodes"));
}

// Signed out, a resume loads the public catalog only when the start is complete and no cards are
// shown. Signed in, it asks for the nodes in either case, and also for the inbox and support.
TEST_F(ShellStartTest, ResumeActsOnlyWhenResumedAndAsTheSessionAsks) {
    struct Case {
        const char *name;
        bool startupComplete;
        bool signedIn;
        bool hasCards;
        const char *expectedPath; // none: no exchange
    };
    const Case cases[] = {
        {"signed out, empty, started", true, false, false, "/api/v1/vpn/catalog"},
        {"signed out, cards shown", true, false, true, nullptr},
        {"signed out, still starting", false, false, false, nullptr},
        {"signed in", true, true, true, "/api/v1/vpn/nodes"},
        {"signed in, still starting", false, true, false, "/api/v1/vpn/nodes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Answers the load made by the start itself; the resume gets its own answer below, and
        // only in cases that expect a request.
        replyNodes({});
        start(c.signedIn ? std::optional(session()) : std::nullopt);
        const int before = requests();
        // Set by hand after a full start, so "still starting" needs no start that is really held
        // up.
        state()._startupComplete = c.startupComplete;
        if (c.hasCards) {
            // The start's answer was empty, so cards exist only where the case adds one.
            state()._nodes = {directoryCard({QStringLiteral("n1"), QStringLiteral("One"), QStringLiteral("vless"), std::nullopt})};
        }
        if (c.expectedPath != nullptr) {
            replyNodes({});
        }
        const int inboxBefore = inboxRequests();
        const int supportBefore = supportRequests();
        fakes.lifecycle.setResumed(false); // ignored
        fakes.lifecycle.setResumed(true);
        settle();
        // The difference is exact: one request where a path is expected and none otherwise, so a
        // doubled load fails too.
        ASSERT_EQ(requests(), before + (c.expectedPath != nullptr ? 1 : 0));
        if (c.expectedPath != nullptr) {
            EXPECT_EQ(lastPath(), QString::fromLatin1(c.expectedPath));
        }
        EXPECT_TRUE(state()._supportPollTimer);
        EXPECT_EQ(inboxRequests() > inboxBefore, c.signedIn);
        EXPECT_EQ(supportRequests() > supportBefore, c.signedIn);
        shell.reset();
        // The fakes outlive the shell, so the next case has to begin in the background again.
        fakes.lifecycle.setResumed(false);
    }
}

// Each test starts a shell and then gives the running shell new inputs, as happens when the
// session changes.
class ShellHandOverTest : public ShellTest {};

// A new device token or another user drops cards, lease, inbox and connection. Support follows the
// user and the access token instead, so a new access token resets only support and a new device
// token resets everything but support.
TEST_F(ShellHandOverTest, EachKindOfNewSessionResetsWhatBelongsToTheOldOne) {
    struct Case {
        const char *name;
        // A plain function pointer suffices because the lambdas below capture nothing; the test is
        // passed in so they can reach session().
        std::optional<control::ControlSession> (*next)(ShellTest &);
        bool newGeneration;  // directory state reset and synced again
        bool cardsCleared;   // cards, lease and inbox of the old session dropped
        bool connectionStopped;
        bool supportReset;
    };
    const auto same = [](ShellTest &t) { return std::optional(t.session()); };
    const auto newAccess = [](ShellTest &t) { return std::optional(t.session("u1", "a2", "d1")); };
    const auto newDevice = [](ShellTest &t) { return std::optional(t.session("u1", "a1", "d2")); };
    const auto otherUser = [](ShellTest &t) { return std::optional(t.session("u2", "a1", "d1")); };
    const auto none = [](ShellTest &) { return std::optional<control::ControlSession>(); };
    const Case cases[] = {
        {"same", same, false, false, false, false},
        {"new access token", newAccess, false, false, false, true},
        {"new device token", newDevice, true, true, true, false},
        {"another user", otherUser, true, true, true, true},
        {"signed out", none, true, true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        replyNodes({"n1", "n2"});
        start(session());
        showConnected(QStringLiteral("n2"));
        // Values of the old session are planted so that a reset shows; left empty, they would look
        // the same whether or not the shell cleared them.
        state()._lease = std::make_shared<const control::ControlLease>();
        state()._controlDenialReason = QStringLiteral("account_unpaid");
        state()._notificationInbox.unreadCount = 3;
        const int generation = state()._sessionGeneration;
        const int supportGeneration = state()._supportGeneration;
        const auto stopsBefore = fakes.engineLog->stops;
        const auto next = c.next(*this);
        if (c.newGeneration) {
            // Only a new generation loads the directory again. The answers differ, n3 signed in
            // and n4 signed out, so the card shown later proves that it came from this load.
            next ? replyNodes({"n3"}) : replyNodes({"n4"});
        }
        handOver(next);
        EXPECT_EQ(state()._sessionGeneration > generation, c.newGeneration);
        EXPECT_EQ(!state()._controlDenialReason, c.newGeneration);
        EXPECT_EQ(!state()._lease, c.cardsCleared);
        EXPECT_EQ(state()._notificationInbox.unreadCount == 0, c.cardsCleared);
        EXPECT_EQ(fakes.engineLog->stops > stopsBefore, c.connectionStopped);
        // A hand-over that keeps the generation must leave the connection running, not just skip
        // the stop call.
        EXPECT_EQ(state()._connectionState == ConnectionState::connected, !c.connectionStopped);
        EXPECT_EQ(state()._supportGeneration > supportGeneration, c.supportReset);
        if (c.newGeneration) {
            // The list shrinks from two cards to one, so neither old card may remain.
            ASSERT_EQ(shell->nodeCount(), 1); // the new session's directory
            EXPECT_EQ(state()._nodes[0].controlNodeId, next ? QStringLiteral("n3") : QStringLiteral("n4"));
        } else {
            EXPECT_EQ(shell->nodeCount(), 2);
        }
        shell.reset();
    }
}

TEST_F(ShellHandOverTest, ASignOutRunByTheShellIsNotStoppedASecondTime) {
    replyNodes({"n1"});
    start(session());
    showConnected(QStringLiteral("n1"));
    // Holds the engine's stop open, which leaves the sign-out halfway through when the new inputs
    // arrive.
    fakes.backend->heldStop.emplace();
    auto signingOut = testing::started(context().control.logoutManagedAccount());
    EXPECT_EQ(fakes.engineLog->stops, 1);
    replyNodes({});
    handOver(std::nullopt); // the gate drops the session while the sign-out waits for the stop
    // Still one: the hand-over would normally stop a connection of the dropped session, but the
    // sign-out has already asked for it.
    EXPECT_EQ(fakes.engineLog->stops, 1);
    // The hand-over clears the flag at once, while the sign-out's task is still waiting.
    EXPECT_FALSE(state()._loggingOut);
    fakes.backend->heldStop->complete();
    // Later stops are not held any more.
    fakes.backend->heldStop.reset();
    settle();
    EXPECT_TRUE(signingOut->done);
    EXPECT_EQ(logouts, 1);
}

// The second argument says whether the gate is idle. Signed-out hand-overs are used throughout, so
// only that value changes.
TEST_F(ShellHandOverTest, TheUpdateCheckRunsWhenTheGateTurnsIdle) {
    fakes.updateService = std::make_shared<testing::DrivenUpdateService>();
    replyNodes({});
    start(std::nullopt, false);
    EXPECT_TRUE(fakes.updateService->checks.empty());
    // A hand-over that leaves the gate busy must not start the check either.
    handOver(std::nullopt, false);
    EXPECT_TRUE(fakes.updateService->checks.empty());
    handOver(std::nullopt, true);
    EXPECT_EQ(fakes.updateService->checks.size(), 1U);
    // Idle after idle is no change, so the count stays at one.
    handOver(std::nullopt, true);
    EXPECT_EQ(fakes.updateService->checks.size(), 1U);
}

TEST_F(ShellHandOverTest, TheReporterIsMadeAgainOnlyForANewDeviceTokenClientOrRuntime) {
    QTemporaryDir folder;
    const auto runtime = startWithRuntime(*this, folder, fakes.services());
    settle();
    // A runtime alone is not enough; signed out there is no reporter.
    EXPECT_FALSE(context().diagnosticsReporter);
    // Hands over a session with the same runtime each time, so that between two calls only the
    // session differs, and returns the reporter in use afterwards.
    const auto with = [&](control::ControlSession shown) {
        auto next = inputs(std::move(shown));
        next.runtime = runtime;
        replyNodes({});
        shell->setInputs(std::move(next));
        settle();
        return context().diagnosticsReporter;
    };
    const auto signedIn = with(session());
    ASSERT_TRUE(signedIn);
    // Compares the objects themselves: a new access token keeps the very same reporter, while the
    // new device token below brings another.
    EXPECT_EQ(with(session("u1", "a2", "d1")), signedIn);
    EXPECT_NE(with(session("u1", "a2", "d2")), signedIn);
    shell.reset();
    runtime->dispose(); // before the fake clock it runs on goes
    settle();
}

// Covers what the shell gives its screens and tray, and what comes back through their actions.
class ShellViewTest : public ShellTest {};

TEST_F(ShellViewTest, SectionsCarryTheShellsValuesAndActionsSignedInAndOut) {
    replyNodes({"n1", "n2"});
    start();
    auto home = shell->homePageInputs();
    EXPECT_FALSE(home.signedIn);
    // An empty function means that the action is not offered.
    EXPECT_FALSE(home.onOpenNotification);
    EXPECT_TRUE(home.onOpenSupport); // a control base URL exists
    ASSERT_TRUE(home.selectedNode);
    EXPECT_EQ(home.selectedNode->controlNodeId, QStringLiteral("n1"));
    EXPECT_EQ(home.languageName, QStringLiteral("russian"));
    // Signed out: the simple view, naming the selected card by its ordinary name.
    EXPECT_TRUE(home.simpleView);
    // The number appears because both cards are in one country: the first is 1 and the second 2.
    // With a single card, further down, the name has no number.
    EXPECT_EQ(home.simpleNodeName, std::optional(QStringLiteral("Германия 1")));
    state()._selectedIndex = 1;
    EXPECT_EQ(shell->homePageInputs().simpleNodeName, std::optional(QStringLiteral("Германия 2")));
    auto settings = shell->settingsPageInputs();
    EXPECT_FALSE(settings.onLogout);
    EXPECT_FALSE(settings.session);
    ASSERT_TRUE(settings.onSignIn);
    // Calls the action the way the settings screen would; the request has to reach the gate.
    settings.onSignIn();
    EXPECT_EQ(authRequests, QStringList{QStringLiteral("0:")});
    EXPECT_FALSE(shell->compactLayoutInputs().onOpenNotifications);

    replyNodes({"n1"});
    handOver(session());
    control::ControlNotification banner;
    banner.id = QStringLiteral("m1");
    banner.showBanner = true;
    state()._notificationInbox.messages.push_back(banner);
    state()._notificationInbox.unreadCount = 4;
    // The inputs are a copy of the values at the time of the call, so they have to be fetched
    // again after the state changes.
    home = shell->homePageInputs();
    EXPECT_TRUE(home.signedIn);
    ASSERT_TRUE(home.bannerNotification);
    EXPECT_EQ(home.bannerNotification->id, QStringLiteral("m1"));
    EXPECT_TRUE(shell->settingsPageInputs().onLogout);
    EXPECT_EQ(shell->settingsPageInputs().user->id, QStringLiteral("u1"));
    const auto frame = shell->compactLayoutInputs();
    EXPECT_EQ(frame.notificationUnreadCount, 4);
    ASSERT_TRUE(frame.onOpenNotifications);
    // The frame's action writes straight into the shell's state.
    frame.onSectionChanged(AppSection::settings);
    EXPECT_EQ(state()._section, AppSection::settings);
    EXPECT_EQ(shell->userName(), QStringLiteral("user-u1"));
    // An ordinary member keeps the simple view; a special one sees the full card without a name.
    EXPECT_TRUE(home.simpleView);
    EXPECT_EQ(home.simpleNodeName, std::optional(QStringLiteral("Германия")));
    replyNodes({"n1"});
    handOver(session(QStringLiteral("u1"), QStringLiteral("a1"), QStringLiteral("d1"), /*special=*/true));
    home = shell->homePageInputs();
    EXPECT_FALSE(home.simpleView);
    EXPECT_FALSE(home.simpleNodeName);
    // Cards are cleared and the next answer is empty, so the ordinary member who follows has
    // nothing to name.
    state()._nodes.clear();
    replyNodes({});
    handOver(session());
    home = shell->homePageInputs();
    EXPECT_TRUE(home.simpleView); // no card: nothing to name
    EXPECT_FALSE(home.simpleNodeName);
}

TEST_F(ShellViewTest, ViewsAndScreensHandingHostileValuesChangeNothing) {
    replyNodes({"n1", "n2"});
    start();
    int changes = 0;
    QObject::connect(shell.get(), &AppShell::changed, [&changes] { ++changes; });
    // With two cards only 0 and 1 are valid. -1 and 2 lie just outside, and the extremes would
    // show any arithmetic done before the range check.
    for (const int index : {-1, 2, 1'000'000, INT_MIN, INT_MAX}) {
        shell->chooseNode(index);
    }
    EXPECT_EQ(shell->selectedIndex(), 0);
    // A rejected index must not even announce a change, or every view would read its values again
    // for nothing.
    EXPECT_EQ(changes, 0);
    // Fetched while the shell lives, to be used after its end below.
    const auto home = shell->homePageInputs();
    state()._selectedIndex = 7; // outside the list: the first card is shown
    EXPECT_EQ(shell->selectedNodeName(), QStringLiteral("Node n1"));
    EXPECT_EQ(shell->selectedIndex(), 0);
    state()._nodes.clear();
    EXPECT_EQ(shell->selectedNodeName(), QString());
    // An empty list has no first card to fall back to, so the index is -1 and the name empty.
    EXPECT_EQ(shell->selectedIndex(), -1);
    state()._notificationInbox.unreadCount = std::int64_t{1} << 40;
    // 2^40 is about 1.1 trillion and does not fit an int, so it is held at INT_MAX, 2,147,483,647;
    // a plain conversion would yield 0 and hide the badge.
    EXPECT_EQ(shell->notificationUnreadCount(), INT_MAX);
    // Actions kept by a screen after the shell's end do nothing.
    const auto settings = shell->settingsPageInputs();
    // The screens may keep their actions longer than the shell exists, so each call below has to
    // find the shell gone and return.
    shell.reset();
    home.onToggleConnection();
    home.onOpenNodeList();
    settings.onCancelUpdate();
    (void)await(settings.onLanguageChanged(ui::AppLanguage::english));
}

TEST_F(ShellViewTest, TheTrayShowsTheStateAndExitWaitsForTheStop) {
    replyNodes({});
    start();
    fakes.tray->failNotices = true; // a host without a tray never fails the shell
    await(context().lifecycle.setLanguage(ui::AppLanguage::chinese));
    EXPECT_EQ(state()._language, ui::AppLanguage::chinese);
    EXPECT_EQ(fakes.tray->languages.back(), QStringLiteral("chinese"));
    EXPECT_EQ(fakes.store->records.value(QStringLiteral("language_v1")), QStringLiteral("chinese"));

    showConnected(QStringLiteral("n1"));
    // With the stop held, the exit can be seen waiting for it.
    fakes.backend->heldStop.emplace();
    auto exit = testing::started(fakes.tray->handler(platforms::TrayAction::requestExit));
    settle();
    EXPECT_FALSE(exit->done);
    // The window opens before the stop ends, so the disconnect that follows counts as expected and
    // not as a lost connection.
    EXPECT_TRUE(state()._expectedDisconnectUntil);
    fakes.backend->heldStop->complete();
    settle();
    EXPECT_TRUE(exit->done);
    EXPECT_FALSE(exit->error);

    auto toggle = testing::started(fakes.tray->handler(platforms::TrayAction::requestToggleConnection));
    settle();
    EXPECT_TRUE(toggle->done);
    EXPECT_EQ(authRequests, QStringList{QStringLiteral("1:")}); // signed out: the toggle asks for sign-in
}

TEST_F(ShellViewTest, AFailedLanguageWriteLeavesTheLanguage) {
    replyNodes({});
    start();
    fakes.store->failWrites = true;
    // The error reaches the caller, and the state keeps russian: the language changes only when
    // the write has succeeded.
    EXPECT_THROW(await(context().lifecycle.setLanguage(ui::AppLanguage::english)), StateException);
    EXPECT_EQ(state()._language, ui::AppLanguage::russian);
}

// The end is exclusive: after 0 and 14 seconds the disconnect is still expected, after exactly 15
// it is not.
TEST_F(ShellViewTest, TheExpectedDisconnectWindowLastsFifteenSecondsAndIsTakenOnce) {
    replyNodes({});
    start();
    auto &stops = context().stops;
    for (const auto &[after, expected] : {std::pair{std::chrono::seconds(0), true}, std::pair{std::chrono::seconds(14), true},
                                          std::pair{std::chrono::seconds(15), false}}) {
        const int generation = state()._connectionGeneration;
        // Set in every round so that the call below has something to clear.
        state()._recoveringConnection = true;
        stops.expectDisconnect();
        // Announcing the disconnect also raises the connection generation by one and ends a
        // recovery under way.
        EXPECT_EQ(state()._connectionGeneration, generation + 1);
        EXPECT_FALSE(state()._recoveringConnection);
        // Moves the fake clock, so the test does not wait in real time.
        fakes.clock.advance(after);
        EXPECT_EQ(stops.takeExpectedDisconnect(), expected);
        // Taking it uses it up: the second call is false even at 0 seconds, when the window is
        // still open.
        EXPECT_FALSE(stops.takeExpectedDisconnect());
    }
}

probe::NodeProbeResult probeResult(bool available, std::optional<int> latency, int successes, int attempts,
                                   std::optional<int> jitter) {
    // The last field stays empty, since no case depends on it.
    return {available, latency, successes, attempts, jitter, std::nullopt};
}

// The rows fit 100 minus a quarter of the latency, held between 1 and 99 for a node that answered.
// 40 ms gives 90, 396 ms gives 1, and 0 ms gives 99 instead of 100. With 200 ms, 50 is left, and a
// jitter of 40 takes off 8 more, giving 42.
TEST(ProbeScoreTest, FollowsLatencyMissedSamplesAndJitter) {
    struct Case {
        probe::NodeProbeResult result;
        int score;
    };
    // Each missed sample costs 18 and at most three count: one success in nine tries at 40 ms
    // gives 90 - 54 = 36. More successes than tries count as none missed. An unavailable node or
    // one without a success scores 0, while a missing latency scores 1. The INT_MAX row has to end
    // at 1 without overflowing.
    const Case cases[] = {
        {probeResult(true, 40, 2, 2, std::nullopt), 90},
        {probeResult(true, 200, 2, 2, 40), 42},
        {probeResult(true, 396, 1, 1, std::nullopt), 1},
        {probeResult(true, 0, 1, 1, std::nullopt), 99},
        {probeResult(true, std::nullopt, 1, 1, std::nullopt), 1},
        {probeResult(true, 40, 1, 9, std::nullopt), 36}, // at most 3 missed
        {probeResult(true, 40, 3, 1, std::nullopt), 90}, // none missed
        {probeResult(false, 40, 2, 2, std::nullopt), 0},
        {probeResult(true, 40, 0, 2, std::nullopt), 0},
        {probeResult(true, INT_MAX, 1, 1, INT_MAX), 1},
    };
    for (const Case &c : cases) {
        // The cases have no names, so a failure prints the latency, with -1 for a missing one.
        EXPECT_EQ(probeScore(c.result), c.score) << c.result.latencyMs.value_or(-1);
    }
}

} // namespace
} // namespace tarvo::app
