// The notification centre over the real control client against the dev control server on
// 127.0.0.1, with a test wiring in the shell's place (its inbox, refresh and read-all): a
// notification published through the admin route reaches the inbox, opens once from the banner
// and is marked read on the server; read-all reaches the server; injected failures restore rows.
#include "features/notifications/notification_center_page.hpp"
#include "features/notifications/notification_detail_page.hpp"

#include "dev_server_page_fixture.hpp"

#include <gtest/gtest.h>

namespace tarvo::testing {
namespace {

using app::NotificationCenterPage;
using control::ControlApiClient;
using control::ControlNotification;
using control::ControlNotificationInbox;
using json::Json;

// The shell's part: its inbox, its forced refresh and read-all, its local read mark and the
// banner's choice (the first unread banner notification).
struct ShellWiring {
    std::shared_ptr<ControlApiClient> client;
    QString accessToken;
    // The page's callbacks change this copy, which refresh() and the read mark replace as a whole.
    // The unread count and banner() are read from it.
    ControlNotificationInbox inbox;

    // The merge reads inbox only after the reply has arrived, so a message marked read while the
    // request was under way is taken into account. If the request throws, inbox keeps its old
    // value.
    QCoro::Task<ControlNotificationInbox> refresh() {
        auto read = client->notifications(accessToken);
        const ControlNotificationInbox fresh = co_await read;
        ControlNotificationInbox merged = fresh.preserveReadStateFrom(inbox);
        inbox = merged;
        co_return merged;
    }
    // The reload starts only once the post has ended, because a QCoro task begins running when it
    // is called and an earlier read could still return unread messages. If the post throws, the
    // reload is skipped and inbox stays as it was.
    QCoro::Task<ControlNotificationInbox> markAllRead() {
        auto post = client->markAllNotificationsRead(accessToken);
        co_await post;
        auto reload = refresh();
        co_return co_await reload;
    }
    // Takes the first match in inbox order, so marking that message read makes the next unread
    // banner message the choice, or none.
    [[nodiscard]] std::optional<ControlNotification> banner() const {
        for (const auto &message : inbox.messages) {
            if (message.showBanner && !message.readAt) {
                return message;
            }
        }
        return std::nullopt;
    }
};

class NotificationCenterDevServerTest : public DevServerPageFixture {
protected:
    NotificationCenterDevServerTest() {
        shell.client = serverClient();
        shell.accessToken =
            await(shell.client->login(QString::fromLatin1(kMember), QString::fromLatin1(kMemberPassword))).accessToken;
    }
    // Runs while shell and navigator still exist, since the pages' callbacks reach into this
    // fixture.
    ~NotificationCenterDevServerTest() override { navigator.closeAllAboveFirst(); }

    // Call shell.refresh() first, because the page starts from the inbox the shell holds at this
    // moment. Returns once the first load has ended; with an initial message, its detail page is
    // then on top of the navigator.
    NotificationCenterPage &open(std::optional<ControlNotification> initial) {
        app::NotificationCenterPageInputs in;
        in.session.client = shell.client;
        in.session.accessToken = shell.accessToken;
        in.languageName = QStringLiteral("english");
        in.inbox = shell.inbox;
        in.onRefresh = [this] { return shell.refresh(); };
        in.onMarkAllRead = [this] { return shell.markAllRead(); };
        // Changes only the shell's inbox, so the unread count and the banner follow without a
        // reload.
        in.onMarkRead = [this](QString id) { shell.inbox = shell.inbox.markRead(id, pageClock.now()); };
        in.initialMessage = std::move(initial);
        centre = new NotificationCenterPage(std::move(in), {.clock = &pageClock, .navigator = &navigator});
        (void)navigator.push(centre, ui::viewOf(centre));
        centre->viewShown();
        settle();
        return *centre;
    }
    void settle() {
        EXPECT_TRUE(spinUntil([this] { return !centre->loading(); }, std::chrono::seconds(20)));
    }
    // Asks the server afresh instead of reading shell.inbox, so a local read mark cannot satisfy
    // the check. An id the server doesn't list gives false, just like an unread one.
    [[nodiscard]] bool readOnServer(const QString &id) {
        for (const auto &message : await(shell.client->notifications(shell.accessToken)).messages) {
            if (message.id == id) {
                return message.readAt.has_value();
            }
        }
        return false;
    }
    // False also when no row has this id, so a test that expects a read row should first know that
    // the row is listed.
    [[nodiscard]] bool shownUnread(const QString &id) const {
        for (const auto &row : centre->rows()->rows()) {
            if (row.id == id) {
                return row.unread;
            }
        }
        return false;
    }

