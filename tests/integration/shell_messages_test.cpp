// The shell's notification inbox and support polling against the dev control server over HTTPS on
// loopback: the real control client, a scripted gate that signs in for real, the notification
// centre and support chat pages over the inputs the shell hands them, and the shell's timers on a
// fake clock that starts at the real time.
#include "shell_dev_server_fixture.hpp"

#include "features/notifications/notification_center_page.hpp"
#include "app/services/connection/sample_nodes.hpp"
#include "features/support/support_chat_page.hpp"
#include "base/errors/app_exception.hpp"
#include "services/diagnostics/diagnostics_runtime.hpp"

#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarvo::testing {
namespace {

using control::ControlNotificationInbox;
using control::SupportConversationSnapshot;
using json::Json;
using std::chrono::seconds;

// The demo account's seeded notifications.
const QString kWelcome = QStringLiteral("notice-welcome");
const QString kMaintenance = QStringLiteral("notice-maintenance");

class ShellMessagesTest : public ShellDevServerTest {
protected:
    ~ShellMessagesTest() override {
        navigator.closeAllAboveFirst();
        shell.reset();
    }

    // How often the server has answered `route` ("GET /api/v1/notifications"), given up to 5 s to
    // log `expected` answers.
    [[nodiscard]] int served(const QString &route, int expected) {
        return _server.logCount(route + QStringLiteral(" -> "), expected);
    }

    // The 60 s control poll's next tick, waited for to its end with the inbox refresh it started.
    void pollTick() {
        tick();
        ASSERT_TRUE(waitFor([this] { return !state()._controlPollInFlight && !state()._notificationRefreshTask; }));
    }
    // The 5 s support poll's next tick, waited for to its end.
    void supportTick() {
        fakes.clock.advance(seconds(5));
        settle();
        ASSERT_TRUE(waitFor([this] { return !state()._supportRefreshTask; }));
    }

    [[nodiscard]] const ControlNotificationInbox &inbox() const { return state()._notificationInbox; }
    [[nodiscard]] const SupportConversationSnapshot &conversation() const { return *state()._supportSnapshot; }
    [[nodiscard]] bool readOnServer(const control::ControlSession &shown, const QString &id) {
        for (const auto &message : await(client->notifications(shown.accessToken)).messages) {
            if (message.id == id) {
                return message.readAt.has_value();
            }
        }
        ADD_FAILURE() << "no notification " << id.toStdString();
        return false;
    }

    // A fault the server shows on the requests it names, in place of (or before) its answer.
    void addFault(const Json &fault) {
        ASSERT_EQ(await(_admin.call("POST", QStringLiteral("/_dev/faults"), fault)).status, 201);
    }

