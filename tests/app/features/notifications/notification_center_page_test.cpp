// The notification centre and detail controllers: the cached inbox and the load, the filters,
// mark-all-read with its restore, single read marks (server first), the initial message, the
// relative and absolute times and the action button.
#include "notification_center_fixture.hpp"

#include "features/notifications/notification_page_texts.hpp"
#include "features/notifications/notification_text.hpp"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace tarvo::testing {
namespace {

const QString kEnglish = QStringLiteral("english");

ScriptedReply accepted() { return ScriptedReply::json(200, "{}"); }
ScriptedReply refused() {
    return ScriptedReply::json(500, R"({"error":{"code":"server_error","message":"<b>down</b>"}})");
}

class NotificationCenterTest : public NotificationCenterFixture {};

// The same load runs twice, once over a cache of five and once over none; just the state before
// the answer differs.
TEST_F(NotificationCenterTest, ACachedInboxShowsAtOnceAndAnEmptyOneShowsTheSpinnerUntilTheFirstAnswer) {
    std::vector<ControlNotification> five{notice("a"), notice("b"), notice("c", true), notice("d"), notice("e", true)};
    for (const bool cached : {true, false}) {
        SCOPED_TRACE(cached ? "five cached" : "empty cache");
        // The gate keeps the load unfinished, so that the state before the first answer can be
        // checked.
        holdRefresh();
        // The second round starts its script again at index 0.
        refreshCalls = 0;
        refreshes = {inboxOf(five, 3)};
        // Built by hand because `open` would settle, and that cannot succeed while the load is
        // held.
        centre = new NotificationCenterPage(inputs(cached ? inboxOf(five, 3) : ControlNotificationInbox{}), services());
        (void)navigator.push(centre, ui::viewOf(centre));
        EXPECT_TRUE(centre->loading());
        EXPECT_EQ(centre->content(), cached ? QStringLiteral("rows") : QStringLiteral("spinner"));
        EXPECT_EQ(centre->rows()->rowCount(), cached ? 5 : 0);
        releaseRefresh();
        settle();
        EXPECT_EQ(refreshCalls, 1);
        EXPECT_EQ(centre->content(), QStringLiteral("rows"));
        EXPECT_EQ(rowIds(), (std::vector<QString>{"a", "b", "c", "d", "e"}));
        EXPECT_TRUE(centre->markAllShown());
        navigator.closeAllAboveFirst();
    }
}

TEST_F(NotificationCenterTest, AFailedFirstLoadShowsTheStripAndTheEmptyViewAndTheFiltersChooseTheRows) {
    // The first load takes this nullopt and fails; with no cache behind it, there are no rows to
    // fall back on.
    refreshes = {std::nullopt};
    auto &page = open(inputs({}));
    EXPECT_EQ(page.error(), app::notificationText(kEnglish, QStringLiteral("failed")));
    EXPECT_EQ(page.content(), QStringLiteral("empty"));
    EXPECT_EQ(page.emptyText(), QStringLiteral("No messages yet"));

    // Appended as the second entry, since the failed load was call 1. Both rows are read although
    // the count says 3, which separates what depends on the rows from what depends on the server's
    // count.
    refreshes.push_back(inboxOf({notice("a", true), notice("b", true)}, 3));
    page.refresh();
    settle();
    EXPECT_TRUE(page.error().isEmpty());
    // The filter looks at the rows: both are read, so none is left and the empty text changes to
    // the one for unread messages.
    page.setUnreadOnly(true);
    EXPECT_EQ(page.content(), QStringLiteral("empty"));
    EXPECT_EQ(page.emptyText(), QStringLiteral("No unread messages"));
    EXPECT_TRUE(page.markAllShown()) << "the server's count still holds unread messages";
    page.setUnreadOnly(false);
    EXPECT_EQ(rowIds(), (std::vector<QString>{"a", "b"}));

    // Read-all goes to the shell, and its answer replaces the list.
    markAllAnswers.push_back(inboxOf({notice("c", true)}, 0));
    page.markAllRead();
    settle();
    EXPECT_EQ(markAllCalls, 1);
    EXPECT_EQ(rowIds(), (std::vector<QString>{"c"}));
    EXPECT_FALSE(page.markAllShown());
    // The answer above brought the count to 0, so this press must not reach the shell.
    page.markAllRead();
    settle();
    EXPECT_EQ(markAllCalls, 1) << "nothing is unread";
}

TEST_F(NotificationCenterTest, MarkAllReadShowsEveryRowReadAtOnceAndRestoresThemWhenItFails) {
    // One row is read beforehand, so that a restore can be told from simply turning every row
    // unread.
    const auto cachedInbox = inboxOf({notice("a"), notice("b", true), notice("c")}, 2);
    refreshes.push_back(cachedInbox);
    auto &page = open(inputs(cachedInbox));
    // Held after the first load has ended, so the gate stops the mark-all-read alone and leaves
    // time to look at the rows before it fails.
    holdRefresh();
    page.markAllRead(); // the shell's mark-all-read fails (no answer scripted)
    EXPECT_EQ(rowsUnread(), (std::vector<bool>{false, false, false})) << "read at once";
    EXPECT_FALSE(page.markAllShown());
    releaseRefresh();
    settle();
    // Each row returns to its own earlier state: \"b\" was read before the press and stays read.
    EXPECT_EQ(rowsUnread(), (std::vector<bool>{true, false, true}));
    EXPECT_TRUE(page.markAllShown());
    EXPECT_EQ(page.error(), app::notificationText(kEnglish, QStringLiteral("failed")));
}

// The detail does not wait for the server, but the row, the unread count and the shell's local
// mark do.
TEST_F(NotificationCenterTest, OpeningAMessageShowsItsDetailAndMarksItReadOnlyOnceTheServerAccepts) {
    struct Case {
        const char *name;
        ScriptedReply reply;
        bool accepted;
    };
    const Case cases[] = {{"accepted", accepted(), true}, {"refused", refused(), false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        markedRead.clear();
        // One answer for the load in `open` and one for the reload at the end; both still list
        // \"b\" as unread.
        refreshes = {inboxOf({notice("a"), notice("b")}, 2), inboxOf({notice("a"), notice("b")}, 2)};
        refreshCalls = 0;
        auto &page = open(inputs(inboxOf({notice("a"), notice("b")}, 2)));
        // Queued after `open`, whose `settle` would otherwise wait for a reply that no request has
        // asked for yet.
        transport->add(c.reply);
        page.open(QStringLiteral("b"));
        ASSERT_NE(detail(), nullptr) << "the detail opens at once";
        EXPECT_EQ(detail()->notification().id, QStringLiteral("b"));
        settle();
        EXPECT_EQ(transport->lastRequest().url.path(), QStringLiteral("/api/v1/notifications/b/read"));
        EXPECT_EQ(markedRead, c.accepted ? std::vector<QString>{"b"} : std::vector<QString>{});
        // \"a\" was not opened and stays unread in both cases; \"b\" turns read just when the
        // server accepted, which takes the count from 2 to 1.
        EXPECT_EQ(rowsUnread(), (std::vector<bool>{true, !c.accepted}));
        EXPECT_EQ(page.inbox().unreadCount, c.accepted ? 1 : 2);
        EXPECT_EQ(page.error().isEmpty(), c.accepted);
        // A reload keeps the page's own read mark while the server's list lags behind.
        page.refresh();
        settle();
        // The second scripted inbox says \"b\" is unread, so in the accepted case the page's own
        // mark has to win over it. In the refused case there is no such mark and \"b\" stays
        // unread.
        EXPECT_EQ(rowsUnread(), (std::vector<bool>{true, !c.accepted}));
        navigator.closeAllAboveFirst();
    }
}

// Each case starts one piece of work, closes the centre while that work waits, then lets it finish
// with the page already deleted.
TEST_F(NotificationCenterTest, ACentreClosedWhileItsWorkRunsTouchesNothingOfIt) {
    struct Case {
        const char *name;
        std::function<void(NotificationCenterPage &)> start;
        std::vector<QString> markedRead; // the shell's local read marks after the end
    };
    const Case cases[] = {
        {"a reload", [](NotificationCenterPage &page) { page.refresh(); }, {}},
        {"mark all read", [](NotificationCenterPage &page) { page.markAllRead(); }, {}},
        // The server accepted the read mark: the shell follows although the centre has gone.
        {"a read mark", [](NotificationCenterPage &page) { page.open(QStringLiteral("a")); }, {"a"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        markedRead.clear();
        refreshCalls = 0;
        markAllCalls = 0;
        const auto cached = inboxOf({notice("a"), notice("b")}, 2);
        // The load in `open` takes the first answer, and the reload case takes the second.
        refreshes = {cached, cached};
        markAllAnswers = {inboxOf({notice("a", true), notice("b", true)}, 0)};
        auto &page = open(inputs(cached));
        // Stops the reload and the mark-all-read. The read mark goes to the server instead, and is
        // held by its own promise below.
        holdRefresh();
        async::Promise<void> marked;
        // Queued in all three cases, though just the read mark sends a request that takes it.
        transport->add(accepted().heldUntil(marked.future()));
        c.start(page);
        navigator.closeAllAboveFirst();
        // Closing hands the controller to deleteLater, which the application's event loop runs.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The QPointer is null once the page is really deleted; without this check the rest could
        // pass with the page still alive.
        ASSERT_FALSE(centre);
        // From here the waiting work resumes with no page behind it.
        releaseRefresh();
        marked.complete();
        // With the centre gone `settle` has no load to wait for, so a fixed 30 ms gives the
        // resumed work time to run.
        spinUntil([] { return false; }, std::chrono::milliseconds(30));
        EXPECT_EQ(markedRead, c.markedRead);
        // The first two cases leave their reply queued, and the `settle` of the next `open` would
        // wait for it in vain.
        transport->clearReplies();
    }
}

TEST_F(NotificationCenterTest, TheInitialMessageOpensOnceAndOnlyWhileTheCentreIsOnTop) {
    const auto inbox = inboxOf({notice("banner"), notice("other")}, 2);
    refreshes = {inbox, inbox, inbox};
    // Keeps the load running until the cover has come and gone, so the message cannot open too
    // early.
    holdRefresh();
    centre = new NotificationCenterPage(inputs(inbox, notice("banner")), services());
    (void)navigator.push(centre, ui::viewOf(centre));
    // Another page over the centre at its first frame: nothing opens.
    (void)navigator.push(new QObject, QUrl(QStringLiteral("qrc:/cover.qml")));
    centre->viewShown();
    // The centre and the cover make two; a detail would have made three.
    EXPECT_EQ(navigator.depth(), 2);
    navigator.pop();
    // Answers the read mark that opening the message sends. It is queued before the load is
    // released, so `settle` also waits until that request has taken it.
    transport->add(accepted());
    releaseRefresh();
    settle();
    ASSERT_NE(detail(), nullptr) << "opened after the load, once on top";
    EXPECT_EQ(detail()->notification().id, QStringLiteral("banner"));
    EXPECT_EQ(markedRead, (std::vector<QString>{"banner"}));

    navigator.pop();
    centre->viewShown();
    // Showing the view and ending a load are the two moments at which the message could open; both
    // are repeated here, with \"banner\" still unread in the scripted inbox.
    centre->refresh();
    settle();
    EXPECT_EQ(navigator.depth(), 1) << "never again";
}

TEST_F(NotificationCenterTest, TheDetailPageOffersTheActionItsBuildCanCarryOut) {
    struct Case {
        const char *action;
        bool supportsUpdates;
        bool shown;
        const char *label;
    };
    // The update action depends on `supportsUpdates`, while the other named ones show without it.
    // An action the page does not know, such as \"teleport\", still shows a button, with the label
    // \"Done\".
    const Case cases[] = {
        {"none", true, false, "Done"},
        {"update", false, false, "View update"},
        {"update", true, true, "View update"},
        {"renew_membership", false, true, "Renew now"},
        {"payment_orders", false, true, "View orders"},
        {"account", false, true, "View account"},
        {"nodes", false, true, "View nodes"},
        {"teleport", false, true, "Done"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.action);
        actions.clear();
        // A copy, so the changed flag does not reach the next case; `this->` is needed because the
        // local variable hides the method's name.
        auto services = this->services();
        services.supportsUpdates = c.supportsUpdates;
        NotificationDetailPage page(notice("n", false, "update", c.action), kEnglish,
                                    [this](ControlNotification n) { actions.push_back(n.action); }, services);
        EXPECT_EQ(page.actionShown(), c.shown);
        EXPECT_EQ(page.actionText(), QString::fromLatin1(c.label));
        // Pressed even where the button is hidden: the press must then do nothing, so no action is
        // recorded.
        page.pressAction();
        EXPECT_EQ(actions.size(), c.shown ? 1U : 0U);
        EXPECT_EQ(page.kindText(), QStringLiteral("Product update"));
        // Published 30 minutes before midnight UTC, which is 23:30 on 31 December and 02:30 the
        // next day in UTC+3.
        EXPECT_EQ(page.time(), QStringLiteral("2026-01-01 02:30"));
    }
}

TEST(NotificationPageTextsTest, RelativeTimesCountWholeUnitsAndFallBackToTheDate) {
    const Instant now = Instant::fromMilliseconds(1'767'225'600'000); // 2026-01-01 00:00 UTC
    const QTimeZone zone(3 * 3600);
    using std::chrono::days;
    using std::chrono::hours;
    using std::chrono::minutes;
    using std::chrono::seconds;
    // The pairs sit on the edges of the units: 119 seconds are one whole minute and 47 hours one
    // whole day. Six days and 23 hours still count in days, and at seven days the date takes over,
    // here 25 December.
    const std::pair<Duration, const char *> cases[] = {
        {seconds(59), "Just now"},   {minutes(1), "1m ago"},    {minutes(61), "1h ago"},
        {seconds(119), "1m ago"},    {minutes(119), "1h ago"},  {hours(47), "1d ago"}, // whole units, never rounded
        {hours(23), "23h ago"},      {days(6) + hours(23), "6d ago"},
        {days(7), "12-25"},          {-hours(2), "Just now"}, // a time in the future
    };
    for (const auto &[ago, text] : cases) {
        // The age is subtracted, so the negative one gives a moment two hours after `now`.
        EXPECT_EQ(app::notificationRelativeTime(kEnglish, now - ago, now, zone), QString::fromLatin1(text)) << text;
    }
    EXPECT_EQ(app::notificationRelativeTime(QStringLiteral("russian"), now - minutes(5), now, zone),
              QStringLiteral("5 мин. назад"));
    // A kind that is not known gets the service text instead of an empty one.
    EXPECT_EQ(app::notificationKindText(kEnglish, QStringLiteral("alien")), QStringLiteral("Service status"));
}

} // namespace
} // namespace tarvo::testing