    ShellWiring shell;
    ui::PageNavigator navigator;
    QPointer<NotificationCenterPage> centre;
};

TEST_F(NotificationCenterDevServerTest, APublishedBannerNotificationOpensOnceAndIsMarkedReadOnTheServer) {
    admin("/_dev/notifications",
          Json{{"id", "notice-banner"}, {"kind", "payment"}, {"priority", "urgent"}, {"showBanner", true},
               {"action", "payment_orders"}, {"titleEn", "Order <b>42</b> is paid"}, {"bodyEn", "Thanks!"}},
          200);
    (void)await(shell.refresh());
    // Taken after the refresh, so it already counts the new notification: a count of 3 here must
    // be 2 once the notification is read.
    const std::int64_t bellBefore = shell.inbox.unreadCount;
    const auto banner = shell.banner();
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->id, QStringLiteral("notice-banner"));
    EXPECT_EQ(banner->titleFor(QStringLiteral("en")), QStringLiteral("Order <b>42</b> is paid"));

    auto &page = open(banner);
    auto *detail = qobject_cast<app::NotificationDetailPage *>(navigator.top());
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->notification().id, QStringLiteral("notice-banner"));
    EXPECT_TRUE(detail->actionShown());
    ASSERT_TRUE(spinUntil([&] { return !shownUnread(QStringLiteral("notice-banner")); }, std::chrono::seconds(10)));
    EXPECT_TRUE(readOnServer(QStringLiteral("notice-banner")));
    EXPECT_EQ(shell.inbox.unreadCount, bellBefore - 1) << "the bell follows";
    EXPECT_NE(shell.banner().has_value() ? shell.banner()->id : QString(), QStringLiteral("notice-banner"))
        << "the banner moves on";

    navigator.pop();
    // A second load must not open the initial message again, so the depth stays at 1 after the
    // pop.
    page.refresh();
    settle();
    EXPECT_EQ(navigator.depth(), 1) << "opened once";

    // A refused read mark leaves the row unread; read-all dropped restores the rows.
    admin("/_dev/faults", Json{{"route", "/api/v1/notifications/{id}/read"}, {"kind", "status"}, {"status", 500}, {"times", 1}}, 201);
    // The last message must be another one than the banner's, which is read by now; the assertion
    // below stops the test otherwise.
    const QString other = page.inbox().messages.back().id;
    ASSERT_TRUE(shownUnread(other));
    page.open(other);
    ASSERT_TRUE(spinUntil([&] { return !page.error().isEmpty(); }, std::chrono::seconds(10)));
    EXPECT_TRUE(shownUnread(other));
    navigator.pop();

    admin("/_dev/faults", Json{{"route", "/api/v1/notifications/read-all"}, {"kind", "drop"}, {"times", 1}}, 201);
    page.markAllRead();
    // The rows turn read as soon as read-all is called, so this waits for the failure to turn them
    // back.
    ASSERT_TRUE(spinUntil([&] { return shownUnread(other); }, std::chrono::seconds(10)));
    EXPECT_FALSE(page.error().isEmpty());
    EXPECT_FALSE(readOnServer(other));

    // The fault was set for one call, so this one gets through.
    page.markAllRead();
    // Checked before the event loop runs again, so the button must go without waiting for the
    // reply.
    EXPECT_FALSE(page.markAllShown()) << "every row read at once";
    // The shell's inbox follows once its read-all and reload have ended.
    ASSERT_TRUE(spinUntil([&] { return shell.inbox.unreadCount == 0; }, std::chrono::seconds(10)));
    EXPECT_TRUE(readOnServer(other)) << "read-all reached the server";
    EXPECT_FALSE(shell.banner());
    EXPECT_FALSE(shownUnread(other));
}

} // namespace
} // namespace tarvo::testing