    ui::PageNavigator navigator;
};

TEST_F(ShellMessagesTest, ASignedInInboxIsRefreshedReadOneByOneAndAllAtOnce) {
    const auto shown = signIn(QStringLiteral("shell-inbox-pc"));
    start(shown);
    ASSERT_TRUE(waitFor([this] { return state()._notificationsRefreshedAt && !state()._notificationRefreshTask; }));
    ASSERT_EQ(inbox().messages.size(), 2U);
    EXPECT_EQ(shell->notificationUnreadCount(), 2);
    const QString inboxLoads = QStringLiteral("GET /api/v1/notifications");
    EXPECT_EQ(served(inboxLoads, 1), 1);

    // A message published now reaches the inbox with the first poll 300 s after the last load.
    ASSERT_EQ(await(_admin.call("POST", QStringLiteral("/_dev/notifications"),
                                Json{{"id", "notice-new"}, {"username", kMember}, {"titleEn", "New"}}))
                  .status,
              200);
    for (int minute = 1; minute < 5; ++minute) {
        pollTick();
    }
    EXPECT_EQ(served(inboxLoads, 1), 1);
    EXPECT_EQ(shell->notificationUnreadCount(), 2);
    pollTick();
    EXPECT_EQ(served(inboxLoads, 2), 2);
    ASSERT_EQ(inbox().messages.size(), 3U);
    EXPECT_EQ(inbox().messages[0].id, QStringLiteral("notice-new"));
    EXPECT_EQ(shell->notificationUnreadCount(), 3);

    // The notification centre over what the shell hands it: its reload is the shell's forced one.
    context().inbox.pushNotificationCenter();
    const auto *handed = pages().topInputs<app::NotificationCenterPageInputs>(QStringLiteral("notifications"));
    ASSERT_NE(handed, nullptr);
    QPointer<app::NotificationCenterPage> centre =
        new app::NotificationCenterPage(*handed, {.clock = &fakes.clock, .navigator = &navigator});
    (void)navigator.push(centre, ui::viewOf(centre));
    ASSERT_TRUE(waitFor([&] { return !centre->loading(); }));
    EXPECT_EQ(served(inboxLoads, 3), 3);

    // One message opened: the page tells the server, the shell's badge follows, and a reload keeps
    // the mark.
    centre->open(kWelcome);
    ASSERT_TRUE(waitFor([this] { return shell->notificationUnreadCount() == 2; }));
    navigator.pop();
    centre->refresh();
    ASSERT_TRUE(waitFor([&] { return !centre->loading(); }));
    EXPECT_EQ(served(inboxLoads, 4), 4);
    EXPECT_EQ(shell->notificationUnreadCount(), 2);
    EXPECT_EQ(centre->inbox().unreadCount, 2);
    EXPECT_TRUE(readOnServer(shown, kWelcome));
    EXPECT_FALSE(readOnServer(shown, kMaintenance));

    // All read: on the server, in the shell and on the page, and stored for the account.
    centre->markAllRead();
    ASSERT_TRUE(waitFor([this] { return shell->notificationUnreadCount() == 0 && !state()._markAllReadTask; }));
    EXPECT_TRUE(readOnServer(shown, kMaintenance));
    EXPECT_TRUE(readOnServer(shown, QStringLiteral("notice-new")));
    EXPECT_EQ(centre->inbox().unreadCount, 0);
    ASSERT_TRUE(waitFor([this] { return state()._inboxWrite.isSettled(); }));
    const auto stored = await(context().held().records.readNotificationInbox(shown.user.id));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->unreadCount, 0);
    EXPECT_EQ(stored->messages.size(), 3U);
}

TEST_F(ShellMessagesTest, AnInboxRefreshThatOutlivesItsAccountLeavesTheNextAccountItsOwn) {
    start(signIn(QStringLiteral("shell-first-pc")));
    ASSERT_TRUE(waitFor([this] { return state()._notificationsRefreshedAt && !state()._notificationRefreshTask; }));
    const Json slow{{"route", "/api/v1/notifications"}, {"kind", "slow"}, {"delayMs", 1500}, {"times", 1}};
    ASSERT_EQ(await(_admin.call("POST", QStringLiteral("/_dev/faults"), slow)).status, 201);
    auto late = started(context().inbox.refreshNotifications(true));
    ASSERT_TRUE(waitFor([this] { return _server.log().contains(u"GET /api/v1/notifications -> fault"); }));

    // The gate hands over another account while the first one's answer is still due.
    const auto next = signIn(QStringLiteral("shell-next-pc"), kFree, kFreePassword);
    shell->setInputs(inputs(next));
    ASSERT_TRUE(waitFor([this] { return inbox().messages.size() == 1; }));
    EXPECT_EQ(inbox().messages[0].id, QStringLiteral("notice-membership"));
    ASSERT_TRUE(waitFor([&] { return late->done; }));
    settle();
    ASSERT_EQ(inbox().messages.size(), 1U);
    EXPECT_EQ(inbox().messages[0].id, QStringLiteral("notice-membership"));
    EXPECT_EQ(shell->notificationUnreadCount(), 1);
}

// Faults the dev control server shows on the inbox and support routes in place of their answer.
struct RouteFault {
    const char *name;
    Json fault; // without its route and method
    bool onSupport; // the support chat's reader takes any object as a conversation
};

const RouteFault kRouteFaults[] = {
    {"a server error", Json{{"kind", "status"}, {"status", 500}}, true},
    {"a body that is not JSON", Json{{"kind", "malformed_json"}}, true},
    {"an answer too large", Json{{"kind", "oversized"}}, true},
    {"a dropped connection", Json{{"kind", "drop"}}, true},
    {"an inbox of the wrong shape",
     Json{{"kind", "status"}, {"status", 200}, {"body", R"({"messages":[{"id":"<b>x</b>"}],"unreadCount":99})"}},
     false},
};

