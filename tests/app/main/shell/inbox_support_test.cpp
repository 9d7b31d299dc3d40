// The inbox and support wiring over fakes: the freshness rule, joined refreshes, local read marks,
// the stored inbox per account, support polling as member and guest, and the notification actions.

#include "shell_test_fixture.hpp"

#include "base/errors/app_exception.hpp"

namespace tarvo::testing {
namespace {

using control::ControlNotification;
using control::ControlNotificationInbox;
using std::chrono::seconds;

// Builds the JSON body of an inbox answer. Ids go into the text unescaped, so they must be plain,
// and `unread` is written as given, not counted from the flags: {{"m1", false}} with 1 yields one
// message without a readAt and "unreadCount":1. A test can therefore answer with a count and marks
// that differ.
QByteArray inboxReply(std::initializer_list<std::pair<const char *, bool>> messages, int unread) {
    QByteArray list;
    for (const auto &[id, read] : messages) {
        // The comma goes in front of a message, and only once the list holds something, so an
        // empty list stays [] and the last message has no trailing comma.
        list += (list.isEmpty() ? "" : ",") + QByteArray(R"({"id":")") + id +
                R"(","startsAt":"2026-01-01T00:00:00Z")" +
                (read ? R"(,"readAt":"2026-01-01T01:00:00Z")" : "") + "}";
    }
    return R"({"messages":[)" + list + R"(],"unreadCount":)" + QByteArray::number(unread) + "}";
}

class InboxTest : public ShellTest {
public:
    // Signed in as u1, the start-up's forced refresh answered with `first`.
    void startWith(const QByteArray &first) {
        // The replies are scripted before start(), because the start-up already sends requests and
        // needs an answer to find.
        replyNodes({"n1"});
        inboxTransport->add(ScriptedReply::json(200, first));
        start(session());
    }
    // A reference into the live state, so each call shows the inbox as it is now. It must not be
    // used after shell.reset().
    [[nodiscard]] const ControlNotificationInbox &inbox() const { return state()._notificationInbox; }
};

// Tests both sides of the limit: at an age of 299 s the inbox is answered from memory, at exactly
// 300 s it is asked for again. A forced refresh would ignore the age, so both calls pass false.
TEST_F(InboxTest, ARefreshThatIsNotForcedWaitsThreeHundredSeconds) {
    startWith(inboxReply({{"m1", false}}, 1));
    EXPECT_EQ(inbox().unreadCount, 1);
    // Counted after the start, so the start-up's own request is left out of the comparisons below.
    const int base = inboxRequests();
    const Instant loaded = *state()._notificationsRefreshedAt;
    // The load time is moved back and the clock left alone. Advancing the clock would also run
    // timers that fall due, such as the support poll.
    state()._notificationsRefreshedAt = loaded - seconds(299);
    EXPECT_EQ(await(context().inbox.refreshNotifications(false)).unreadCount, 1);
    EXPECT_EQ(inboxRequests(), base);
    // Counted from `loaded` and not from the value set above, so the age is 300 s and not 599 s.
    state()._notificationsRefreshedAt = loaded - seconds(300);
    inboxTransport->add(ScriptedReply::json(200, inboxReply({{"m1", false}, {"m2", false}}, 2)));
    EXPECT_EQ(await(context().inbox.refreshNotifications(false)).unreadCount, 2);
    EXPECT_EQ(inboxRequests(), base + 1);
    EXPECT_EQ(inbox().unreadCount, 2);
}

// A forced refresh skips the freshness rule but not the joining: while another refresh runs, it
// waits for that one's answer and sends no request of its own.
TEST_F(InboxTest, AForcedRefreshJoinsARunningOne) {
    startWith(inboxReply({}, 0));
    const int base = inboxRequests();
    // Makes the unforced refresh due. With a fresh inbox it would end at once from memory and
    // leave nothing running to join.
    state()._notificationsRefreshedAt = fakes.clock.now() - seconds(300);
    async::Promise<void> release;
    auto held = ScriptedReply::json(200, inboxReply({{"m1", false}}, 1));
    held.release = release.future();
    inboxTransport->add(std::move(held));
    auto silent = started(context().inbox.refreshNotifications(false));
    settle();
    auto forced = started(context().inbox.refreshNotifications(true));
    settle();
    // Still open while the reply is held, so the forced call waits for the answer and does not
    // return the inbox shown so far.
    EXPECT_FALSE(forced->done);
    release.complete();
    settle();
    EXPECT_TRUE(silent->done);
    EXPECT_TRUE(forced->done);
    EXPECT_FALSE(forced->error);
    EXPECT_EQ(inboxRequests(), base + 1);
    EXPECT_EQ(inbox().unreadCount, 1);
}

// The server does not yet know of the read mark and reports m1 as unread again. The mark is laid
// over the answer: 2 unread from the server less the one marked here leaves 1, and m1 gets its
// readAt back.
TEST_F(InboxTest, LocalReadMarksSurviveARefetch) {
    startWith(inboxReply({{"m1", false}, {"m2", false}}, 2));
    context().inbox.setNotificationRead(QStringLiteral("m1"));
    EXPECT_EQ(inbox().unreadCount, 1);
    inboxTransport->add(ScriptedReply::json(200, inboxReply({{"m1", false}, {"m2", false}}, 2)));
    await(context().inbox.refreshNotifications(true));
    EXPECT_EQ(inbox().unreadCount, 1);
    ASSERT_EQ(inbox().messages.size(), 2U);
    EXPECT_TRUE(inbox().messages[0].readAt.has_value());
    EXPECT_FALSE(inbox().messages[1].readAt.has_value());
}

// A stored inbox may fill the gap before the first answer but must not replace an answer. The
// stored count 7 differs from the server's 1 and from the 0 of an empty inbox, so the number shown
// tells where it came from.
TEST_F(InboxTest, TheCachedInboxIsShownOnlyUntilTheServerAnswers) {
    struct Case {
        const char *name;
        bool serverAnswered;
        std::int64_t shownUnread;
    };
    const Case cases[] = {{"before the first answer", false, 7}, {"after the first answer", true, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.serverAnswered) {
            startWith(inboxReply({{"m1", false}}, 1));
        } else {
            replyNodes({"n1"});
            start(session()); // the forced refresh fails: no answer yet
        }
        ControlNotificationInbox cached;
        cached.unreadCount = 7;
        // Saved after the start, so a 7 on show can only come from a restore that runs after this
        // line.
        await(context().held().records.saveNotificationInbox(QStringLiteral("u1"), cached));
        await(context().inbox.restoreNotificationCache());
        EXPECT_EQ(inbox().unreadCount, c.shownUnread);
        // Each case needs a shell of its own, since whether the server has answered is part of the
        // shell's state. The inbox is checked before this, as it goes with the shell.
        shell.reset();
    }
}

// A refused mark-all-read must not mark anything locally: the count stays 1, the caller gets the
// error, and a second attempt can be made afterwards.
TEST_F(InboxTest, MarkAllReadRefusedLeavesTheInboxAndPassesTheFailureOn) {
    startWith(inboxReply({{"m1", false}}, 1));
    inboxTransport->add(ScriptedReply::json(500, R"({"code":"failed","message":"refused"})"));
    auto marking = started(context().inbox.markAllNotificationsRead());
    settle();
    ASSERT_TRUE(marking->done);
    EXPECT_TRUE(marking->error);
    EXPECT_EQ(inbox().unreadCount, 1);
    // The failed task must not stay behind as the running one. The call below then sends a request
    // of its own and succeeds.
    EXPECT_FALSE(state()._markAllReadTask);
    // Accepted, the inbox is marked and reloaded with the local marks kept.
    inboxTransport->add(ScriptedReply::json(200, "{}"));
    // The reload still lists m1 as unread with a count of 1, yet the result is 0, because the
    // marks set by the accepted read-all win over it.
    inboxTransport->add(ScriptedReply::json(200, inboxReply({{"m1", false}}, 1)));
    EXPECT_EQ(await(context().inbox.markAllNotificationsRead()).unreadCount, 0);
    EXPECT_EQ(inbox().unreadCount, 0);
}

// Inbox writes form a chain, each waiting for the one before. The user id belongs to the write
// from the moment it is queued, so a write that runs after a change of account is still filed
// under the account that asked for it.
TEST_F(InboxTest, WritesReachTheStoreInOrderUnderTheUserWhoQueuedThem) {
    startWith(inboxReply({}, 0));
    async::Promise<void> earlier;
    // An unfinished write is placed at the end of the chain, so both writes below queue up behind
    // it and can run only after the account has changed.
    state()._inboxWrite = earlier.future();
    ControlNotificationInbox first;
    first.unreadCount = 3;
    context().inbox.setNotificationInbox(first);
    replyNodes({"n1"});
    handOver(session(QStringLiteral("u2"), QStringLiteral("a2")));
    ControlNotificationInbox second;
    second.unreadCount = 5;
    context().inbox.setNotificationInbox(second);
    // Drops the keys written by the start and the hand-over, so that the count below covers the
    // two queued writes alone.
    fakes.store->writtenKeys.clear();
    earlier.complete();
    settle();
    // Both accounts write the same key, so two writes leave one record. The last one, 5 for u2, is
    // what remains, which is also why u1 reads nothing afterwards.
    EXPECT_EQ(fakes.store->writtenKeys.count(QStringLiteral("control_notification_inbox_v2")), 2);
    EXPECT_EQ(await(context().held().records.readNotificationInbox(QStringLiteral("u2")))->unreadCount, 5);
    // u1's inbox was written first under u1's id, then replaced by u2's record.
    EXPECT_FALSE(await(context().held().records.readNotificationInbox(QStringLiteral("u1"))).has_value());
}

// Work begun for u1 ends without an effect on u2, in both directions: its answer is not shown, and
// its end does not clear the refresh that u2 has running. Each kind of work is tried with a direct
// hand-over and with a signed-out phase in between.
TEST_F(InboxTest, WorkOfTheAccountBeforeNeitherAnswersNorLandsOnTheNext) {
    struct Case {
        const char *name;
        bool markAll;      // else a forced refresh runs when the account changes
        bool signOutFirst; // else the gate hands the next account over directly
    };
    const Case cases[] = {
        {"a refresh, another account", false, false},
        {"a refresh, signed out in between", false, true},
        {"a mark-all-read, another account", true, false},
        {"a mark-all-read, signed out in between", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        startWith(inboxReply({{"m1", false}}, 1));
        async::Promise<void> releaseOld;
        // The held reply fits the request that takes it: a read-all is answered with an empty
        // object, a refresh with an inbox.
        auto old = ScriptedReply::json(200, c.markAll ? QByteArray("{}") : inboxReply({{"old", false}}, 1));
        old.release = releaseOld.future();
        inboxTransport->add(std::move(old));
        auto running = started(c.markAll ? context().inbox.markAllNotificationsRead()
                                         : context().inbox.refreshNotifications(true));
        settle();
        // Includes the held request of u1, so `before` + 1 below is exactly the refresh of u2.
        const int before = inboxRequests();
        if (c.signOutFirst) {
            replyNodes({});
            handOver(std::nullopt);
        }
        // The next account's own refresh goes out at once and is held too.
        async::Promise<void> releaseNext;
        // Scripted once u1's request has taken its own reply, so this one is left for the next
        // account.
        auto next = ScriptedReply::json(200, inboxReply({{"new", false}, {"new2", false}}, 2));
        next.release = releaseNext.future();
        inboxTransport->add(std::move(next));
        replyNodes({"n1"});
        handOver(session(QStringLiteral("u2"), QStringLiteral("a2"), QStringLiteral("d2")));
        EXPECT_EQ(inboxRequests(), before + 1);
        // u1's work ends first, while u2's refresh is still held. The inbox of u2 is empty at this
        // point, so the count must be 0, and u1's 1 would be seen at once.
        releaseOld.complete();
        settle();
        EXPECT_TRUE(running->done);
        EXPECT_EQ(inbox().unreadCount, 0); // u1's late answer is not shown to u2
        // u2's refresh is still the running one: a forced refresh joins it.
        auto joined = started(context().inbox.refreshNotifications(true));
        settle();
        // The count also shows that u1's mark-all-read sent no reload after its late answer, for
        // that would have made it `before` + 2.
        EXPECT_EQ(inboxRequests(), before + 1);
        releaseNext.complete();
        settle();
        ASSERT_TRUE(joined->done);
        EXPECT_FALSE(joined->error);
        EXPECT_EQ(inbox().unreadCount, 2);
        ASSERT_EQ(inbox().messages.size(), 2U);
        EXPECT_EQ(inbox().messages[0].id, QStringLiteral("new"));
        shell.reset();
        settle();
        // Replies left unused by one case would otherwise answer requests of the next.
        inboxTransport->clearReplies();
    }
}

// Each case stops the inbox at a different waiting point, removes the shell there and then lets
// the wait end. The work must still finish, but without running the account check or writing to
// the store.
TEST_F(InboxTest, TheShellDisposedWhileTheInboxWaitsTouchesNothingAfterwards) {
    struct Case {
        const char *name;
        // Scripts the held exchange and starts the work that waits for it.
        std::function<std::shared_ptr<TaskOutcome>(InboxTest &, async::Future<void>)> begin;
    };
    const auto held = [](QByteArray body, async::Future<void> release) {
        return ScriptedReply::json(200, std::move(body)).heldUntil(std::move(release));
    };
    const Case cases[] = {
        {"a refresh",
         [&](InboxTest &t, async::Future<void> release) {
             t.inboxTransport->add(held(inboxReply({{"m2", false}}, 1), std::move(release)));
             return started(t.context().inbox.refreshNotifications(true));
         }},
        {"a mark-all-read at its request",
         [&](InboxTest &t, async::Future<void> release) {
             t.inboxTransport->add(held("{}", std::move(release)));
             return started(t.context().inbox.markAllNotificationsRead());
         }},
        {"a mark-all-read at its reload",
         [&](InboxTest &t, async::Future<void> release) {
             // The read-all is answered freely and only the reload behind it is held, which moves
             // the waiting point one request further than in the case above.
             t.inboxTransport->add(ScriptedReply::json(200, "{}"));
             t.inboxTransport->add(held(inboxReply({{"m1", false}}, 1), std::move(release)));
             return started(t.context().inbox.markAllNotificationsRead());
         }},
        {"the notification centre's refresh",
         [&](InboxTest &t, async::Future<void> release) {
             t.inboxTransport->add(held(inboxReply({}, 0), std::move(release)));
             t.context().inbox.pushNotificationCenter();
             return started(
                 t.pages().topInputs<app::NotificationCenterPageInputs>(QStringLiteral("notifications"))->onRefresh());
         }},
        {"the update action waiting for the next frame",
         [&](InboxTest &t, async::Future<void>) {
             // No request is held here: the wait is for the next frame, which comes with settle()
             // after the shell has gone.
             ControlNotification notification;
             notification.action = QStringLiteral("update");
             return started(t.context().inbox.handleNotificationAction(notification));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        startWith(inboxReply({{"m1", false}}, 1));
        int checks = 0;
        context().accountScreenCheck = [&checks]() -> QCoro::Task<void> {
            ++checks;
            co_return;
        };
        async::Promise<void> release;
        const auto running = c.begin(*this, release.future());
        EXPECT_FALSE(running->done);
        const auto store = fakes.store;
        const auto written = store->writtenKeys.size();
        // The order matters: the shell goes first and the reply is released afterwards. The other
        // way round the work could end while the shell still exists, and nothing would be tested.
        shell.reset();
        release.complete();
        settle();
        EXPECT_TRUE(running->done);
        EXPECT_EQ(checks, 0);
        EXPECT_EQ(store->writtenKeys.size(), written); // nothing stored after the shell has gone
        inboxTransport->clearReplies();
    }
}

// Every callback of the notification centre and the support page, called as the pages call them.
struct PressedCallbacks {
    std::shared_ptr<TaskOutcome> refreshed;
    std::shared_ptr<TaskOutcome> marked;
    std::shared_ptr<TaskOutcome> flushed;
};
PressedCallbacks pressEveryCallback(const app::NotificationCenterPageInputs &centre,
                                    const app::SupportChatPageInputs &chat, const QString &readId) {
    // A braced list is evaluated from left to right, so the refresh starts before the
    // mark-all-read. The flush is filled in at the end, after the plain callbacks have run.
    PressedCallbacks pressed{started(centre.onRefresh()), started(centre.onMarkAllRead()), nullptr};
    centre.onMarkRead(readId);
    ControlNotification notification;
    notification.action = QStringLiteral("account");
    centre.onAction(notification);
    chat.onUnreadChanged(0);
    pressed.flushed = started(chat.flushDiagnostics());
    return pressed;
}

TEST_F(InboxTest, ThePagesCallbacksDoNothingOnceTheShellHasGone) {
    startWith(inboxReply({{"m1", false}}, 1));
    context().inbox.pushNotificationCenter();
    context().support.pushSupport(std::nullopt);
    // Dereferenced into copies, so the callbacks can be called without relying on the page still
    // holding its inputs.
    const auto centre = *pages().topInputs<app::NotificationCenterPageInputs>(QStringLiteral("notifications"));
    const auto chat = *pages().topInputs<app::SupportChatPageInputs>(QStringLiteral("support"));
    const int inboxBefore = inboxRequests();
    const int supportBefore = supportRequests();
    shell.reset();
    const PressedCallbacks pressed = pressEveryCallback(centre, chat, QStringLiteral("m1"));
    // Closing the support page normally refreshes support, so the pages are closed after the shell
    // has gone to show that this request is left out as well.
    pages().closeAll();
    settle();
    EXPECT_TRUE(pressed.refreshed->done && pressed.marked->done && pressed.flushed->done);
    EXPECT_FALSE(pressed.refreshed->error || pressed.marked->error || pressed.flushed->error);
    EXPECT_EQ(inboxRequests(), inboxBefore);
    EXPECT_EQ(supportRequests(), supportBefore);
}

// The two kinds of work take turns: a mark-all-read starts after a running refresh has ended, and
// a refresh asked for during a mark-all-read is answered by its reload. Otherwise an answer from
// before the marking could land after it.
TEST_F(InboxTest, AMarkAllReadWaitsForARunningRefreshAndARefreshAskedMeanwhileJoinsIt) {
    startWith(inboxReply({{"m1", false}}, 1));
    const int base = inboxRequests();
    async::Promise<void> release;
    inboxTransport->add(
        ScriptedReply::json(200, inboxReply({{"m1", false}, {"m2", false}}, 2)).heldUntil(release.future()));
    auto refreshing = started(context().inbox.refreshNotifications(true));
    settle();
    auto marking = started(context().inbox.markAllNotificationsRead());
    settle();
    EXPECT_EQ(inboxRequests(), base + 1); // no read-all before the refresh has ended
    // Both replies have to be in place before the refresh is released, since the waiting
    // mark-all-read goes on from there within the same settle().
    inboxTransport->add(ScriptedReply::json(200, "{}"));
    inboxTransport->add(ScriptedReply::json(200, inboxReply({{"m1", true}, {"m2", true}}, 0)));
    release.complete();
    settle();
    ASSERT_TRUE(refreshing->done);
    // One refresh, one read-all and one reload make three requests.
    EXPECT_EQ(inboxRequests(), base + 3);
    ASSERT_TRUE(marking->done);
    EXPECT_FALSE(marking->error);
    EXPECT_EQ(inbox().unreadCount, 0);
    EXPECT_EQ(inbox().messages.size(), 2U);

    // A refresh asked for while a mark-all-read runs ends with it and asks nothing itself.
    async::Promise<void> releaseMark;
    inboxTransport->add(ScriptedReply::json(200, "{}").heldUntil(releaseMark.future()));
    // The third message shows that this reload was taken over: the inbox grows from 2 messages to
    // 3, while the joined refresh adds no request.
    inboxTransport->add(ScriptedReply::json(200, inboxReply({{"m1", true}, {"m2", true}, {"m3", true}}, 0)));
    auto marking2 = started(context().inbox.markAllNotificationsRead());
    settle();
    auto joined = started(context().inbox.refreshNotifications(true));
    settle();
    EXPECT_EQ(inboxRequests(), base + 4);
    EXPECT_FALSE(joined->done);
    releaseMark.complete();
    settle();
    EXPECT_TRUE(marking2->done && joined->done);
    EXPECT_FALSE(joined->error);
    EXPECT_EQ(inboxRequests(), base + 5);
    EXPECT_EQ(inbox().messages.size(), 3U);
}

// While _loggingOut is set, the inbox and support calls below are refused: no count changes, no
// request goes out, no page opens and nothing is queued for the store.
TEST_F(InboxTest, WhileASignOutRunsTheInboxAndSupportChangeNothing) {
    struct Case {
        const char *name;
        std::function<void(InboxTest &)> act;
    };
    const auto unread = [] {
        ControlNotificationInbox shown;
        // Differs from the 1 that is shown, so an inbox accepted during the sign-out would be
        // noticed.
        shown.unreadCount = 9;
        return shown;
    };
    const Case cases[] = {
        {"one message read", [](InboxTest &t) { t.context().inbox.setNotificationRead(QStringLiteral("m1")); }},
        {"an inbox shown", [&](InboxTest &t) { t.context().inbox.setNotificationInbox(unread()); }},
        {"a forced refresh", [](InboxTest &t) { (void)started(t.context().inbox.refreshNotifications(true)); }},
        {"all read", [](InboxTest &t) { (void)started(t.context().inbox.markAllNotificationsRead()); }},
        {"a support refresh", [](InboxTest &t) { (void)started(t.context().support.refreshSupport()); }},
        {"the notification centre", [](InboxTest &t) { t.context().inbox.pushNotificationCenter(); }},
        {"the support chat", [](InboxTest &t) { t.context().support.pushSupport(std::nullopt); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        startWith(inboxReply({{"m1", false}}, 1));
        async::Promise<void> write;
        // The pending write holds the sign-out open, which gives the case time to act while
        // _loggingOut is set.
        state()._inboxWrite = write.future();
        auto signingOut = started(context().control.logoutManagedAccount());
        settle();
        ASSERT_TRUE(state()._loggingOut);
        const int inboxBefore = inboxRequests();
        const int supportBefore = supportRequests();
        fakes.store->writtenKeys.clear();
        c.act(*this);
        settle();
        EXPECT_EQ(inbox().unreadCount, 1);
        EXPECT_EQ(inboxRequests(), inboxBefore);
        EXPECT_EQ(supportRequests(), supportBefore);
        EXPECT_TRUE(pages().open().empty());
        write.complete();
        settle();
        EXPECT_TRUE(signingOut->done);
        // Checked after the held write has ended, so a write that was merely queued behind it
        // would show up here too.
        EXPECT_EQ(fakes.store->writtenKeys.count(QStringLiteral("control_notification_inbox_v2")), 0);
        shell.reset();
        settle();
    }
}

TEST_F(InboxTest, TheSystemClockSetBackLeavesTheLastLoadNoFresher) {
    startWith(inboxReply({{"m1", false}}, 1));
    const int base = inboxRequests();
    // The last load now lies an hour in the future, an age of -3600 s. Compared simply with 300 s
    // it would pass as fresh for another 3900 s, so a load time ahead of the clock has to count as
    // stale.
    fakes.clock.setWallTime(*state()._notificationsRefreshedAt - std::chrono::hours(1));
    inboxTransport->add(ScriptedReply::json(200, inboxReply({{"m1", false}, {"m2", false}}, 2)));
    EXPECT_EQ(await(context().inbox.refreshNotifications(false)).unreadCount, 2);
    EXPECT_EQ(inboxRequests(), base + 1);
    // From the new load on, the rule counts again.
    EXPECT_EQ(await(context().inbox.refreshNotifications(false)).unreadCount, 2);
    EXPECT_EQ(inboxRequests(), base + 1);
}

TEST_F(InboxTest, AnAccountsCachedInboxReadLateIsNotShownToTheNext) {
    replyNodes({"n1"});
    start(session()); // the forced refresh fails: no answer yet
    ControlNotificationInbox cached;
    cached.unreadCount = 7;
    await(context().held().records.saveNotificationInbox(QStringLiteral("u1"), cached));
    async::Promise<void> release;
    // Holds u1's read in the store until after the hand-over. The 7 then arrives when u2 is signed
    // in, and must be dropped because the account is no longer the one the read began for.
    fakes.store->readsHeldUntil = release.future();
    auto restoring = started(context().inbox.restoreNotificationCache());
    replyNodes({"n1"});
    handOver(session(QStringLiteral("u2"), QStringLiteral("a2")));
    fakes.store->readsHeldUntil.reset();
    release.complete();
    settle();
    EXPECT_TRUE(restoring->done);
    EXPECT_EQ(inbox().unreadCount, 0);
}

class SupportTest : public ShellTest {
public:
    // The id is the same in each reply, so tests tell the answers apart by their unread count.
    static QByteArray conversation(int unread) {
        return R"({"conversation":{"id":"c1","unreadCount":)" + QByteArray::number(unread) + "}}";
    }
};

TEST_F(SupportTest, AGuestAsksOnlyWithAStoredTokenAndConversation) {
    struct Case {
        const char *name;
        // nullptr saves no token at all, while "" saves a blank one. Both must count as having
        // none.
        const char *token;
        const char *conversationId;
        int requests;
    };
    const Case cases[] = {
        {"nothing stored", nullptr, nullptr, 0},
        {"a token only", "g1", nullptr, 0},
        {"a conversation only", nullptr, "c1", 0},
        {"a blank token", "", "c1", 0},
        {"both", "g1", "c1", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The store outlives the shell of a case, so the keys saved for one case would still be
        // there in the next.
        fakes.store->records.clear();
        const app::HeldRecords records{fakes.store};
        if (c.token != nullptr) {
            await(records.records.saveSupportGuestToken(QString::fromLatin1(c.token)));
        }
        if (c.conversationId != nullptr) {
            await(records.records.saveSupportGuestConversationId(QString::fromLatin1(c.conversationId)));
        }
        // Scripted even where no request is expected. A request sent by mistake would then succeed
        // and show a badge of 2 in place of 0.
        supportTransport->add(ScriptedReply::json(200, conversation(2)));
        replyNodes({});
        const int before = supportRequests();
        start();
        EXPECT_EQ(supportRequests() - before, c.requests);
        EXPECT_EQ(shell->supportUnreadCount(), c.requests == 1 ? 2 : 0);
        shell.reset();
        supportTransport->clearReplies();
    }
}

TEST_F(SupportTest, AChangeOfUserDropsARunningRefreshAndRestartsPolling) {
    replyNodes({"n1"});
    start(session());
    async::Promise<void> release;
    auto held = ScriptedReply::json(200, conversation(4));
    held.release = release.future();
    supportTransport->add(std::move(held));
    auto refreshing = started(context().support.refreshSupport());
    settle();
    // Kept only to be compared: a different timer after the hand-over shows that polling was
    // started anew and did not go on from u1's schedule.
    const Timer *poll = state()._supportPollTimer.get();
    replyNodes({"n1"});
    handOver(session(QStringLiteral("u2"), QStringLiteral("a2")));
    EXPECT_NE(state()._supportPollTimer.get(), poll);
    release.complete();
    settle();
    EXPECT_TRUE(refreshing->done);
    EXPECT_EQ(shell->supportUnreadCount(), 0); // u1's answer is not shown to u2
    // The poll asks every 5 s.
    const int before = supportRequests();
    supportTransport->add(ScriptedReply::json(200, conversation(1)));
    fakes.clock.advance(seconds(5));
    settle();
    EXPECT_EQ(supportRequests(), before + 1);
    EXPECT_EQ(shell->supportUnreadCount(), 1);
}

// The notification centre and the support page act for the session they were opened for: once
// another account has been handed over, their callbacks ask nothing and change nothing of it.
TEST_F(SupportTest, ThePagesCallbacksActOnlyForTheSessionTheyWereOpenedFor) {
    replyNodes({"n1"});
    inboxTransport->add(ScriptedReply::json(200, inboxReply({{"m1", false}}, 1)));
    start(session());
    context().inbox.pushNotificationCenter();
    context().support.pushSupport(std::nullopt);
    const auto centre = *pages().topInputs<app::NotificationCenterPageInputs>(QStringLiteral("notifications"));
    const auto chat = *pages().topInputs<app::SupportChatPageInputs>(QStringLiteral("support"));

    replyNodes({"n1"});
    inboxTransport->add(ScriptedReply::json(200, inboxReply({{"new", false}, {"new2", false}}, 2)));
    handOver(session(QStringLiteral("u2"), QStringLiteral("a2"), QStringLiteral("d2")));
    supportTransport->add(ScriptedReply::json(200, conversation(3)));
    const auto supportRefresh = started(context().support.refreshSupport());
    settle();
    ASSERT_TRUE(supportRefresh->done);
    // u2 needs counts other than 0 before the old callbacks are pressed. An unread report of 0
    // that got through would clear the 3, and a read mark would lower the 2.
    ASSERT_EQ(state()._notificationInbox.unreadCount, 2);
    ASSERT_EQ(shell->supportUnreadCount(), 3);
    int accountScreens = 0;
    context().accountScreenCheck = [&accountScreens]() -> QCoro::Task<void> {
        ++accountScreens;
        co_return;
    };
    const int inboxBefore = inboxRequests();
    const auto written = fakes.store->writtenKeys.size();

    // "new" is a message of u2. With an id that u2 does not have, a read mark that got through
    // would change nothing and go unnoticed.
    const PressedCallbacks pressed = pressEveryCallback(centre, chat, QStringLiteral("new"));
    settle();
    EXPECT_TRUE(pressed.refreshed->done && pressed.marked->done && pressed.flushed->done);
    EXPECT_FALSE(pressed.refreshed->error || pressed.marked->error || pressed.flushed->error);
    EXPECT_EQ(inboxRequests(), inboxBefore) << "nothing is asked with the next account's token";
    EXPECT_EQ(state()._notificationInbox.unreadCount, 2);
    EXPECT_EQ(shell->supportUnreadCount(), 3);
    EXPECT_EQ(accountScreens, 0);
    EXPECT_EQ(fakes.store->writtenKeys.size(), written);
}

// A reply that is no conversation fails the refresh: the conversation kept, and its badge, stay.
TEST_F(SupportTest, AReplyThatIsNoConversationKeepsTheOneCached) {
    replyNodes({"n1"});
    supportTransport->add(ScriptedReply::json(200, conversation(3)));
    start(session());
    ASSERT_EQ(shell->supportUnreadCount(), 3);
    // Valid JSON with status 200, but without a conversation in it. It has to count as a failure
    // and not as an empty conversation, or the badge would fall from 3 to 0.
    supportTransport->add(ScriptedReply::json(200, "{}"));
    const auto refreshing = started(context().support.refreshSupport());
    settle();
    ASSERT_TRUE(refreshing->done);
    EXPECT_TRUE(refreshing->error);
    EXPECT_EQ(shell->supportUnreadCount(), 3);
    ASSERT_TRUE(state()._supportSnapshot);
    EXPECT_EQ(state()._supportSnapshot->id, QStringLiteral("c1"));
}

TEST_F(SupportTest, ThePagesUnreadReportClearsTheBadgeAtOnceAndClosingRefreshes) {
    replyNodes({"n1"});
    supportTransport->add(ScriptedReply::json(200, conversation(3)));
    start(session());
    ASSERT_EQ(shell->supportUnreadCount(), 3);
    context().support.pushSupport(QStringLiteral("diag-1"));
    const auto *chat = pages().topInputs<app::SupportChatPageInputs>(QStringLiteral("support"));
    ASSERT_NE(chat, nullptr);
    EXPECT_EQ(chat->accessToken, QStringLiteral("a1"));
    EXPECT_EQ(chat->diagnosticId, QStringLiteral("diag-1"));
    ASSERT_TRUE(chat->initialSnapshot);
    EXPECT_EQ(chat->initialSnapshot->unreadCount, 3);
    // No reply is scripted for this step: the badge drops from 3 to 0 on the page's word alone.
    // The refresh follows when the page closes.
    chat->onUnreadChanged(0);
    EXPECT_EQ(shell->supportUnreadCount(), 0);
    const int before = supportRequests();
    pages().closeAll();
    settle();
    EXPECT_EQ(supportRequests(), before + 1);
}

TEST_F(SupportTest, SupportIsUnavailableSignedOutWithoutAControlServer) {
    replyNodes({});
    start();
    context().inputs.controlBaseUrl.clear();
    context().support.pushSupport(std::nullopt);
    EXPECT_TRUE(pages().open().empty());
    fakes.clock.advance(ui::AppNoticeHost::kHideAnimation);
    settle();
    EXPECT_EQ(fakes.notices.text(), context().text(QStringLiteral("support_unavailable")));
    EXPECT_EQ(fakes.notices.tone(), QStringLiteral("info"));
    // Without an address for the control server a guest has nothing to poll, so the call must
    // leave no timer at all.
    context().support.startSupportPolling();
    EXPECT_FALSE(state()._supportPollTimer);
}

TEST_F(SupportTest, AccountAndUpdateActionsCloseEveryPageAndShowTheAccountScreen) {
    // Counted over both actions, so the 1 at the end means that one of the two ran the check and
    // the other did not.
    int accountChecks = 0;
    for (const char *action : {"account", "update"}) {
        SCOPED_TRACE(action);
        replyNodes({"n1"});
        start(session());
        // Keeps the check open until it is completed below, which makes it visible whether the
        // action waits for it.
        async::Promise<void> checked;
        context().accountScreenCheck = [&accountChecks, &checked]() -> QCoro::Task<void> {
            ++accountChecks;
            // The local lives in the coroutine's frame and stays valid while it is suspended. The
            // captures live in the lambda object instead.
            auto checking = checked.future();
            co_await checking;
        };
        context().inbox.pushNotificationCenter();
        context().support.pushSupport(std::nullopt);
        ASSERT_EQ(pages().open().size(), 2U);
        ControlNotification notification;
        notification.action = QString::fromLatin1(action);
        auto acting = started(context().inbox.handleNotificationAction(notification));
        settle();
        // The update action ends with the account screen's check.
        EXPECT_EQ(acting->done, QLatin1String(action) != QLatin1String("update"));
        checked.complete();
        settle();
        EXPECT_TRUE(acting->done);
        EXPECT_TRUE(pages().open().empty());
        EXPECT_EQ(state()._section, app::AppSection::settings);
        shell.reset();
    }
    EXPECT_EQ(accountChecks, 1); // only "update" runs the account screen's check
}

// The action stays open as long as the payment page does. Closing the page lets it go on, and
// exactly one inbox request follows.
TEST_F(SupportTest, RenewingTheMembershipWaitsForThePaymentPageThenRefreshes) {
    replyNodes({"n1"});
    start(session());
    ControlNotification notification;
    notification.action = QStringLiteral("renew_membership");
    auto acting = started(context().inbox.handleNotificationAction(notification));
    settle();
    EXPECT_FALSE(acting->done);
    ASSERT_NE(pages().top(QStringLiteral("payment")), nullptr);
    const int before = inboxRequests();
    pages().closeAll();
    settle();
    EXPECT_TRUE(acting->done);
    EXPECT_EQ(inboxRequests(), before + 1);
}

// A member is polled for in both builds, a guest only where a control server is configured. The
// three cycles bring leaks to light: a timer left behind by each sign-in would raise the count
// from cycle to cycle.
TEST_F(SupportTest, SigningOutKeepsOnlyAGuestsPollAndCyclesLeaveNoTimerBehind) {
    struct Case {
        const char *name;
        const char *baseUrl;
        std::size_t timersSignedOut;
    };
    const Case cases[] = {{"a build with a control server", "https://control.test/", 1},
                          {"a build without one", " ", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        replyNodes({});
        start();
        for (int cycle = 0; cycle < 3; ++cycle) {
            auto signedIn = inputs(session());
            signedIn.controlBaseUrl = QString::fromLatin1(c.baseUrl);
            replyNodes({"n1"});
            shell->setInputs(std::move(signedIn));
            settle();
            ASSERT_TRUE(state()._supportPollTimer);
            // The sign-out runs first, and the inputs without a session are set afterwards.
            await(context().control.logoutManagedAccount());
            auto signedOut = inputs(std::nullopt);
            signedOut.controlBaseUrl = QString::fromLatin1(c.baseUrl);
            replyNodes({});
            shell->setInputs(std::move(signedOut));
            settle();
            EXPECT_EQ(fakes.clock.activeTimers(), c.timersSignedOut);
        }
        const int before = supportRequests();
        // A minute covers twelve poll periods of 5 s, so a guest's running timer fires and still
        // sends nothing while no keys are stored.
        fakes.clock.advance(std::chrono::minutes(1));
        settle();
        EXPECT_EQ(supportRequests(), before); // a guest without stored keys asks nothing
        shell.reset();
        settle();
    }
}

// An answer belongs to the session that asked. The second case ends as a guest again, so comparing
// signed in with signed out is not enough: the late 4 must be dropped there as well, although both
// sessions are a guest's.
TEST_F(SupportTest, AGuestsLateAnswerIsDroppedOnceTheSessionChanged) {
    struct Case {
        const char *name;
        bool signOutAgain;
        std::int64_t shownUnread;
    };
    const Case cases[] = {{"signed in meanwhile", false, 1}, {"signed in and out again meanwhile", true, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fakes.store->records.clear();
        const app::HeldRecords records{fakes.store};
        await(records.records.saveSupportGuestToken(QStringLiteral("g1")));
        await(records.records.saveSupportGuestConversationId(QStringLiteral("c1")));
        async::Promise<void> release;
        supportTransport->add(ScriptedReply::json(200, conversation(4)).heldUntil(release.future()));
        replyNodes({});
        const int base = supportRequests();
        start();
        // The guest's request has now taken the held reply, so the replies scripted below go to
        // the sessions that follow.
        ASSERT_EQ(supportRequests(), base + 1);
        supportTransport->add(ScriptedReply::json(200, conversation(1)));
        replyNodes({"n1"});
        handOver(session());
        if (c.signOutAgain) {
            // The guest is asked for again after the sign-out, so the stored token and
            // conversation have survived the member's session.
            supportTransport->add(ScriptedReply::json(200, conversation(2)));
            replyNodes({});
            handOver(std::nullopt);
        }
        EXPECT_EQ(shell->supportUnreadCount(), c.shownUnread);
        release.complete();
        settle();
        EXPECT_EQ(shell->supportUnreadCount(), c.shownUnread);
        shell.reset();
        settle();
        supportTransport->clearReplies();
    }
}

// When u1's refresh ends, it must not clear the running refresh that now belongs to u2. If it did,
// the next call would find none to join and send a second request.
TEST_F(SupportTest, TheOldAccountsRefreshEndingLeavesTheNextOnesJoinable) {
    replyNodes({"n1"});
    start(session());
    async::Promise<void> releaseOld;
    supportTransport->add(ScriptedReply::json(200, conversation(4)).heldUntil(releaseOld.future()));
    auto old = started(context().support.refreshSupport());
    settle();
    async::Promise<void> releaseNext;
    supportTransport->add(ScriptedReply::json(200, conversation(1)).heldUntil(releaseNext.future()));
    replyNodes({"n1"});
    handOver(session(QStringLiteral("u2"), QStringLiteral("a2")));
    // Already includes the refresh that the hand-over started for u2, so an unchanged count below
    // means the later call joined it.
    const int before = supportRequests();
    releaseOld.complete();
    settle();
    EXPECT_TRUE(old->done);
    auto joined = started(context().support.refreshSupport());
    settle();
    EXPECT_EQ(supportRequests(), before);
    releaseNext.complete();
    settle();
    ASSERT_TRUE(joined->done);
    EXPECT_FALSE(joined->error);
    EXPECT_EQ(shell->supportUnreadCount(), 1);
}

// The update action switches to the settings at once but runs the check only after the next frame.
// If the user has left the settings by then, the action ends without it.
TEST_F(SupportTest, AnUpdateActionLeftBeforeTheNextFrameRunsNoCheck) {
    replyNodes({"n1"});
    start(session());
    int checks = 0;
    context().accountScreenCheck = [&checks]() -> QCoro::Task<void> {
        ++checks;
        co_return;
    };
    ControlNotification notification;
    notification.action = QStringLiteral("update");
    auto acting = started(context().inbox.handleNotificationAction(notification));
    // Checked before any settle(), so the section has changed while the frame is still to come.
    // Leaving the settings on the next line falls into that gap.
    ASSERT_EQ(state()._section, app::AppSection::settings);
    shell->compactLayoutInputs().onSectionChanged(app::AppSection::home); // before the frame is drawn
    settle();
    EXPECT_TRUE(acting->done);
    EXPECT_EQ(checks, 0);
}

} // namespace
} // namespace tarvo::testing
