// The shell's real pages in a real window: each push shows its page with the inputs it was
// handed, the node page turns into the other list when the view changes, and every way of
// closing a page completes its future.

#include "node_screen_inputs.hpp"
#include "screen_test_kit.hpp"

#include "main/navigator_shell_pages.hpp"

#include "features/notifications/notification_center_page.hpp"
#include "features/notifications/notifications_module.hpp"
#include "features/payment/payment_icon_cache.hpp"
#include "features/payment/payment_module.hpp"
#include "features/payment/payment_orders_page.hpp"
#include "features/payment/payment_page.hpp"
#include "features/support/support_chat_page.hpp"
#include "features/support/support_module.hpp"
#include "main/screens/frame/support_telegram_button.hpp"
#include "main/screens/nodes/nodes_page.hpp"

#include <gtest/gtest.h>

namespace tarvo::app {
namespace {

// Pushes real pages through NavigatorShellPages into a window and follows each by the PushedPage
// it returns: the id finds the page's controller and place in the stack, the closed future tells
// when it has ended. Payment and chat pages get a client whose requests fail, so no server is
// needed. Members that pages points to are declared before it and therefore outlive it.
class NavigatorShellPagesTest : public ::testing::Test {
protected:
    // The page types must be known to the window's QML engine before a test pushes one. The body
    // runs after the members are built, so the engine already exists here.
    NavigatorShellPagesTest() {
        registerNotificationsModule(window.engine());
        registerSupportModule(window.engine());
        registerPaymentModule(window.engine(), PaymentIconCache::shared());
    }
    // Closes what a test left open while the members are still alive. The inputs' lambdas capture
    // the fixture, so no page should remain once its members start to go.
    ~NavigatorShellPagesTest() override { services.navigator.closeAllAboveFirst(); }

    [[nodiscard]] bool showsPage(const char *key) {
        // A pushed page may need several frames before it is visible, so this polls and gives
        // false only when the wait runs out.
        return window.waitFor([&] { return window.shown(QString::fromLatin1(key)); });
    }
    // Built anew on each call from the current title, which is how a later change of that field
    // can reach a page that is already open.
    [[nodiscard]] SimpleNodesPageInputs simpleList() const {
        SimpleNodesPageInputs inputs;
        inputs.title = title;
        inputs.emptyText = QStringLiteral("Nothing here");
        // Completes at once, as connecting is not part of these tests.
        inputs.onConnect = [](QString) -> QCoro::Task<void> { co_return; };
        return inputs;
    }
    // A session whose control server refuses every connection.
    [[nodiscard]] PaymentPageInputs payment() const {
        PaymentPageInputs inputs;
        inputs.session.client = refusing;
        inputs.session.accessToken = QStringLiteral("access-1");
        // Returns the key itself as its text, so the page needs no translations.
        inputs.t = [](const QString &key) { return key; };
        return inputs;
    }
    // A guest's chat over the same server.
    [[nodiscard]] SupportChatPageInputs guestChat() const {
        SupportChatPageInputs inputs;
        inputs.client = refusing;
        inputs.t = [](const QString &key) { return key; };
        inputs.flushDiagnostics = []() -> QCoro::Task<void> { co_return; };
        inputs.onUnreadChanged = [](std::int64_t) {};
        return inputs;
    }