TEST_F(ShellMessagesTest, FailedOrMalformedAnswersLeaveTheLastGoodInboxAndConversation) {
    const auto shown = signIn(QStringLiteral("shell-faults-pc"));
    start(shown);
    ASSERT_TRUE(waitFor([this] {
        return state()._notificationsRefreshedAt && !state()._notificationRefreshTask && state()._supportRefreshedAt &&
               !state()._supportRefreshTask;
    }));
    const ControlNotificationInbox good = inbox();
    ASSERT_EQ(good.messages.size(), 2U);
    const auto fault = [this](Json once, const char *route) {
        once["route"] = route;
        once["method"] = "GET";
        once["times"] = 1;
        addFault(once);
    };
    for (const RouteFault &c : kRouteFaults) {
        SCOPED_TRACE(c.name);
        fault(c.fault, "/api/v1/notifications");
        if (c.onSupport) {
            fault(c.fault, "/api/v1/support/conversation");
        }
        const Instant loadedAt = *state()._notificationsRefreshedAt;
        const Instant askedAt = *state()._supportRefreshedAt;
        fakes.clock.advance(seconds(1));

        // The notification centre's reload gets the failure; the shell keeps what it showed.
        auto refreshing = started(context().inbox.refreshNotifications(true));
        ASSERT_TRUE(waitFor([&] { return refreshing->done; }));
        EXPECT_TRUE(refreshing->error);
        EXPECT_EQ(inbox(), good);
        EXPECT_EQ(state()._notificationsRefreshedAt, loadedAt);
        EXPECT_FALSE(state()._notificationRefreshTask);
        supportTick();
        EXPECT_EQ(state()._supportRefreshedAt, c.onSupport ? askedAt : fakes.clock.now());
        EXPECT_EQ(shell->supportUnreadCount(), 0);

        // The next answers are taken again.
        EXPECT_EQ(await(context().inbox.refreshNotifications(true)), good);
        EXPECT_EQ(state()._notificationsRefreshedAt, fakes.clock.now());
        supportTick();
        EXPECT_EQ(state()._supportRefreshedAt, fakes.clock.now());
    }
}

