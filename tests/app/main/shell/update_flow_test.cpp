// The in-app update over fakes: the check's cache and join, the prompt, and the download and
// installation with its stop, its clean-up and the old connection's return after a failed hand-over.

#include "connection_test_fixture.hpp"

#include "base/errors/app_exception.hpp"
#include "base/errors/update_exceptions.hpp"
#include "main/shell/update_flow.hpp"

namespace tarvo::testing {
namespace {

using connection::ConnectionState;
using std::chrono::minutes;
using std::chrono::seconds;
using update::ClientUpdateCheckResult;

// The default offer is optional, 1,500 bytes large and ready to install. Without an artifact there
// is still an available update, but nothing to download, and the prompt must not appear.
ClientUpdateCheckResult offer(bool mandatory = false, std::int64_t size = 1'500, bool withArtifact = true) {
    ClientUpdateCheckResult result;
    result.updateAvailable = true;
    result.version = QStringLiteral("1.7.0");
    result.mandatory = mandatory;
    // Only the English notes are filled in, which is why SetUp() sets the shell's language to
    // English before any text is compared.
    result.notesEn = QStringLiteral("Faster start.");
    if (withArtifact) {
        update::ClientUpdateArtifact artifact;
        artifact.fileName = QStringLiteral("tarvo-1.7.0.zip");
        artifact.size = size;
        result.artifact = artifact;
    }
    return result;
}

// Holds the step that waits on `slot`; gives what lets it go on.
std::function<void()> holding(std::optional<async::Promise<void>> &slot) {
    // A copy of the promise placed in the slot; both share one state, so completing the copy wakes
    // whoever waits on the slot. The returned function holds its own copy and therefore works
    // after the shell has gone.
    const auto held = slot.emplace();
    return [held] { held.complete(); };
}

// Keeps the result of a check that started() would only report as done or failed. `answer` must
// outlive the coroutine, which writes to it after the check ends.
QCoro::Task<void> keepAnswer(QCoro::Task<std::optional<ClientUpdateCheckResult>> checking,
                             std::optional<ClientUpdateCheckResult> *answer) {
    *answer = co_await checking;
}

// An installation runs through download, the disconnect question if a core runs, staging, stopping
// the core and the hand-over to the installer. The tests move it along by completing or failing
// the promises of the fakes. After a failed stop or hand-over that cost the connection, the flow
// tries to bring it back with a new lease.
class UpdateTest : public ConnectionTest {
public:
    // The new fakes must be in place before the base SetUp(), because the shell built there starts
    // its automatic check at once. Some tests call this again for each case to get a new shell
    // with empty fakes.
    void SetUp() override {
        fakes.updateService = std::make_shared<DrivenUpdateService>();
        fakes.installer = std::make_shared<RecordingUpdateInstaller>();
        ConnectionTest::SetUp();
        // The start-up's automatic check: nothing new.
        ASSERT_EQ(updates().checks.size(), 1U);
        // Left open, this check would be joined by the checks the tests make, and they would never
        // see a request of their own.
        updates().checks.front().complete(ClientUpdateCheckResult{});
        settle();
        updates().checks.clear();
        // The start-up check has left its marks; without these resets a test would begin with a
        // fresh cached answer, or with the one prompt per shell perhaps already used.
        state()._updatePromptScheduled = false;
        state()._updateCheckedAt.reset();
        state()._language = ui::AppLanguage::english;
    }
    [[nodiscard]] DrivenUpdateService &updates() const { return *fakes.updateService; }
    [[nodiscard]] ScriptedUpdateViews &views() const { return *fakes.updateViews; }
    [[nodiscard]] int incidents() { return static_cast<int>(events("app_incident").size()); }
    // Holds after success, failure and cancel alike. Each overlay shown must have been hidden
    // again, the installer's files discarded, and the four state fields cleared, or the next
    // installation would be taken for a second one.
    void expectCleanedUp() {
        EXPECT_EQ(views().overlaysHidden, views().overlaysShown);
        EXPECT_TRUE(fakes.installer->calls.contains(QStringLiteral("discard")));
        EXPECT_FALSE(state()._updateProgress);
        EXPECT_FALSE(state()._installingUpdate);
        EXPECT_FALSE(state()._updateCancellation);
        EXPECT_FALSE(state()._updateOverlayRoute);
    }
};

TEST_F(UpdateTest, EachFailureEndsWithItsIncidentRestartAndNoticeAndAlwaysCleansUp) {
    // Made by a function so that each case gets an exception object of its own.
    const auto networkFailure = [] { return std::make_exception_ptr(ClientUpdateException(QStringLiteral("network"), QStringLiteral("down"))); };
    const auto installFailure = [] { return std::make_exception_ptr(UpdateInstallException(QStringLiteral("helper failed"))); };
    struct Case {
        const char *name;
        bool connected;
        // Runs after the connect, so that a failing stop or a scripted lease reply is met by the
        // installation and not by connectTo().
        std::function<void(UpdateTest &)> arrange;
        bool downloadFails;
        bool incident;
        bool restart;
        bool notice;
        ConnectionState after;
    };
    // Whether the connection was lost decides the outcome. Failures before the stop, or with the
    // core still up, log an incident and leave the connection alone. Once the core is gone, the
    // old connection is restarted instead and no incident is logged. A declined question is the
    // user's choice and leaves neither incident nor notice.
    const Case cases[] = {
        {"download, idle", false, {}, true, true, false, true, ConnectionState::disconnected},
        {"download, connected", true, {}, true, true, false, true, ConnectionState::connected},
        {"declined, connected", true, [](UpdateTest &t) { t.views().confirmAnswer = false; }, false, false, false, false,
         ConnectionState::connected},
        {"staging, idle", false, [&](UpdateTest &t) { t.fakes.installer->prepareFailure = installFailure(); }, false, true,
         false, true, ConnectionState::disconnected},
        {"staging, connected", true, [&](UpdateTest &t) { t.fakes.installer->prepareFailure = installFailure(); }, false,
         true, false, true, ConnectionState::connected},
        {"a core still running", true, [](UpdateTest &t) { t.fakes.backend->nextStop = StopOutcome::failsWithCoreLeft; },
         false, true, false, true, ConnectionState::connected},
        {"a failed stop without a core", true,
         [&](UpdateTest &t) {
             // The core is gone although the stop failed, so the old connection must be started
             // again, and that needs a lease reply ready in the script.
             t.fakes.backend->nextStop = StopOutcome::failsWithCoreGone;
             t.replyLease({"n1", "n2", "n3"}, minutes(10), minutes(15), "l2");
         },
         false, false, true, true, ConnectionState::connected},
        {"hand-over, idle", false, [&](UpdateTest &t) { t.fakes.installer->installFailure = installFailure(); }, false, true,
         false, true, ConnectionState::disconnected},
        {"hand-over, connected", true,
         [&](UpdateTest &t) {
             t.fakes.installer->installFailure = installFailure();
             t.replyLease({"n1", "n2", "n3"}, minutes(10), minutes(15), "l2");
         },
         false, false, true, true, ConnectionState::connected},
        {"hand-over, connected, the new lease refused", true,
         [&](UpdateTest &t) {
             // The restart is tried, but the server refuses the new lease: no start reaches the
             // backend, and the shell ends disconnected with a single notice.
             t.fakes.installer->installFailure = installFailure();
             t.replyRefusal("account_unpaid");
         },
         false, false, false, true, ConnectionState::disconnected},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        *fakes.updateViews = ScriptedUpdateViews{};
        // Called by hand because the test framework runs it only once per test. It does not
        // replace the scripted views, hence their reset just before.
        SetUp(); // a new shell with new update fakes
        if (c.connected) {
            connectTo(0);
        }
        if (c.arrange) {
            c.arrange(*this);
        }
        const int incidentsBefore = incidents();
        // Both counts are compared as differences: the connect above has already added a start,
        // and earlier cases may have left incidents in the log.
        const int startsBefore = static_cast<int>(fakes.backend->calls.filter(QStringLiteral("start:")).size());
        fakes.notices.closePressed(); // a notice still on show from the case before goes
        static_cast<void>(notice());
        notices.clear();
        // Goes through the prompt, whose fake answers with install unless told otherwise, so the
        // download is already waiting after settle().
        context().updates.showUpdatePrompt(offer());
        settle();
        ASSERT_EQ(views().prompts.size(), 1U);
        ASSERT_EQ(updates().downloads.size(), 1U);
        EXPECT_TRUE(state()._installingUpdate);
        EXPECT_EQ(views().overlaysShown, 1);
        auto &download = *updates().downloads.back();
        // 750 of 1,500 bytes is half, so the overlay has to show 50%. The download stays open
        // until its outcome is set below.
        download.onProgress({750, 1'500});
        ASSERT_NE(views().overlay, nullptr);
        EXPECT_EQ(views().overlay->progressText(), QStringLiteral("50%"));
        if (c.downloadFails) {
            download.outcome.fail(networkFailure());
        } else {
            download.outcome.complete(QStringLiteral("/tmp/tarvo-1.7.0.zip"));
        }
        settle();
        drain();
        EXPECT_EQ(incidents() - incidentsBefore, c.incident ? 1 : 0);
        const int starts = static_cast<int>(fakes.backend->calls.filter(QStringLiteral("start:")).size());
        EXPECT_EQ(starts - startsBefore, c.restart ? 1 : 0) << fakes.backend->calls.join(u' ').toStdString();
        static_cast<void>(notice()); // a notice still on show from the case before gives way
        EXPECT_EQ(noticeCount(), c.notice ? 1 : 0) << notices.join(u'|').toStdString();
        // The question comes after the download and only when there is a connection to end, so a
        // failed download or an idle shell must not ask it.
        EXPECT_EQ(views().confirmations.size(), c.connected && !c.downloadFails ? 1 : 0);
        EXPECT_EQ(state()._connectionState, c.after);
        if (c.after == ConnectionState::disconnected) {
            EXPECT_FALSE(state()._leaseRenewTimer && state()._leaseRenewTimer->isActive()); // no renewal of a stopped connection
        }
        expectCleanedUp();
    }
}

// Calls the installation directly rather than through the prompt, so its error reaches the caller.
// The restart must rest wholly on the new lease l2: in the shell's state, in the guard given to
// the core and in the renewals.
TEST_F(UpdateTest, TheRestartAfterAFailedHandOverLeasesAnewCarriesTheCurrentGuardAndRenews) {
    connectTo(0);
    fakes.installer->installFailure = std::make_exception_ptr(UpdateInstallException(QStringLiteral("helper failed")));
    // The reply is queued before the installation begins, because the restart asks for it without
    // a further step of the test.
    replyLease({"n1", "n2", "n3"}, minutes(10), minutes(15), "l2");
    auto installing = started(context().updates.downloadAndInstallUpdate(offer()));
    settle();
    updates().downloads.back()->outcome.complete(QStringLiteral("/tmp/p.zip"));
    settle();
    ASSERT_TRUE(installing->done);
    EXPECT_TRUE(installing->error); // the hand-over's failure is passed on
    EXPECT_EQ(fakes.backend->calls.filter(QStringLiteral("start:")).size(), 2) << fakes.backend->calls.join(u' ').toStdString();
    EXPECT_EQ(state()._connectionState, ConnectionState::connected);
    EXPECT_EQ(state()._connectedControlNodeId, QStringLiteral("n1"));
    ASSERT_TRUE(state()._lease);
    EXPECT_EQ(state()._lease->leaseId, QStringLiteral("l2"));
    // The last preparation handed to the backend is the restart's. A guard still naming the
    // earlier lease would mean that the old preparation had been reused unchanged.
    const auto &guard = fakes.backend->handed.back().nativeLeaseGuard();
    ASSERT_TRUE(guard);
    EXPECT_EQ(guard->leaseId, QStringLiteral("l2"));
    EXPECT_TRUE(state()._leaseRenewTimer);
    EXPECT_EQ(events("connection_succeeded", 2).size(), 2U); // the connect and the recovery
    expectCleanedUp();
}

// The shell is destroyed while one step is parked, and only then does the step go on. The flow
// must then go no further, but still discard the installer's files.
TEST_F(UpdateTest, AShellDisposedWhileTheInstallationWaitsTouchesNothingAfterwards) {
    struct Case {
        const char *name;
        // Holds one step of the installation; gives what lets it go on.
        std::function<std::function<void()>(UpdateTest &)> hold;
        // True only for the hand-over itself, where the install call has been made before the
        // shell goes; in the other cases it must never follow.
        bool handedOver;
    };
    const Case cases[] = {
        {"the disconnect question",
         [](UpdateTest &t) -> std::function<void()> {
             // This promise carries the user's answer, so holding() does not fit. It is completed
             // with true: even a yes that comes after the shell's end must not lead to an
             // installation.
             const auto held = t.views().heldConfirmation.emplace();
             return [held] { held.complete(true); };
         },
         false},
        {"staging", [](UpdateTest &t) { return holding(t.fakes.installer->heldPrepare); }, false},
        {"the stop", [](UpdateTest &t) { return holding(t.fakes.backend->heldStop); }, false},
        {"the hand-over", [](UpdateTest &t) { return holding(t.fakes.installer->heldInstall); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        *fakes.updateViews = ScriptedUpdateViews{};
        SetUp(); // a new shell with new update fakes
        connectTo(0);
        // Set after connecting and before the installation, so that only the installation meets
        // the hold.
        const auto release = c.hold(*this);
        context().updates.showUpdatePrompt(offer());
        settle();
        ASSERT_EQ(updates().downloads.size(), 1U);
        updates().downloads.back()->outcome.complete(QStringLiteral("/tmp/p.zip"));
        settle();
        // A handle of its own, so that the calls can be read after the shell has gone.
        const auto installer = fakes.installer;
        shell.reset();
        release();
        settle();
        EXPECT_EQ(installer->calls.filter(QStringLiteral("install:")).size(), c.handedOver ? 1 : 0)
            << installer->calls.join(u' ').toStdString();
        EXPECT_TRUE(installer->calls.contains(QStringLiteral("discard")));
    }
}

// The shown state says disconnected while a core runs. The flow has to ask the engine and not the
// state, otherwise it would hand over to the installer with the core still up.
TEST_F(UpdateTest, ACoreRunningWhileTheShellShowsNoConnectionIsStoppedOnceTheUserAgrees) {
    static_cast<void>(context().engine());
    fakes.backend->running = true;
    ASSERT_EQ(state()._connectionState, ConnectionState::disconnected);
    auto installing = started(context().updates.downloadAndInstallUpdate(offer()));
    settle();
    updates().downloads.back()->outcome.complete(QStringLiteral("/tmp/p.zip"));
    settle();
    ASSERT_TRUE(installing->done);
    EXPECT_EQ(views().confirmations.size(), 1);
    // One question and one stop, and after them the hand-over with the very path the download
    // gave.
    EXPECT_EQ(fakes.engineLog->stops, 1);
    EXPECT_TRUE(fakes.installer->calls.contains(QStringLiteral("install:/tmp/p.zip")));
    expectCleanedUp();
}

// The second offer is mandatory, yet that gives it no precedence: it returns at once without an
// error, a download or an overlay.
TEST_F(UpdateTest, ASecondInstallationWhileOneRunsDoesNothing) {
    auto first = started(context().updates.downloadAndInstallUpdate(offer()));
    settle();
    ASSERT_EQ(updates().downloads.size(), 1U);
    auto second = started(context().updates.downloadAndInstallUpdate(offer(true)));
    settle();
    EXPECT_TRUE(second->done);
    EXPECT_FALSE(second->error);
    EXPECT_EQ(updates().downloads.size(), 1U);
    EXPECT_EQ(views().overlaysShown, 1);
    // The first goes on as if nothing had been asked.
    EXPECT_TRUE(state()._installingUpdate);
    // The first installation's cancellation must survive the second call; if the second cleaned up
    // on its way out, the running download could no longer be cancelled.
    EXPECT_TRUE(state()._updateCancellation);
    updates().downloads.back()->outcome.complete(QStringLiteral("/tmp/p.zip"));
    settle();
    ASSERT_TRUE(first->done);
    EXPECT_EQ(fakes.installer->calls.filter(QStringLiteral("install:")).size(), 1);
    expectCleanedUp();
}

// The test never completes the download, so the cancel alone has to end the installation. It
// counts as the user's wish: no incident, no notice and no staging.
TEST_F(UpdateTest, ACancelDuringTheDownloadEndsQuietly) {
    notices.clear();
    const int incidentsBefore = incidents();
    context().updates.showUpdatePrompt(offer());
    settle();
    ASSERT_EQ(updates().downloads.size(), 1U);
    context().updates.cancelUpdate();
    settle();
    drain();
    EXPECT_EQ(incidents(), incidentsBefore);
    EXPECT_EQ(noticeCount(), 0);
    EXPECT_TRUE(fakes.installer->calls.filter(QStringLiteral("prepare")).isEmpty());
    expectCleanedUp();
}

TEST_F(UpdateTest, ChecksAreCachedForThirtyMinutesAndAForcedOneJoinsARunningCheck) {
    // Two automatic checks within 30 minutes: one request.
    auto first = started(context().updates.checkForUpdate(false, true));
    // Checked without settle(): the request goes out as soon as the check starts.
    ASSERT_EQ(updates().checks.size(), 1U);
    updates().checks.back().complete(offer());
    settle();
    EXPECT_EQ(state()._updateCheckedAt, fakes.clock.now());
    state()._updateCheckedAt = fakes.clock.now() - minutes(29);
    // 29 minutes old is still within the 30, so the stored answer comes back and the number of
    // requests stays at one.
    EXPECT_EQ(await(context().updates.checkForUpdate(false, true))->version, QStringLiteral("1.7.0"));
    EXPECT_EQ(updates().checks.size(), 1U);
    // A check stamped ahead of the clock (the system clock was set back since) is not fresh.
    state()._updateCheckedAt = fakes.clock.now() + minutes(60);
    auto afterClockSetBack = started(context().updates.checkForUpdate(false, true));
    // A stamp 60 minutes ahead gives a negative age. Taken for fresh, it would block automatic
    // checks until the clock had caught up, so a second request is expected and the stamp returns
    // to now.
    ASSERT_EQ(updates().checks.size(), 2U);
    updates().checks.back().complete(offer());
    settle();
    EXPECT_EQ(state()._updateCheckedAt, fakes.clock.now());
    // A forced check with none running asks.
    auto forced = started(context().updates.checkForUpdate(true, false));
    EXPECT_EQ(updates().checks.size(), 3U);
    updates().checks.back().complete(ClientUpdateCheckResult{});
    settle();
    // An answer without an update clears the stored offer; otherwise the cached one would go on
    // being offered.
    EXPECT_FALSE(state()._updateCheckResult);

    // A forced check during an automatic one gets that check's answer.
    state()._updateCheckedAt = fakes.clock.now() - minutes(31);
    // 31 minutes is past the limit, so this automatic check really asks, and the forced one
    // started next finds it running. Together they add one request, the fourth.
    auto automatic = started(context().updates.checkForUpdate(false, true));
    std::optional<ClientUpdateCheckResult> answer;
    auto joined = started(keepAnswer(context().updates.checkForUpdate(true, false), &answer));
    EXPECT_EQ(updates().checks.size(), 4U);
    EXPECT_TRUE(state()._checkingUpdate);
    // Mandatory, unlike the offers before it, so the flag in the joined answer proves that it came
    // from this check and not from the cache.
    updates().checks.back().complete(offer(true));
    settle();
    ASSERT_TRUE(joined->done);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->mandatory);
    EXPECT_FALSE(state()._checkingUpdate);

    // Each caller keeps its failure rule.
    state()._updateCheckedAt = fakes.clock.now() - minutes(31);
    // One failure reaches two callers: the automatic check swallows it, the forced one passes it
    // on. Joining a check must not take over the failure rule of whoever started it.
    auto quiet = started(context().updates.checkForUpdate(false, true));
    auto loud = started(context().updates.checkForUpdate(true, false));
    updates().checks.back().fail(std::make_exception_ptr(ClientUpdateException(QStringLiteral("timeout"), QStringLiteral("slow"))));
    settle();
    EXPECT_TRUE(quiet->done);
    EXPECT_FALSE(quiet->error);
    EXPECT_TRUE(loud->error);
}

TEST_F(UpdateTest, ThePromptShowsOncePerShellOnlyWithAnArtifactAndAMandatoryOneCannotBeDismissed) {
    // An offer without an artifact shows nothing but still uses up the shell's one prompt, which
    // is why the next offer, complete as it is, does not appear either.
    context().updates.scheduleUpdatePrompt(offer(false, 1'048'576, false));
    settle();
    EXPECT_TRUE(views().prompts.empty()); // no artifact
    context().updates.scheduleUpdatePrompt(offer(true));
    settle();
    EXPECT_TRUE(views().prompts.empty()); // scheduled once already
    state()._updatePromptScheduled = false;
    views().installAnswer = false;
    // Two offers in the same turn of the loop: the first wins, so the mandatory prompt is the one
    // shown. Its size of 0 is what gives the dash in the body.
    context().updates.scheduleUpdatePrompt(offer(true, 0));
    context().updates.scheduleUpdatePrompt(offer(false));
    settle();
    ASSERT_EQ(views().prompts.size(), 1U);
    const auto &shown = views().prompts.front();
    EXPECT_EQ(shown.title, QStringLiteral("Tarvo update required"));
    EXPECT_FALSE(shown.dismissible);
    EXPECT_EQ(shown.body, QStringLiteral("Version: 1.7.0\n\nFaster start.\n\nSize: -"));
    // The scripted answer is no, and even for a mandatory update that must not start a download.
    EXPECT_TRUE(updates().downloads.empty());

    app::UpdatePrompt optional({.title = {}, .body = {}, .mandatory = false, .laterText = {}, .installText = {}});
    app::UpdatePrompt mandatory({.title = {}, .body = {}, .mandatory = true, .laterText = {}, .installText = {}});
    QList<bool> answers;
    QObject::connect(&optional, &app::UpdatePrompt::answered, [&](bool install) { answers.append(install); });
    QObject::connect(&mandatory, &app::UpdatePrompt::answered, [&](bool install) { answers.append(install); });
    // The mandatory prompt is dismissed first and must send nothing, so the single false in the
    // list can only be the optional one's answer.
    mandatory.dismiss();
    optional.dismiss();
    EXPECT_EQ(answers, QList<bool>{false});
}

// Below 1,048,576 bytes the size is divided by 1,024 and rounded up: 1,500 gives 1.46 and so 2 KB,
// and 1,048,575 gives 1024 KB, one byte short of 1.0 MB. Zero and negative sizes count as unknown
// and become a dash.
TEST(UpdateBytesTest, FormatsKilobytesRoundedUpAndMegabytesWithOneDecimal) {
    const std::pair<std::int64_t, const char *> cases[] = {
        {1'048'575, "1024 KB"}, {1'048'576, "1.0 MB"}, {1'500, "2 KB"}, {0, "-"}, {-5, "-"}, {1, "1 KB"},
        {157'286'400, "150.0 MB"},
    };
    for (const auto &[bytes, text] : cases) {
        EXPECT_EQ(app::UpdateFlow::formatBytes(bytes), QString::fromLatin1(text)) << bytes;
    }
}

} // namespace
} // namespace tarvo::testing
