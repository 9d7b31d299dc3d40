// The recent orders and one order's detail over scripted exchanges: which orders are listed, the
// failure view, the badge and labels, the checks with their round, resuming, and deletion with its
// question and the stored pending order.
#include "payment_page_fixture.hpp"

#include "base/errors/control_api_exception.hpp"

#include <gtest/gtest.h>

namespace tarvo::testing {
namespace {

using namespace std::chrono_literals;

// Drives the list page and the detail page it opens. A test scripts the replies, opens a page
// through openList or openDetail, acts on it, then compares the page's state, the requests sent
// and the log. Replies are used up in the order they were added, so each one has to be queued
// before the step that asks for it.
class PaymentOrdersTest : public PaymentPageFixture {
protected:
    PaymentOrdersPage &openList(QByteArray orders) {
        // The reply goes in before the page exists, because opening the page is what starts the
        // load that the spin below waits for.
        transport->add(ScriptedReply::json(200, std::move(orders)));
        list = new PaymentOrdersPage(inputs(), services());
        (void)services().navigator->push(list, ui::viewOf(list));
        // Without this wait a test would read the rows of a list that has no answer yet.
        EXPECT_TRUE(spinUntil([this] { return !list->loading(); }));
        return *list;
    }

    // Opens the detail page of `order` from the list; replies for what it asks at once come first.
    PaymentOrderDetailPage &openDetail(const OrderJson &order, std::vector<ScriptedReply> replies = {}) {
        // The list takes its own reply before the detail's replies are queued. Adding them earlier
        // would hand the first of them to the wrong request if the list had not asked yet. A
        // pending order is checked as soon as it opens, so its caller passes at least one reply;
        // the other statuses used here need none.
        auto &orders = openList(ordersJson({order}));
        for (auto &reply : replies) {
            transport->add(std::move(reply));
        }
        orders.openOrder(QString::fromLatin1(order.number));
        EXPECT_TRUE(spinUntil([this] { return navigator.depth() >= 2; }));
        detail = qobject_cast<PaymentOrderDetailPage *>(navigator.top());
        EXPECT_NE(detail, nullptr);
        // Lets the check made on opening finish, so that a test starts from an idle page and
        // counts only what it triggers itself.
        EXPECT_TRUE(spinUntil([this] { return !detail->checking(); }));
        return *detail;
    }

    // Presses one button of the question on top. The dialog appears only after deleteOrder has run
    // for a while, so callers first spin until modals.top() is set.
    void answer(bool yes) {
        auto *dialog = qobject_cast<ui::ConfirmationDialog *>(modals.top());
        ASSERT_NE(dialog, nullptr) << "no question is shown";
        // The text is copied before a button is pressed, since the dialog need not outlive its
        // answer.
        question = dialog->message();
        yes ? dialog->confirmPressed() : dialog->cancelPressed();
    }

    // Counts the checks of one order since the test began. The check made on opening is included,
    // which is why the tests about rounds subtract an earlier count.
    [[nodiscard]] int confirmsOf(const char *number) const {
        return requestsTo(QByteArrayLiteral("POST /api/v1/payments/orders/") + number + "/confirm");
    }