TEST_F(ShellMessagesTest, AMarkAllReadWhoseRequestsFailEndsWithWhatTheServerAccepted) {
    struct Case {
        const char *name;
        const char *method; // of the request that fails: the read-all or the reload after it
        const char *route;
        bool accepted;
    };
    const Case cases[] = {
        {"the read-all refused", "POST", "/api/v1/notifications/read-all", false},
        {"the reload after it malformed", "GET", "/api/v1/notifications", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto shown = signIn(QStringLiteral("shell-mark-all-pc"));
        ASSERT_EQ(await(_admin.call("POST", QStringLiteral("/_dev/notifications"),
                                    Json{{"id", QStringLiteral("notice-%1").arg(c.method).toStdString()},
                                         {"username", kMember},
                                         {"titleEn", "Unread"}}))
                      .status,
                  200);
        start(shown);
        ASSERT_TRUE(waitFor([this] { return state()._notificationsRefreshedAt && !state()._notificationRefreshTask; }));
        const ControlNotificationInbox before = inbox();
        ASSERT_GT(before.unreadCount, 0);
        addFault({{"route", c.route}, {"method", c.method}, {"kind", "malformed_json"}, {"times", 1}});
        const Instant loadedAt = *state()._notificationsRefreshedAt;
        fakes.clock.advance(seconds(1));

        auto marking = started(context().inbox.markAllNotificationsRead());
        ASSERT_TRUE(waitFor([&] { return marking->done; }));
        EXPECT_EQ(static_cast<bool>(marking->error), !c.accepted);
        EXPECT_FALSE(state()._markAllReadTask);
        EXPECT_EQ(state()._notificationsRefreshedAt, loadedAt);
        if (c.accepted) {
            EXPECT_EQ(inbox(), before.markAllRead(fakes.clock.now()));
        } else {
            EXPECT_EQ(inbox(), before);
        }
        ASSERT_TRUE(waitFor([this] { return state()._inboxWrite.isSettled(); }));
        EXPECT_EQ(await(context().held().records.readNotificationInbox(shown.user.id))->unreadCount,
                  c.accepted ? 0 : before.unreadCount);
        for (const auto &message : await(client->notifications(shown.accessToken)).messages) {
            EXPECT_EQ(message.readAt.has_value(), c.accepted) << message.id.toStdString();
        }
        shell.reset();
    }
}

TEST_F(ShellMessagesTest, TheAutomaticSupportReplyArrivesThroughTheFiveSecondPoll) {
    const auto shown = signIn(QStringLiteral("shell-support-pc"));
    start(shown);
    ASSERT_TRUE(waitFor([this] { return state()._supportRefreshedAt && !state()._supportRefreshTask; }));
    EXPECT_TRUE(conversation().messages.empty());
    EXPECT_EQ(shell->supportUnreadCount(), 0);

    // The user writes (as the support chat sends); the assistant answers at the second read.
    const auto sent = await(client->sendSupportMessage({.accessToken = shown.accessToken, .guestToken = std::nullopt},
                                                       {.content = QStringLiteral("My connection drops"),
                                                        .clientRequestId = QStringLiteral("req-1"),
                                                        .conversationId = std::nullopt,
                                                        .diagnosticId = std::nullopt}));
    ASSERT_TRUE(sent.id);
    supportTick();
    EXPECT_EQ(conversation().id, sent.id);
    EXPECT_EQ(conversation().aiState, QStringLiteral("processing"));
    EXPECT_EQ(conversation().messages.size(), 1U);
    EXPECT_EQ(shell->supportUnreadCount(), 0);
    supportTick();
    EXPECT_EQ(conversation().aiState, QStringLiteral("ready"));
    ASSERT_EQ(conversation().messages.size(), 2U);
    EXPECT_EQ(conversation().messages[1].role, QStringLiteral("assistant"));
    EXPECT_EQ(shell->supportUnreadCount(), 1);

    // The chat over what the shell hands it reads the reply: the badge clears at once, and the
    // refresh after it closes finds the conversation read on the server.
    context().support.pushSupport(std::nullopt);
    const auto *handed = pages().topInputs<app::SupportChatPageInputs>(QStringLiteral("support"));
    ASSERT_NE(handed, nullptr);
    QPointer<app::SupportChatPage> chat =
        new app::SupportChatPage(*handed, {.clock = &fakes.clock, .navigator = &navigator});
    (void)navigator.push(chat, ui::viewOf(chat));
    ASSERT_TRUE(waitFor([this] { return shell->supportUnreadCount() == 0; }));
    ASSERT_TRUE(waitFor([&] { return !chat->loading() && !chat->loadInFlight(); }));
    EXPECT_EQ(chat->messageList().size(), 2U);
    // A second later (before the page's reload and the next poll), the page closes.
    fakes.clock.advance(seconds(1));
    navigator.close(chat);
    pages().closeAll();
    ASSERT_TRUE(waitFor(
        [this] { return state()._supportRefreshedAt == fakes.clock.now() && !state()._supportRefreshTask; }));
    EXPECT_EQ(conversation().unreadCount, 0);
    EXPECT_EQ(shell->supportUnreadCount(), 0);
}

TEST_F(ShellMessagesTest, AGuestConversationIsPickedUpFromTheStoredGuestKeysWithoutSignIn) {
    for (const bool storedBeforeStart : {true, false}) {
        SCOPED_TRACE(storedBeforeStart ? "stored before start-up" : "stored while the shell runs");
        fakes.store->records.clear();
        // A guest's conversation as the support chat leaves it: started on the server, its guest
        // token and id in the credential store.
        const auto sent = await(client->sendSupportMessage({},
                                                           {.content = QStringLiteral("How do I pay?"),
                                                            .clientRequestId = std::nullopt,
                                                            .conversationId = std::nullopt,
                                                            .diagnosticId = std::nullopt}));
        ASSERT_TRUE(sent.id);
        ASSERT_TRUE(sent.guestToken);
        const QString byId = QStringLiteral("GET /api/v1/support/conversation/") + *sent.id;
        const auto storeKeys = [&] {
            const app::HeldRecords records{fakes.store};
            await(records.records.saveSupportGuestToken(*sent.guestToken));
            await(records.records.saveSupportGuestConversationId(*sent.id));
        };
        if (storedBeforeStart) {
            storeKeys();
        }
        start();
        ASSERT_TRUE(waitFor([this] { return !state()._supportRefreshTask; }));
        if (!storedBeforeStart) {
            EXPECT_EQ(served(byId, 0), 0); // nothing to ask for yet
            storeKeys();
            supportTick();
        }
        EXPECT_FALSE(shell->signedIn());
        EXPECT_EQ(served(byId, 1), 1);
        ASSERT_TRUE(state()._supportSnapshot);
        EXPECT_EQ(conversation().id, sent.id);
        EXPECT_EQ(conversation().aiState, QStringLiteral("processing"));
        EXPECT_EQ(shell->supportUnreadCount(), 0);
        supportTick();
        EXPECT_EQ(served(byId, 2), 2);
        ASSERT_EQ(conversation().messages.size(), 2U);
        EXPECT_EQ(conversation().messages[1].role, QStringLiteral("assistant"));
        EXPECT_EQ(shell->supportUnreadCount(), 1);
        shell.reset();
    }
}

TEST_F(ShellMessagesTest, AMessageNamingAFailedAttemptReachesTheServerAfterTheAttemptsRecord) {
    QTemporaryDir folder;
    const auto runtime = platforms::DiagnosticsRuntime::fromDirectory(folder.path(), QStringLiteral("Windows 11"),
                                                                      fakes.clock, fakes.random);
    auto first = inputs(signIn(QStringLiteral("shell-flush-pc")));
    first.runtime = runtime;
    shell = std::make_unique<app::AppShell>(first, fakes.services());
    settle();
    ASSERT_TRUE(context().diagnosticsReporter);

    // A failed connection attempt; the server holds the uploads of its records (the attempt's
    // result and its incident) back for two seconds each.
    const QString route = QStringLiteral("POST /api/v1/diagnostics/connection-results");
    for (const char *held : {"/api/v1/diagnostics/connection-results", "/api/v1/diagnostics/incidents"}) {
        addFault(Json{{"route", held}, {"kind", "slow"}, {"delayMs", 2000}, {"times", 1}});
    }
    const auto attempt = context().attempts.begin(vlessRealityNode(), QStringLiteral("node-fra-1"), QStringLiteral("connect"));
    ASSERT_TRUE(attempt);
    const auto error = std::make_exception_ptr(StateException(QStringLiteral("the core did not start")));
    context().attempts.fail(attempt, {std::nullopt, error, QStringLiteral("start_core")});
    const auto attemptId = state()._lastFailedDiagnosticId;
    ASSERT_TRUE(attemptId);
    static const QRegularExpression uploadHeld(QStringLiteral("POST /api/v1/diagnostics/\\S+ -> fault"));
    ASSERT_TRUE(waitFor([&] { return _server.log().contains(uploadHeld); })) << "the uploads are under way";

    // The support chat over what the shell hands it sends a message naming the attempt.
    context().support.pushSupport(attemptId);
    const auto *handed = pages().topInputs<app::SupportChatPageInputs>(QStringLiteral("support"));
    ASSERT_NE(handed, nullptr);
    ASSERT_EQ(handed->diagnosticId, attemptId);
    QPointer<app::SupportChatPage> chat = new app::SupportChatPage(*handed, {.clock = &fakes.clock, .navigator = &navigator});
    (void)navigator.push(chat, ui::viewOf(chat));
    ASSERT_TRUE(waitFor([&] { return !chat->loading() && !chat->loadInFlight(); }));
    chat->setComposerText(QStringLiteral("It does not connect"));
    chat->send();
    ASSERT_TRUE(waitFor([&] { return !chat->sending(); }));
    EXPECT_TRUE(chat->error().isEmpty()) << chat->error().toStdString();

    // The server logs a held request when it arrives, so the attempt's result, held after its
    // incident, arrives before the message; what the server attached to the message shows that it
    // had stored the records by then. The log may lag behind the answer the chat has: both lines
    // are waited for.
    static const QRegularExpression messagePosted(QStringLiteral("POST /api/v1/support/conversation/\\S+/messages ->"));
    ASSERT_TRUE(waitFor([&] { return _server.log().contains(messagePosted); })) << _server.log().toStdString();
    ASSERT_TRUE(waitFor([&] { return _server.log().contains(route + QStringLiteral(" -> fault")); }));
    const QString log = _server.log();
    const auto upload = log.indexOf(route + QStringLiteral(" -> fault"));
    const auto message = log.indexOf(messagePosted);
    EXPECT_LT(upload, message);
    ASSERT_TRUE(chat->conversationId());
    const auto stored = await(client->supportConversation({.accessToken = first.session->accessToken, .guestToken = std::nullopt},
                                                          chat->conversationId()));
    const auto attached = std::find_if(stored.diagnostics.begin(), stored.diagnostics.end(),
                                       [&](const control::SupportDiagnostic &d) { return d.id == *attemptId; });
    ASSERT_NE(attached, stored.diagnostics.end());
    EXPECT_EQ(attached->errorCode, app::ConnectionAttempts::errorCode(error)) << "the record reached the server first";
    EXPECT_FALSE(attached->errorCode.isEmpty());
    navigator.close(chat);
    pages().closeAll();
    shell.reset();
    runtime->dispose();
    settle();
}

} // namespace
} // namespace tarvo::testing