    // One client serves both the payment and the chat inputs. Creating it contacts nothing; the
    // refusal comes when a page sends its first request.
    std::shared_ptr<control::ControlApiClient> refusing =
        control::ControlApiClient::fromString(QStringLiteral("http://127.0.0.1:9"));
    testing::ScreenServices services;
    testing::ScreenWindow window{services};
    testing::NodesShell shell;
    testing::FakeUrlLauncher launcher;
    SecureRandom random;
    NavigatorShellPages pages{{.language = &services.language,
                               .navigator = &services.navigator,
                               .modals = &services.modals,
                               .notices = &services.notices,
                               .clock = &services.clock,
                               .random = &random,
                               .launcher = &launcher.client()}};
    // Read through lambdas that capture the fixture, so assigning a new value is not enough by
    // itself: the page asks again after shell.changed().
    bool simpleView = true;
    QString title = QStringLiteral("Pick one");
};

TEST_F(NavigatorShellPagesTest, TheNodePageShowsTheListOfTheViewAndTakesTheOtherWhenTheViewChanges) {
    // The view and the simple list are handed over as functions, not values, so that the one open
    // page can ask for them again later.
    const PushedPage pushed = pages.pushNodeList({.simpleView = [this] { return simpleView; },
                                                  .full = shell.inputs(),
                                                  .simple = [this] { return simpleList(); }});
    ASSERT_TRUE(showsPage("simple-nodes-list"));
    EXPECT_EQ(window.textOf(QStringLiteral("simple-nodes-title")), title);
    EXPECT_TRUE(pages.isTop(pushed.id));

    // The view stays the same here, so only the list's contents are renewed. The switch to the
    // other list is tested separately below.
    title = QStringLiteral("Pick another");
    shell.changed();
    ASSERT_TRUE(window.waitFor([&] { return window.textOf(QStringLiteral("simple-nodes-title")) == title; }));

    simpleView = false;
    shell.changed();
    ASSERT_TRUE(showsPage("nodes-grid"));
    // The same id now leads to the full list's controller. Together with a depth of 1 and an
    // unsettled future this shows that the page changed in place: a close followed by a new push
    // would have ended the future the caller is waiting on.
    EXPECT_NE(qobject_cast<NodesPage *>(pages.controllerOf(pushed.id)), nullptr);
    EXPECT_EQ(services.navigator.depth(), 1);
    EXPECT_FALSE(pushed.closed.isSettled());

    pages.close(pushed.id);
    // Checked without waiting for a frame, so close() must settle the future before it returns.
    EXPECT_TRUE(pushed.closed.isSettled());
    EXPECT_FALSE(pages.isShown(pushed.id));
    EXPECT_EQ(services.navigator.depth(), 0);
}

TEST_F(NavigatorShellPagesTest, TheCentreAndTheChatShowTheirPagesAndEveryCloseEndsThem) {
    NotificationCenterPageInputs centreInputs;
    centreInputs.languageName = QStringLiteral("english");
    const PushedPage centre = pages.pushNotificationCenter(std::move(centreInputs));
    ASSERT_TRUE(showsPage("notification-center"));
    EXPECT_NE(qobject_cast<NotificationCenterPage *>(pages.controllerOf(centre.id)), nullptr);

    const PushedPage chat = pages.pushSupportChat(guestChat());
    ASSERT_TRUE(showsPage("support-chat-page"));
    auto *chatPage = qobject_cast<SupportChatPage *>(pages.controllerOf(chat.id));
    ASSERT_NE(chatPage, nullptr);
    // The chat page exposes this button as a general object, so the cast checks that the shell
    // gave it the real one.
    EXPECT_NE(qobject_cast<SupportTelegramButton *>(chatPage->telegramButton()), nullptr);
    EXPECT_TRUE(pages.isTop(chat.id));
    // The centre is still open beneath the chat, but only the uppermost page counts as top.
    EXPECT_FALSE(pages.isTop(centre.id));

    // The chat's back button, then the shell closing all.
    services.navigator.pop();
    // Popping through the navigator, without the shell's own close(), must settle the chat's
    // future too, and leave the page below untouched.
    EXPECT_TRUE(chat.closed.isSettled());
    EXPECT_FALSE(centre.closed.isSettled());
    EXPECT_TRUE(pages.isTop(centre.id));
    pages.closeAll();
    EXPECT_TRUE(centre.closed.isSettled());
    EXPECT_EQ(services.navigator.depth(), 0);
}

TEST_F(NavigatorShellPagesTest, ThePaymentPagesLoadOverTheSessionTheyWereHanded) {
    const PushedPage purchase = pages.pushPayment(payment());
    ASSERT_TRUE(showsPage("payment-page"));
    EXPECT_NE(qobject_cast<PaymentPage *>(pages.controllerOf(purchase.id)), nullptr);
    // The failure view shows that the page got past its loading state through the client in its
    // inputs; an empty page would not be enough.
    EXPECT_TRUE(showsPage("payment-load-failed")); // the session's server refused the catalogue

    const PushedPage orders = pages.pushPaymentOrders(payment());
    ASSERT_TRUE(showsPage("payment-orders-page"));
    EXPECT_NE(qobject_cast<PaymentOrdersPage *>(pages.controllerOf(orders.id)), nullptr);
    EXPECT_TRUE(showsPage("payment-orders-failed"));

    // Closing the lower page closes the one above it too.
    pages.close(purchase.id);
    EXPECT_TRUE(purchase.closed.isSettled());
    EXPECT_TRUE(orders.closed.isSettled());
}

} // namespace
} // namespace tarvo::app