    // Plain pointers to the pages opened last; the navigator owns the pages, so these must not be
    // used after a page has been closed and destroyed.
    PaymentOrdersPage *list = nullptr;
    PaymentOrderDetailPage *detail = nullptr;
    QString question;
};

TEST_F(PaymentOrdersTest, ListsTheFirstTenOrdersThatAreNotDeletedInServerOrder) {
    std::vector<OrderJson> orders;
    static const char *numbers[] = {"A1", "A2", "A3", "A4", "A5", "A6", "A7", "A8",
                                    "A9", "A10", "A11", "A12", "A13", "A14", "A15"};
    // Indexes 1, 4 and 9 are A2, A5 and A10. Twelve orders remain, and the limit of ten cuts A14
    // and A15. The deleted ones must be dropped before the limit is applied: cutting to A1 to A10
    // first would leave only seven rows.
    for (int i = 0; i < 15; ++i) {
        orders.push_back({numbers[i], (i == 1 || i == 4 || i == 9) ? "deleted" : "paid"});
    }
    auto &page = openList(ordersJson(orders));
    QStringList listed;
    for (const auto &order : page.orders()) {
        listed.append(order.number);
    }
    EXPECT_EQ(listed, (QStringList{"A1", "A3", "A4", "A6", "A7", "A8", "A9", "A11", "A12", "A13"}));
    // Listing costs a single request; the list itself checks no order.
    EXPECT_EQ(requestLines(), (std::vector<QByteArray>{"GET /api/v1/payments/orders"}));
}

TEST_F(PaymentOrdersTest, RowsShowBadgePlanMethodTimeAndAmount) {
    // An empty channel name makes the row fall back to the method's number, hence "#7". The
    // creation time 08:30 UTC reads 11:30 because the fixture's zone is three hours ahead, and
    // 19900 minor units read as 199.
    auto &page = openList(ordersJson({{"N1", "paid", nullptr, ""}, {"N2", "pending", nullptr, "SBP"}}));
    const auto rows = page.orderRows();
    ASSERT_EQ(rows.size(), 2);
    const auto first = rows[0].toMap();
    EXPECT_EQ(first.value("plan").toString(), QStringLiteral("Monthly"));
    EXPECT_EQ(first.value("subtitle").toString(), QStringLiteral("#7 · 2026-01-01 11:30"));
    EXPECT_EQ(first.value("amount").toString(), QStringLiteral("₽ 199"));
    EXPECT_EQ(first.value("badge").toMap().value("text").toString(), english("payment_status_paid"));
    EXPECT_EQ(first.value("badge").toMap().value("color").value<QColor>(), QColor(0x65E8B7));
    EXPECT_EQ(rows[1].toMap().value("subtitle").toString(), QStringLiteral("SBP · 2026-01-01 11:30"));
}

// The view sizes one badge column for all rows by the longest badge text of the list.
TEST_F(PaymentOrdersTest, TheWidestBadgeTextIsTheLongestStatusTextOfTheList) {
    auto &page = openList(ordersJson({{"N1", "pending"}, {"N2", "replaced"}, {"N3", "paid"}}));
    EXPECT_EQ(page.widestBadgeText(), english("payment_status_replaced"));
    // The second answer has no replaced order, so the widest text has to be worked out again from
    // the new list instead of being kept from the old one. Going from three orders to two shows
    // that the answer has arrived.
    transport->add(ScriptedReply::json(200, ordersJson({{"N4", "paid"}, {"N5", "pending"}})));
    page.reload();
    EXPECT_TRUE(spinUntil([&] { return page.orders().size() == 2; }));
    EXPECT_EQ(page.widestBadgeText(), english("payment_status_pending"));
}

TEST_F(PaymentOrdersTest, AFailedLoadShowsTheFailureViewUntilTheNextAnswer) {
    // Builds the page by hand because openList scripts a successful answer.
    transport->add(ScriptedReply::json(500, errorJson("internal", "boom")));
    list = new PaymentOrdersPage(inputs(), services());
    (void)navigator.push(list, ui::viewOf(list));
    ASSERT_TRUE(spinUntil([this] { return !list->loading(); }));
    EXPECT_EQ(list->errorText(), english("payment_load_failed"));
    EXPECT_EQ(logLines("payment_order_list_failed").size(), 1);

    // Holding the reply opens a window in which the reload is running and unanswered, the only
    // time at which an error kept until the answer differs from one cleared at the start.
    transport->add(held(ScriptedReply::json(200, ordersJson({}))));
    list->reload();
    settle();
    EXPECT_EQ(list->errorText(), english("payment_load_failed")); // kept until the answer
    gates.back().complete();
    ASSERT_TRUE(spinUntil([this] { return list->errorText().isEmpty(); }));
    // An empty list is a valid answer and must not be taken for a failure.
    EXPECT_TRUE(list->orders().empty());
}

TEST_F(PaymentOrdersTest, OpeningAPendingOrderChecksItOnceAndOtherStatusesNever) {
    auto &pending = openDetail({"N1"}, {ScriptedReply::json(200, OrderJson{"N1"}.text())});
    // One reply was scripted and used up by the opening; the extra turns give a second, unwanted
    // check the chance to show up in the count.
    settle();
    EXPECT_EQ(confirmsOf("N1"), 1);
    EXPECT_EQ(pending.message(), english("payment_not_confirmed"));
    // The check made on opening stands alone and does not start the timed round.
    EXPECT_FALSE(pending.roundRunning());
    EXPECT_TRUE(pending.canContinue());
    EXPECT_TRUE(pending.deleteShown());

    navigator.closeAllAboveFirst();
    auto &paid = openDetail({"N2", "paid", nullptr});
    settle();
    EXPECT_EQ(confirmsOf("N2"), 0);
    EXPECT_FALSE(paid.canContinue());
    EXPECT_FALSE(paid.deleteShown());
    // Back in the application while a paid order is shown: no request either.
    lifecycle.setResumed(false);
    // The lifecycle has to leave the resumed state first, or there would be no return for the page
    // to notice.
    lifecycle.setResumed(true);
    settle();
    EXPECT_EQ(confirmsOf("N2"), 0);
}

TEST_F(PaymentOrdersTest, AnUnknownStatusShowsItsKeyInBlueWithNoAction) {
    auto &page = openDetail({"N1", "chargeback"});
    const auto badge = page.orderView().value("badge").toMap();
    // No text exists for this status, so the lookup gives back the key itself. The page still
    // shows the order, but offers neither continuing nor deleting.
    EXPECT_EQ(badge.value("text").toString(), QStringLiteral("payment_status_chargeback"));
    EXPECT_EQ(badge.value("color").value<QColor>(), QColor(0x83D7FF));
    EXPECT_FALSE(page.canContinue());
    EXPECT_FALSE(page.deleteShown());
}

TEST_F(PaymentOrdersTest, AReplacedOrderResumesOnlyWithAnHttpsCheckout) {
    auto &https = openDetail({"N1", "replaced"});
    EXPECT_TRUE(https.canContinue());
    EXPECT_FALSE(https.deleteShown());
    https.openCheckout();
    ASSERT_TRUE(spinUntil([this] { return launcher.calls().size() == 1; }));
    // The address is the scripted base with the order number appended, as OrderJson writes it.
    EXPECT_EQ(launcher.calls()[0], QStringLiteral("https://pay.test/checkout/N1"));
    navigator.closeAllAboveFirst();
    // The status is the same and only the scheme differs, so a refusal here can come only from the
    // address.
    auto &plain = openDetail({"N2", "replaced", "http://pay.test/checkout/"});
    EXPECT_FALSE(plain.canContinue());
}

TEST_F(PaymentOrdersTest, ACheckoutTheLauncherRefusesOrFailsOnIsShownAndLogged) {
    const struct {
        const char *name;
        FakeUrlLauncher::Answer answer;
        const char *level;
        const char *reason;
    } cases[] = {
        {"refused", FakeUrlLauncher::Answer::refused, "warn", "launcher_rejected"},
        {"failed", FakeUrlLauncher::Answer::error, "error", "launcher_exception"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the answer "opened" that the fixture's constructor gave for this address.
        launcher.answer(QStringLiteral("https://pay.test/checkout/N1"), c.answer);
        // The log keeps growing across the cases, so each case compares with the count it found:
        // the second one starts at 1 and expects 2.
        const auto before = logLines("payment_checkout_open_failed").size();
        auto &page = openDetail({"N1", "replaced"});
        page.openCheckout();
        ASSERT_TRUE(spinUntil([&] { return page.message().has_value(); }));
        EXPECT_EQ(page.message(), english("payment_open_failed"));
        const auto lines = logLines("payment_checkout_open_failed");
        ASSERT_EQ(lines.size(), before + 1);
        EXPECT_TRUE(lines.back().contains(QStringLiteral("\"level\":\"%1\"").arg(QString::fromLatin1(c.level))))
            << lines.back().toStdString();
        EXPECT_TRUE(lines.back().contains(QStringLiteral("\"reason\":\"%1\"").arg(QString::fromLatin1(c.reason))));
        EXPECT_TRUE(lines.back().contains(QStringLiteral("\"order\":\"N1\"")));
        navigator.closeAllAboveFirst();
    }
}

TEST_F(PaymentOrdersTest, ARoundMakes20ChecksWithItsButtonDisabledWhileItsTimerRuns) {
    std::vector<ScriptedReply> replies;
    // One reply serves the check on opening and twenty serve the round. The last is spare, so that
    // a twenty-first check would be answered and counted.
    for (int i = 0; i < 22; ++i) {
        replies.push_back(ScriptedReply::json(200, OrderJson{"N1"}.text()));
    }
    auto &page = openDetail({"N1"}, std::move(replies));
    const int before = confirmsOf("N1");
    const auto start = clock->now();
    page.startRound();
    settle();
    // The first check has been answered by now, yet the button stays disabled, because it follows
    // the round's timer and not the single request.
    EXPECT_FALSE(page.checkEnabled());
    EXPECT_EQ(page.checkText(), english("payment_completed")); // between the checks
    while (page.roundRunning()) {
        advance(1s);
        // Bounds the loop, so a round that fails to end breaks the test instead of hanging it.
        ASSERT_LT(clock->now() - start, 120s);
    }
    settle();
    EXPECT_EQ(confirmsOf("N1") - before, 20);
    // With three seconds between ticks the checks fall at 0, 3, and so on up to 57 seconds, which
    // makes twenty; the round ends one interval after the last, at 60.
    EXPECT_EQ(clock->now() - start, 60s);
    EXPECT_TRUE(page.checkEnabled());
    EXPECT_EQ(page.checkText(), english("payment_check_again"));
    EXPECT_EQ(page.message(), english("payment_not_confirmed"));
}

TEST_F(PaymentOrdersTest, APaidAnswerInARoundClearsTheRecordRefreshesAndEndsTheActions) {
    await(credentials->savePendingPaymentNumber(QStringLiteral("OTHER")));
    // Three answers are lined up: pending for the opening, pending for the round's first check,
    // and paid for the tick at three seconds.
    auto &page = openDetail({"N1"}, {ScriptedReply::json(200, OrderJson{"N1"}.text())});
    transport->add(ScriptedReply::json(200, OrderJson{"N1"}.text()));
    transport->add(ScriptedReply::json(
        200, OrderJson{"N1", "paid", nullptr, "SBP",
                       R"(,"paidAt":"2026-01-01T09:00:00Z","allowedUntilBefore":"2026-01-10T00:00:00Z","allowedUntilAfter":"2026-02-09T00:00:00Z")"}
                 .text()));
    page.startRound();
    advance(3s);
    // Both conditions are needed, since the new status and the account refresh are separate
    // effects of the paid answer.
    ASSERT_TRUE(spinUntil([&] { return page.order().status == QLatin1String("paid") && refreshes == 1; }));
    settle();
    EXPECT_FALSE(storedOrder().has_value()); // whatever order it named
    EXPECT_EQ(updatedAccounts.size(), 1u);
    EXPECT_FALSE(page.roundRunning());
    EXPECT_FALSE(page.canContinue());
    EXPECT_FALSE(page.deleteShown());
    EXPECT_EQ(page.orderView().value("badge").toMap().value("color").value<QColor>(), QColor(0x65E8B7));
    EXPECT_TRUE(page.orderView().value("expiryShown").toBool());
    EXPECT_EQ(page.orderView().value("after").toString(), QStringLiteral("2026-02-09"));
    EXPECT_EQ(navigator.top(), &page); // the page stays open
}

TEST_F(PaymentOrdersTest, APaidAnswerWhoseAccountRefreshFailsEndsTheRoundWithTheCheckFailure) {
    auto &page = openDetail({"N1"}, {ScriptedReply::json(200, OrderJson{"N1"}.text())});
    refreshFailure = std::make_exception_ptr(ControlApiException::networkError());
    transport->add(ScriptedReply::json(200, OrderJson{"N1", "paid"}.text()));
    page.startRound();
    // The refresh is counted as soon as it is called, while the check that called it is still
    // running; the second condition waits for that check to deal with the outcome.
    ASSERT_TRUE(spinUntil([&] { return refreshes == 1 && !page.checking(); }));
    settle();
    EXPECT_FALSE(page.roundRunning());
    EXPECT_EQ(page.message(), english("payment_check_failed"));
    EXPECT_TRUE(updatedAccounts.empty());
    EXPECT_EQ(logLines("payment_order_check_failed").size(), 1);
}

TEST_F(PaymentOrdersTest, ATerminalAnswerShowsTheReconciliationErrorAsPlainText) {
    // The check on opening is what turns this pending order into a failed one; no round is
    // started.
    auto &page = openDetail({"N1"}, {ScriptedReply::json(200, OrderJson{"N1", "failed", nullptr, "SBP",
                                                                        R"(,"reconciliationError":"<i>late</i> & short")"}
                                                                  .text())});
    settle();
    EXPECT_EQ(page.order().status, QStringLiteral("failed"));
    // The server's text comes back character for character, tags and ampersand included, so the
    // view must show it as plain text.
    EXPECT_EQ(page.reconciliationNotice(), QStringLiteral("<i>late</i> & short"));
    EXPECT_EQ(logLines("payment_order_terminal_failure").size(), 1);
}

TEST_F(PaymentOrdersTest, DeletingAPendingOrderClearsTheRecordOnlyWhenItNamesIt) {
    for (const char *stored : {"N1", "OTHER"}) {
        SCOPED_TRACE(stored);
        await(credentials->savePendingPaymentNumber(QString::fromLatin1(stored)));
        auto &page = openDetail({"N1"}, {ScriptedReply::json(200, OrderJson{"N1"}.text())});
        page.deleteOrder();
        ASSERT_TRUE(spinUntil([this] { return modals.top() != nullptr; }));
        // Both replies have to be queued before the answer: the first is for the deletion, the
        // second for the reload that follows it.
        transport->add(ScriptedReply::json(200, OrderJson{"N1", "deleted"}.text()));
        transport->add(ScriptedReply::json(200, ordersJson({{"N0", "paid"}}))); // the list loads again
        answer(true);
        EXPECT_EQ(question, english("payment_delete_confirm"));
        ASSERT_TRUE(spinUntil([this] { return navigator.depth() == 1; }));
        ASSERT_TRUE(spinUntil([this] { return list->orders().size() == 1; }));
        EXPECT_EQ(list->orders()[0].number, QStringLiteral("N0"));
        // A record that names N1 goes with the deleted order, while one that names OTHER belongs
        // to a different order and must survive.
        EXPECT_EQ(storedOrder(), std::strcmp(stored, "N1") == 0 ? std::nullopt : std::optional(QStringLiteral("OTHER")));
        // Requests add up over both cases, so the second case finds two deletions.
        EXPECT_EQ(requestsTo("POST /api/v1/payments/orders/N1/delete"), std::strcmp(stored, "N1") == 0 ? 1 : 2);
        navigator.closeAllAboveFirst();
        settle();
    }
}

TEST_F(PaymentOrdersTest, ADeclinedQuestionDeletesNothing) {
    auto &page = openDetail({"N1"}, {ScriptedReply::json(200, OrderJson{"N1"}.text())});
    page.deleteOrder();
    ASSERT_TRUE(spinUntil([this] { return modals.top() != nullptr; }));
    answer(false);
    settle();
    EXPECT_EQ(requestsTo("POST /api/v1/payments/orders/N1/delete"), 0);
    // Declining must also release the button, or the order could not be deleted on a later try.
    EXPECT_TRUE(page.deleteEnabled());
}

TEST_F(PaymentOrdersTest, AFailedDeletionLeavesThePageOpenWithTheButtonEnabledAgain) {
    await(credentials->savePendingPaymentNumber(QStringLiteral("N1")));
    auto &page = openDetail({"N1"}, {ScriptedReply::json(200, OrderJson{"N1"}.text())});
    // The held failure keeps the deletion in flight long enough to look at the page in that state.
    transport->add(held(ScriptedReply::json(500, errorJson("internal", "boom"))));
    page.deleteOrder();
    ASSERT_TRUE(spinUntil([this] { return modals.top() != nullptr; }));
    answer(true);
    ASSERT_TRUE(spinUntil([&] { return page.deleting(); }));
    EXPECT_FALSE(page.deleteEnabled());
    EXPECT_FALSE(page.message().has_value()); // cleared when the deletion starts
    gates.back().complete();
    ASSERT_TRUE(spinUntil([&] { return !page.deleting(); }));
    EXPECT_EQ(page.message(), english("payment_delete_failed"));
    EXPECT_TRUE(page.deleteEnabled());
    EXPECT_EQ(navigator.top(), &page);
    // The order still exists on the server, so the record that lets the application find it again
    // must stay.
    EXPECT_EQ(storedOrder(), QStringLiteral("N1"));
    EXPECT_TRUE(logLines("payment_order_delete_failed")[0].contains(QStringLiteral("\"order\":\"N1\"")));
}

TEST_F(PaymentOrdersTest, ATickOrAReturnThatFindsTheCheckInFlightSendsNone) {
    auto &page = openDetail({"N1"}, {ScriptedReply::json(200, OrderJson{"N1"}.text())});
    const int before = confirmsOf("N1");
    // The round's first check hangs from the start. The ticks at three and six seconds and the
    // return to the application all find it running, so the count stays at one.
    transport->add(held(ScriptedReply::json(200, OrderJson{"N1"}.text())));
    page.startRound();
    settle();
    advance(3s);
    advance(3s);
    lifecycle.setResumed(false);
    lifecycle.setResumed(true);
    settle();
    EXPECT_EQ(confirmsOf("N1") - before, 1);
    // Queued before the gate opens, so it is ready for the tick at nine seconds, which is the
    // first to find no check running and sends the second request.
    transport->add(ScriptedReply::json(200, OrderJson{"N1"}.text()));
    gates.back().complete();
    ASSERT_TRUE(spinUntil([&] { return !page.checking(); }));
    advance(3s);
    settle();
    EXPECT_EQ(confirmsOf("N1") - before, 2);
}

} // namespace
} // namespace tarvo::testing
