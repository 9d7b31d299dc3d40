// The purchase page's controller over scripted control-server exchanges, a real secure store, a
// recording URL launcher and a fake clock: every stage and its transitions, order creation with its
// request id, the checkout, the check series, the order left pending, and the failures.
#include "payment_page_fixture.hpp"

#include "base/errors/control_api_exception.hpp"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace tarvo::testing {
namespace {

using namespace std::chrono_literals;

// Brings the purchase page to the states most tests start from: an order waiting for payment, a
// reload after the recent orders were viewed, and a page closed while its order is being created.
class PaymentPageTest : public PaymentPageFixture {
protected:
    // Opens the page, takes the first plan on to method selection, picks `method` and creates the
    // order N1; the checkout opens.
    PaymentPage &pendingOrder(std::int64_t method = 7, OrderJson order = {"N1"}) {
        addLoad();
        auto &state = open();
        state.confirmPlan();
        state.selectMethod(method);
        // Queued only after the load has used up its two replies. It answers the creation, so a
        // different `order` lets a test choose the checkout address or the channel name.
        transport->add(ScriptedReply::json(200, order.text()));
        state.createOrder();
        // Tests look at the launcher's calls and the stored record right after this helper
        // returns, so the wait has to cover those steps too, not just the server's answer.
        EXPECT_TRUE(spinUntil([&] { return !state.creating(); }));
        return state;
    }
    // Opens the page with the second plan and the method that pays only for it, then the recent
    // orders, and closes them: the page loads again, its catalog answered by `catalog`.
    PaymentPage &reloadAfterRecentOrders(ScriptedReply catalog) {
        addLoad();
        auto &state = open();
        state.selectPlan(QStringLiteral("p2"));
        state.confirmPlan();
        // Method 10 is unsupported for p1 and so would not be chosen by default, which makes it
        // easy to see whether a reload has kept the user's choice.
        state.selectMethod(10);
        transport->add(ScriptedReply::json(200, ordersJson({{"N0", "paid"}})));
        state.openRecentOrders();
        EXPECT_TRUE(spinUntil([&] { return navigator.depth() == 2; }));
        auto *orders = qobject_cast<PaymentOrdersPage *>(navigator.top());
        EXPECT_NE(orders, nullptr);
        if (orders != nullptr) {
            EXPECT_TRUE(spinUntil([&] { return !orders->loading(); }));
            // The replies for the reload are queued before the list closes, because closing it is
            // what triggers the reload.
            transport->add(std::move(catalog));
            transport->add(ScriptedReply::json(200, ordersJson({})));
            orders->back();
            // Five requests: catalog and orders for the first load, orders for the list page, then
            // catalog and orders again. The count shows only that they were sent; the settling
            // after it lets the answers take effect.
            EXPECT_TRUE(spinUntil([&] { return requestLines().size() == 5; }));
            settle();
        }
        return state;
    }
    // Opens the page and creates an order on the first plan whose answer, `reply`, arrives only
    // after the page has closed.
    void closeDuringCreation(ScriptedReply reply) {
        addLoad();
        auto &state = open();
        state.confirmPlan();
        // The held reply keeps the creation open across the closing of the page.
        transport->add(held(std::move(reply)));
        state.createOrder();
        settle();
        // The point of the helper is lost if the creation has already ended, so it stops here in
        // that case.
        ASSERT_TRUE(state.creating());
        // From here on `state` must not be used, as the closed page may be gone when the reply
        // arrives.
        state.back();
        gates.back().complete();
        settle();
    }
};

TEST_F(PaymentPageTest, LoadsCatalogAndOrdersTogetherAndSelectsTheFirstPlanWithItsPreferredMethod) {
    // Two of the three orders are pending, which gives the badge "2"; the paid one does not count.
    addLoad(ordersJson({{"N0", "paid"}, {"N5", "pending"}, {"N6", "pending"}}));
    transport->add(ScriptedReply::json(200, OrderJson{"N5"}.text())); // the detached order, still pending
    auto &state = open();

    EXPECT_EQ(requestLines()[0], "GET /api/v1/payments/catalog");
    EXPECT_EQ(requestLines()[1], "GET /api/v1/payments/orders");
    EXPECT_EQ(state.body(), QStringLiteral("planSelection"));
    EXPECT_EQ(state.selectedPlan()->id, QStringLiteral("p1"));
    EXPECT_EQ(state.selectedMethod()->id, 7);
    EXPECT_EQ(state.pendingBadge(), QStringLiteral("2"));
    EXPECT_TRUE(state.confirmPlanEnabled());
    EXPECT_FALSE(state.unavailableShown());
    EXPECT_EQ(state.selectedPlanPrice(), QStringLiteral("₽ 199"));

    // Only the first pending order is checked, once, and a pending answer changes nothing.
    ASSERT_TRUE(spinUntil([&] { return transport->log().requests.size() == 3; }));
    settle();
    EXPECT_EQ(requestLines()[2], "POST /api/v1/payments/orders/N5/confirm");
    EXPECT_EQ(state.stage(), Stage::planSelection);
    EXPECT_EQ(transport->log().requests.size(), 3u);
}

TEST_F(PaymentPageTest, AFailedLoadShowsTheFailureViewAndRetryLoadsAgain) {
    // The body cannot be parsed although the status is 200. The order list is answered properly,
    // since both requests go out together and a single failure is enough to fail the load.
    transport->add(ScriptedReply::json(200, "{not json"));
    transport->add(ScriptedReply::json(200, ordersJson({})));
    auto &state = open();
    EXPECT_EQ(state.body(), QStringLiteral("loadFailed"));
    EXPECT_EQ(state.message(), english("payment_load_failed"));
    EXPECT_EQ(logLines("payment_catalog_load_failed").size(), 1);
    EXPECT_TRUE(logLines("payment_catalog_load_failed")[0].contains(QStringLiteral("\"level\":\"warn\"")));

    // Only the catalog is held; that alone must keep the page in its loading state, with the old
    // message already cleared.
    transport->add(held(ScriptedReply::json(200, catalogJson())));
    transport->add(ScriptedReply::json(200, ordersJson({})));
    state.retryLoad();
    settle();
    EXPECT_EQ(state.body(), QStringLiteral("loading"));
    EXPECT_FALSE(state.message().has_value());
    gates.back().complete();
    ASSERT_TRUE(spinUntil([&] { return !state.loading(); }));
    EXPECT_EQ(state.body(), QStringLiteral("planSelection"));
}

TEST_F(PaymentPageTest, PlanAndMethodSelectionFollowTheStageTable) {
    addLoad();
    auto &state = open();
    // Selecting a plan does not move to the next stage; confirmPlan does that.
    state.selectPlan(QStringLiteral("p2"));
    EXPECT_EQ(state.selectedPlan()->id, QStringLiteral("p2"));
    state.selectPlan(QStringLiteral("p1"));

    state.confirmPlan();
    EXPECT_EQ(state.stage(), Stage::methodSelection);
    EXPECT_EQ(state.category(), QStringLiteral("recommended"));
    EXPECT_EQ(state.shownCategory(), QStringLiteral("recommended"));
    EXPECT_EQ(state.categories().size(), 4); // method 10 pays only for the yearly plan: still one bank

    // A category does not change the method; a method does, and brings its notice.
    state.selectCategory(QStringLiteral("crypto"));
    // Browsing a category only changes what is listed, so the card remains the method that would
    // be paid with.
    EXPECT_EQ(state.selectedMethod()->id, 7);
    EXPECT_EQ(state.noticeKind(), QString());
    state.selectMethod(9);
    EXPECT_EQ(state.noticeKind(), QStringLiteral("fee"));
    // The fee is 3.5 percent of 199, or 6.965, which gives 205.965 and is shown rounded to 205.97.
    EXPECT_EQ(state.noticeText(),
              QStringLiteral("Item ₽ 199 + KASSA 3.5% = ₽ 205.97, the final crypto amount is shown at checkout."));
    EXPECT_TRUE(state.createEnabled());

    // Back to plans and on again: the crypto method stays, and so does its category.
    state.changePlan();
    EXPECT_EQ(state.stage(), Stage::planSelection);
    state.selectPlan(QStringLiteral("p2"));
    state.confirmPlan();
    // Method 9 supports both plans, so confirming the other plan has no reason to replace it.
    EXPECT_EQ(state.selectedMethod()->id, 9);
    EXPECT_EQ(state.category(), QStringLiteral("crypto"));
}

TEST_F(PaymentPageTest, AnUnavailableCatalogOrAPlanWithoutMethodsCannotGoOn) {
    // Plans and methods are present as usual and only the availability flag is off, so the flag
    // alone must block the way.
    addLoad(ordersJson({}), false);
    auto &state = open();
    EXPECT_TRUE(state.unavailableShown());
    EXPECT_FALSE(state.confirmPlanEnabled());
    // Called although its button is disabled: the method itself has to refuse, not just the view.
    state.confirmPlan();
    EXPECT_EQ(state.stage(), Stage::planSelection);
    EXPECT_FALSE(state.createEnabled());
}

TEST_F(PaymentPageTest, ACreatedOrderIsStoredThenItsCheckoutOpens) {
    // An earlier record is in place, to show that the new order's number overwrites it.
    await(credentials->savePendingPaymentNumber(QStringLiteral("OLD")));
    auto &state = pendingOrder();
    // Index 2, because the load before it made two requests, for the catalog and for the orders.
    const auto &creation = transport->log().requests[2];
    EXPECT_EQ(creation.method + ' ' + creation.url.path().toUtf8(), "POST /api/v1/payments/orders");
    const auto body = bodyOf(creation);
    EXPECT_EQ(body.value("planId").toString(), QStringLiteral("p1"));
    EXPECT_EQ(body.value("paymentMethod").toInt(), 7);
    EXPECT_EQ(body.value("replaces").toString(), QString());
    // A missing member would also read as an empty string above, so its presence is checked on its
    // own.
    EXPECT_TRUE(body.contains("replaces"));
    // The id sent is the one the page still holds; success does not renew it.
    EXPECT_EQ(body.value("requestId").toString(), state.requestId());

    EXPECT_EQ(state.stage(), Stage::pending);
    EXPECT_EQ(storedOrder(), QStringLiteral("N1"));
    EXPECT_EQ(launcher.calls(), (std::vector<QString>{"https://pay.test/checkout/N1"}));
    EXPECT_FALSE(state.message().has_value());
    EXPECT_FALSE(state.polling()); // no check series starts by itself
    EXPECT_EQ(state.checkText(), english("payment_completed"));
}

TEST_F(PaymentPageTest, TheRequestIdIsKeptAfterANetworkErrorAndRenewedAfterAProviderRejection) {
    addLoad();
    auto &state = open();
    state.confirmPlan();
    // The id exists before the first attempt, so the first request can be compared with it.
    const QString first = state.requestId();
    // One failed attempt: the answer it gets, whether the page must take a new request id
    // afterwards, the notice shown to the user, and the level and code of the log line.
    struct Step {
        ScriptedReply reply;
        bool renewed;
        QString notice;
        const char *level;
        const char *code;
    };
    std::vector<Step> steps;
    // The connection breaks, so the page cannot know whether the order was created. The next
    // attempt has to carry the same id.
    steps.push_back({ScriptedReply::failingOpen(http::HttpException(http::HttpFailureKind::connectionReset, "reset")),
                     false, english("payment_create_failed"), "warn", "network_error"});
    steps.push_back({ScriptedReply::json(402, errorJson("account_email_required", "verify")), false,
                     english("payment_account_email_required"), "warn", "account_email_required"});
    // The one step that renews the id. Its notice is the provider's own message, shown as it came,
    // tags included.
    steps.push_back({ScriptedReply::json(502, errorJson("payment_provider_rejected", "<b>Card limit</b> reached")), true,
                     QStringLiteral("<b>Card limit</b> reached"), "warn", "payment_provider_rejected"});
    // A successful status with most members of an order missing. It is reported as the client's
    // own error and logged at a higher level than the refusals.
    steps.push_back({ScriptedReply::json(200, R"({"number":"N1"})"), false, english("payment_create_failed"), "error",
                     "client_error"});
    QString sent = first;
    for (auto &step : steps) {
        SCOPED_TRACE(step.code);
        advance(30s); // the notice of the step before has gone
        transport->add(std::move(step.reply));
        state.createOrder();
        ASSERT_TRUE(spinUntil([&] { return !state.creating(); }));
        // The first three attempts all carry the first id; the fourth carries the one taken after
        // the rejection.
        EXPECT_EQ(bodyOf(transport->lastRequest()).value("requestId").toString(), sent);
        EXPECT_EQ(state.stage(), Stage::methodSelection);
        EXPECT_EQ(notices.text(), step.notice);
        const auto lines = logLines("payment_order_create_failed");
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_TRUE(lines.back().contains(QStringLiteral("\"errorCode\":\"%1\"").arg(QString::fromLatin1(step.code))));
        EXPECT_TRUE(lines.back().contains(QStringLiteral("\"level\":\"%1\"").arg(QString::fromLatin1(step.level))));
        EXPECT_TRUE(lines.back().contains(QStringLiteral("\"planId\":\"p1\"")));
        EXPECT_EQ(state.requestId() != sent, step.renewed);
        // Becomes the id expected in the next request, whether or not it has changed.
        sent = state.requestId();
    }
    EXPECT_NE(sent, first);
    EXPECT_TRUE(launcher.calls().empty());
    // None of the attempts gave a usable order, so there is nothing to record or to open.
    EXPECT_FALSE(storedOrder().has_value());
}

TEST_F(PaymentPageTest, ASessionWithoutItsStoreFailsTheCreatedOrderBeforeTheCheckout) {
    // Has to come before the page opens, since the session is put together at that moment.
    withStore = false;
    auto &state = pendingOrder();
    EXPECT_EQ(state.stage(), Stage::pending); // the order exists on the server
    // The number must be recorded before the browser opens; with no store that step fails and the
    // checkout is not reached. Otherwise the user could pay for an order that the application has
    // no record of.
    EXPECT_TRUE(launcher.calls().empty());
    EXPECT_EQ(notices.text(), english("payment_create_failed"));
    EXPECT_TRUE(logLines("payment_order_create_failed").back().contains(QStringLiteral("\"errorCode\":\"client_error\"")));
}

TEST_F(PaymentPageTest, ChangingTheMethodReplacesTheAbandonedOrderWithANewRequestId) {
    auto &state = pendingOrder();
    const QString firstId = state.requestId();
    // Gives up the current order without telling the server: its number moves to `replaces`, and
    // the next creation reports it. A new request id is needed, because the next order is a
    // different one.
    state.retry();
    EXPECT_EQ(state.stage(), Stage::methodSelection);
    EXPECT_EQ(state.replaces(), QStringLiteral("N1"));
    EXPECT_FALSE(state.currentOrder().has_value());
    EXPECT_NE(state.requestId(), firstId);
    EXPECT_EQ(storedOrder(), QStringLiteral("N1")); // the record is left for the next order

    state.selectMethod(8);
    transport->add(ScriptedReply::json(200, OrderJson{"N2"}.text()));
    state.createOrder();
    ASSERT_TRUE(spinUntil([&] { return !state.creating(); }));
    EXPECT_EQ(bodyOf(transport->lastRequest()).value("replaces").toString(), QStringLiteral("N1"));
    EXPECT_EQ(bodyOf(transport->lastRequest()).value("paymentMethod").toInt(), 8);
    // The record changes hands only now. Until N2 exists it still names N1, so a page closed
    // between the two orders leaves N1 on record.
    EXPECT_EQ(storedOrder(), QStringLiteral("N2"));
}

TEST_F(PaymentPageTest, AnOrderThatStaysPendingIsChecked20TimesThenOffersCheckAgain) {
    auto &state = pendingOrder();
    const auto start = clock->now();
    // More replies than the series should use, so that a check too many would be answered and show
    // up in the count.
    for (int i = 0; i < 30; ++i) {
        transport->add(ScriptedReply::json(200, OrderJson{"N1"}.text()));
    }
    state.startPolling();
    EXPECT_TRUE(state.polling());
    EXPECT_EQ(state.checkText(), english("payment_checking"));
    EXPECT_FALSE(state.checkEnabled());
    EXPECT_FALSE(state.continueCheckoutEnabled());
    // Holds the time of the latest check. The first one goes out at the start, so that is its
    // initial value.
    Instant last = start;
    while (state.polling()) {
        const auto before = requestsTo("POST /api/v1/payments/orders/N1/confirm");
        // The count is taken before each one-second step; if it grows, the check was sent in that
        // step.
        advance(1s);
        if (requestsTo("POST /api/v1/payments/orders/N1/confirm") > before) {
            last = clock->now();
        }
        // Keeps a series that does not stop from running forever.
        ASSERT_LT(clock->now() - start, 120s);
    }
    settle();
    EXPECT_EQ(requestsTo("POST /api/v1/payments/orders/N1/confirm"), 20);
    // Twenty checks three seconds apart, the first at zero, put the last at 19 times 3, or 57
    // seconds. The series then waits one more interval, so that the last check has time to be
    // answered before the button returns.
    EXPECT_EQ(last - start, 57s);
    EXPECT_EQ(clock->now() - start, 60s);
    EXPECT_EQ(state.checkText(), english("payment_check_again"));
    EXPECT_TRUE(state.checkEnabled());
    EXPECT_EQ(state.message(), english("payment_not_confirmed"));
    EXPECT_EQ(state.stage(), Stage::pending);
}

TEST_F(PaymentPageTest, ATickThatFindsACheckInFlightSendsNoneButCounts) {
    auto &state = pendingOrder();
    // The first check of the series stays unanswered while the clock moves on.
    transport->add(held(ScriptedReply::json(200, OrderJson{"N1"}.text())));
    state.startPolling();
    settle();
    advance(3s);
    advance(3s);
    // The counter follows the ticks of the timer, not the requests: two ticks have passed and only
    // the first check was sent. A server that hangs can thus not stretch the series.
    EXPECT_EQ(state.pollCount(), 2);
    EXPECT_EQ(requestsTo("POST /api/v1/payments/orders/N1/confirm"), 1);
    // The answer for the next check is in place before the first one is released.
    transport->add(ScriptedReply::json(200, OrderJson{"N1"}.text()));
    gates.back().complete();
    ASSERT_TRUE(spinUntil([&] { return !state.checking(); }));
    advance(3s);
    settle();
    // At nine seconds the third tick finds the page idle, so this time both the counter and the
    // requests go up.
    EXPECT_EQ(state.pollCount(), 3);
    EXPECT_EQ(requestsTo("POST /api/v1/payments/orders/N1/confirm"), 2);
}

TEST_F(PaymentPageTest, TheOrderNamesItsMethodAsTheCatalogDoesInThePagesLanguage) {
    language.setLanguage(ui::AppLanguage::russian);
    // The order carries the English name "Bank card", while the view must give the catalog's name
    // for the same method in the current language.
    auto &state = pendingOrder(7, {"N1", "pending", "https://pay.test/checkout/", "Bank card"});
    EXPECT_EQ(state.orderView().value("method").toString(), QStringLiteral("Банковская карта"));
    language.setLanguage(ui::AppLanguage::chinese);
    // The view is read again without any reload, so the name must be looked up on each reading and
    // not stored with the order.
    EXPECT_EQ(state.orderView().value("method").toString(), QStringLiteral("银行卡"));
}

TEST_F(PaymentPageTest, AFailedCheckIsShownAndTheSeriesGoesOn) {
    auto &state = pendingOrder();
    // An error for the first check and an ordinary pending answer for the second, to see whether a
    // failure ends the series.
    transport->add(ScriptedReply::json(503, errorJson("unavailable", "down")));
    transport->add(ScriptedReply::json(200, OrderJson{"N1"}.text()));
    state.startPolling();
    ASSERT_TRUE(spinUntil([&] { return !state.checking(); }));
    EXPECT_EQ(state.message(), english("payment_check_failed"));
    // A failed check says nothing about the payment, so the timer has to keep running.
    EXPECT_TRUE(state.polling());
    const auto lines = logLines("payment_order_check_failed");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("\"order\":\"N1\"")));
    EXPECT_TRUE(lines[0].contains(QStringLiteral("\"confirm\":true")));
    advance(3s);
    ASSERT_TRUE(spinUntil([&] { return requestsTo("POST /api/v1/payments/orders/N1/confirm") == 2 && !state.checking(); }));
    // The message of the failure gives way to that of the latest check.
    EXPECT_EQ(state.message(), english("payment_not_confirmed"));
}

TEST_F(PaymentPageTest, APaidAnswerDeletesTheRecordRefreshesTheAccountAndShowsSuccess) {
    auto &state = pendingOrder();
    // The answer has the payment time and both expiry dates, and its checkout address is left out,
    // as null makes OrderJson do.
    transport->add(ScriptedReply::json(
        200, OrderJson{"N1", "paid", nullptr, "SBP",
                       R"(,"paidAt":"2026-01-01T09:00:00Z","allowedUntilBefore":"2026-01-10T00:00:00Z","allowedUntilAfter":"2026-02-09T00:00:00Z")"}
                 .text()));
    state.startPolling();
    ASSERT_TRUE(spinUntil([&] { return state.stage() == Stage::success; }));
    settle();
    EXPECT_FALSE(storedOrder().has_value());
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(updatedAccounts, (std::vector<QString>{"user-1"}));
    EXPECT_FALSE(state.polling());
    // A timer left behind would go on ticking for an order that is already settled.
    EXPECT_EQ(clock->activeTimers(), 0u);
    EXPECT_EQ(state.body(), QStringLiteral("success"));
    // The thirty days come from the order's own durationDays.
    EXPECT_EQ(state.successText(), QStringLiteral("30 ") + english("payment_days_added"));
    EXPECT_EQ(state.orderView().value("before").toString(), QStringLiteral("2026-01-10"));
    EXPECT_EQ(state.orderView().value("after").toString(), QStringLiteral("2026-02-09"));

    // Once paid, a return to the application checks nothing more.
    lifecycle.setResumed(false);
    lifecycle.setResumed(true);
    settle();
    // Still the single check of the series, and the account is not refreshed twice for one
    // payment.
    EXPECT_EQ(requestsTo("POST /api/v1/payments/orders/N1/confirm"), 1);
    EXPECT_EQ(refreshes, 1);

    state.backToAccount();
    const auto closedWith = closedResult();
    ASSERT_TRUE(closedWith.has_value());
    // The value tells whoever opened the page how it ended: true after a payment, false after a
    // failed order, and none when the user simply went back.
    EXPECT_TRUE(closedWith->toBool());
}

TEST_F(PaymentPageTest, ATerminalAnswerShowsTheFailedViewKeepsTheRecordAndLogsTheStatus) {
    auto &state = pendingOrder();
    // Any reason from the server travels in an extra member, which must reach the log line as
    // well.
    transport->add(ScriptedReply::json(
        200, OrderJson{"N1", "cancelled", nullptr, "SBP", R"(,"reconciliationError":"amount mismatch")"}.text()));
    state.startPolling();
    ASSERT_TRUE(spinUntil([&] { return state.stage() == Stage::failed; }));
    settle();
    // Only a paid answer clears the record here; a cancelled order leaves it in place.
    EXPECT_EQ(storedOrder(), QStringLiteral("N1"));
    EXPECT_FALSE(state.polling());
    EXPECT_EQ(refreshes, 0);
    const auto lines = logLines("payment_order_terminal_failure");
    ASSERT_EQ(lines.size(), 1);
    // Raw fragments of the JSON line, with their quotes, so that the method is checked as a number
    // and the status as a string.
    for (const char *part : {R"("order":"N1")", R"("paymentMethod":7)", R"("status":"cancelled")",
                             R"("reconciliationError":"amount mismatch")", R"("level":"warn")"}) {
        EXPECT_TRUE(lines[0].contains(QString::fromLatin1(part))) << part << " in " << lines[0].toStdString();
    }
    state.backToAccount();
    const auto closedWith = closedResult();
    ASSERT_TRUE(closedWith.has_value());
    EXPECT_FALSE(closedWith->toBool());
}

TEST_F(PaymentPageTest, AFirstCheckThatEndsTheSeriesAtOnceLeavesNoTimer) {
    auto &state = pendingOrder();
    // The very first check already brings a final status, at a moment when the series has only
    // just been set up.
    transport->add(ScriptedReply::json(200, OrderJson{"N1", "expired"}.text()));
    state.startPolling();
    ASSERT_TRUE(spinUntil([&] { return state.stage() == Stage::failed; }));
    settle();
    EXPECT_FALSE(state.polling());
    EXPECT_EQ(clock->activeTimers(), 0u);
    // Thirty seconds would hold ten ticks, so a timer left over would be seen in the number of
    // requests.
    advance(30s);
    EXPECT_EQ(requestsTo("POST /api/v1/payments/orders/N1/confirm"), 1);
}

TEST_F(PaymentPageTest, APaidAnswerWhoseAccountRefreshFailsStaysPendingWithTheSeriesStopped) {
    auto &state = pendingOrder();
    refreshFailure = std::make_exception_ptr(ControlApiException::networkError());
    transport->add(ScriptedReply::json(200, OrderJson{"N1", "paid"}.text()));
    state.startPolling();
    // The refresh is counted at its start, so the end of the check has to be awaited too before
    // the message and the stage mean anything.
    ASSERT_TRUE(spinUntil([&] { return refreshes == 1 && !state.checking(); }));
    settle();
    EXPECT_EQ(state.stage(), Stage::pending);
    EXPECT_EQ(state.message(), english("payment_check_failed"));
    EXPECT_FALSE(state.polling());
    EXPECT_EQ(clock->activeTimers(), 0u);
    EXPECT_TRUE(updatedAccounts.empty());
    const auto lines = logLines("payment_order_check_failed");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("\"order\":\"N1\""))) << lines[0].toStdString();
}

TEST_F(PaymentPageTest, TheBackControlClosesWithoutAResult) {
    auto &state = pendingOrder();
    // Going back leaves the future without a value, which is different from the false that a
    // failed order returns.
    state.back();
    EXPECT_FALSE(closedResult().has_value());
}

TEST_F(PaymentPageTest, APendingOrderThatTheServerReportsPaidGoesStraightToSuccess) {
    // The record and the list name the same order, as after an application that was closed during
    // a payment.
    await(credentials->savePendingPaymentNumber(QStringLiteral("N5")));
    addLoad(ordersJson({{"N5", "pending"}}));
    // Answers the check that the load starts by itself for the first pending order. No order is
    // created on this page, yet it must reach the success stage.
    transport->add(ScriptedReply::json(200, OrderJson{"N5", "paid", nullptr}.text()));
    auto &state = open();
    ASSERT_TRUE(spinUntil([&] { return state.stage() == Stage::success; }));
    EXPECT_EQ(state.currentOrder()->number, QStringLiteral("N5"));
    // The restored order is treated like one paid on the page: its record goes and the account is
    // refreshed once.
    EXPECT_FALSE(storedOrder().has_value());
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(updatedAccounts.size(), 1u);
}

TEST_F(PaymentPageTest, AFailedDetachedCheckIsLoggedAndNotShown) {
    addLoad(ordersJson({{"N5", "pending"}}));
    transport->add(ScriptedReply::json(500, errorJson("internal", "boom")));
    auto &state = open();
    // The check runs apart from the load, so the test waits for its log line and not for the
    // loading state.
    ASSERT_TRUE(spinUntil([&] { return logLines("payment_pending_order_restore_failed").size() == 1; }));
    EXPECT_TRUE(logLines("payment_pending_order_restore_failed")[0].contains(QStringLiteral("\"order\":\"N5\"")));
    EXPECT_EQ(state.stage(), Stage::planSelection);
    // The user did not ask for this check, so its failure must not disturb the choice of a plan.
    EXPECT_FALSE(state.message().has_value());
}

TEST_F(PaymentPageTest, ReturningToTheApplicationChecksAPendingOrderOnce) {
    auto &state = pendingOrder();
    // One reply for one check, which is all that a return may cause.
    transport->add(ScriptedReply::json(200, OrderJson{"N1"}.text()));
    // The fixture starts in the resumed state, so the application first has to leave it for the
    // next call to count as a return.
    lifecycle.setResumed(false);
    lifecycle.setResumed(true);
    ASSERT_TRUE(spinUntil([&] { return requestsTo("POST /api/v1/payments/orders/N1/confirm") == 1; }));
    settle();
    EXPECT_EQ(requestsTo("POST /api/v1/payments/orders/N1/confirm"), 1);
    EXPECT_FALSE(state.polling());
    // The check belongs to no series: nothing is counted and no timer is started, though the
    // outcome is shown as usual.
    EXPECT_EQ(state.pollCount(), 0);
    EXPECT_EQ(state.message(), english("payment_not_confirmed"));

    // Outside the pending stage a return makes no request.
    state.retry();
    lifecycle.setResumed(false);
    lifecycle.setResumed(true);
    settle();
    EXPECT_EQ(requestsTo("POST /api/v1/payments/orders/N1/confirm"), 1);
}

TEST_F(PaymentPageTest, ClosingThePageDuringCreationStoresNothingAndOpensNoBrowser) {
    // The server did create the order, but its answer finds the page closed. Recording it or
    // opening a browser at that point would act behind the user's back.
    closeDuringCreation(ScriptedReply::json(200, OrderJson{"N1"}.text()));
    EXPECT_FALSE(storedOrder().has_value());
    EXPECT_TRUE(launcher.calls().empty());
}

TEST_F(PaymentPageTest, ACreationFailingAfterThePageClosedIsLoggedByItsKind) {
    // A reply that arrives after the closing, with the level and code its log line must have.
    struct Case {
        ScriptedReply reply;
        const char *level;
        const char *code;
    };
    std::vector<Case> cases;
    cases.push_back({ScriptedReply::json(409, errorJson("payment_provider_rejected", "refused")), "warn",
                     "payment_provider_rejected"});
    // The answer lacks nearly everything an order needs, so reading it fails even though the
    // status is 200.
    cases.push_back({ScriptedReply::json(200, R"({"number":"N1"})"), "error", "client_error"}); // not an order
    for (auto &c : cases) {
        SCOPED_TRACE(c.code);
        closeDuringCreation(std::move(c.reply));
        // The log is shared by both cases, so the line of the current one is the last.
        const auto lines = logLines("payment_order_create_failed");
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_TRUE(lines.back().contains(QStringLiteral("\"errorCode\":\"%1\"").arg(QString::fromLatin1(c.code))))
            << lines.back().toStdString();
        EXPECT_TRUE(lines.back().contains(QStringLiteral("\"level\":\"%1\"").arg(QString::fromLatin1(c.level))));
        EXPECT_TRUE(lines.back().contains(QStringLiteral("\"planId\":\"p1\"")));
        EXPECT_FALSE(storedOrder().has_value());
    }
}

TEST_F(PaymentPageTest, ACheckoutThatIsNotHttpsWithAHostNeverReachesTheLauncher) {
    for (const char *url : {"http://pay.test/checkout/", "https:///checkout/", " "}) {
        SCOPED_TRACE(url);
        auto &state = pendingOrder(7, {"N1", "pending", url});
        EXPECT_TRUE(launcher.calls().empty());
        EXPECT_EQ(state.message(), english("payment_open_failed"));
        const auto lines = logLines("payment_checkout_open_failed");
        ASSERT_FALSE(lines.isEmpty());
        // The reason is the same as for an order without an address, because the page refuses
        // before it asks the launcher.
        EXPECT_TRUE(lines.back().contains(QStringLiteral("\"reason\":\"missing_checkout_url\"")));
        // Drops anything this case left in the queue, so that the next page's first request gets
        // its catalog.
        transport->clearReplies();
    }
}

TEST_F(PaymentPageTest, ARefusedCheckoutIsShownAndLogged) {
    launcher.answer(QStringLiteral("https://pay.test/checkout/N1"), FakeUrlLauncher::Answer::refused);
    auto &state = pendingOrder();
    // The launcher was asked and said no, unlike with an unusable address, where it is not asked.
    EXPECT_EQ(launcher.calls().size(), 1u);
    EXPECT_EQ(state.message(), english("payment_open_failed"));
    EXPECT_TRUE(logLines("payment_checkout_open_failed").back().contains(QStringLiteral("launcher_rejected")));
}

TEST_F(PaymentPageTest, ALauncherThatFailsIsShownAndLoggedAsAnErrorWithItsFailure) {
    launcher.answer(QStringLiteral("https://pay.test/checkout/N1"), FakeUrlLauncher::Answer::error);
    auto &state = pendingOrder();
    EXPECT_EQ(launcher.calls().size(), 1u);
    EXPECT_EQ(state.message(), english("payment_open_failed"));
    // The order is still open on the server, so a browser that fails to start must not end it; the
    // user can try the checkout again.
    EXPECT_EQ(state.stage(), Stage::pending);
    const auto lines = logLines("payment_checkout_open_failed");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("\"level\":\"error\""))) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("\"reason\":\"launcher_exception\"")));
    EXPECT_TRUE(lines[0].contains(QStringLiteral("\"order\":\"N1\"")));
    // The text of the failure itself has to be logged, as the reason only says that the launcher
    // threw.
    EXPECT_TRUE(lines[0].contains(QStringLiteral("launch_failed"))) << "the launcher's failure is in the line";
}

TEST_F(PaymentPageTest, AFailedReloadKeepsTheEarlierCatalogAndSelection) {
    // The reload's catalog request fails, while its order list is answered normally.
    auto &state = reloadAfterRecentOrders(ScriptedReply::json(500, errorJson("internal", "boom")));
    EXPECT_EQ(logLines("payment_catalog_load_failed").size(), 1);
    ASSERT_TRUE(state.catalog());
    EXPECT_EQ(state.catalog()->plans.size(), 2U);
    EXPECT_EQ(state.stage(), Stage::methodSelection);
    // A first load that fails shows the failure view. Here an earlier catalog exists, so the page
    // stays where the user left it.
    EXPECT_EQ(state.body(), QStringLiteral("methodSelection"));
    EXPECT_EQ(state.selectedPlan()->id, QStringLiteral("p2"));
    EXPECT_EQ(state.selectedMethod()->id, 10);
}

TEST_F(PaymentPageTest, TheReloadAfterRecentOrdersKeepsTheUsersPlanAndMethod) {
    // The same catalog comes back, so the chosen plan and method are still valid and must win over
    // the defaults p1 and 7.
    auto &state = reloadAfterRecentOrders(ScriptedReply::json(200, catalogJson()));
    EXPECT_EQ(state.stage(), Stage::methodSelection);
    EXPECT_EQ(state.selectedPlan()->id, QStringLiteral("p2"));
    EXPECT_EQ(state.selectedMethod()->id, 10);

    // Confirming a plan that the chosen method does not pay for takes the plan's preferred method.
    state.changePlan();
    state.selectPlan(QStringLiteral("p1"));
    state.confirmPlan();
    EXPECT_EQ(state.selectedMethod()->id, 7);
}

TEST_F(PaymentPageTest, ACreationThatFailsAfterAReloadIsLoggedWithThePlanAndMethodItSent) {
    addLoad();
    auto &state = open();
    state.confirmPlan();
    state.selectMethod(8);
    // The creation with plan p1 and method 8 is sent now and fails only at the end, after the
    // selection has changed underneath it.
    transport->add(held(ScriptedReply::json(500, errorJson("internal", "boom"))));
    state.createOrder();
    settle();
    ASSERT_TRUE(state.creating());
    // The held reply is already tied to the creation, so this one goes to the list page.
    transport->add(ScriptedReply::json(200, ordersJson({})));
    state.openRecentOrders();
    ASSERT_TRUE(spinUntil([&] { return navigator.depth() == 2; }));
    auto *orders = qobject_cast<PaymentOrdersPage *>(navigator.top());
    ASSERT_NE(orders, nullptr);
    ASSERT_TRUE(spinUntil([&] { return !orders->loading(); }));

    // By the time the list closes the catalog has lost the wallet: the card takes its place.
    transport->add(ScriptedReply::json(200, R"({"available":true,"plans":[
      {"id":"p1","code":"m1","name":"月度","durationDays":30,"amountMinor":19900,"currency":"RUB"}],"methods":[
      {"id":7,"nameEn":"Bank card","category":"bank","recommended":true,"planCompatibility":{"p1":{"status":"supported"}}}]})"));
    transport->add(ScriptedReply::json(200, ordersJson({})));
    orders->back();
    // Six requests: catalog and orders, the creation, the list's orders, then catalog and orders
    // of the reload.
    ASSERT_TRUE(spinUntil([&] { return requestLines().size() == 6; }));
    settle();
    // Confirms that the selection really differs from what was sent; otherwise the last
    // expectation of the test would prove nothing.
    ASSERT_EQ(state.selectedMethod()->id, 7);

    gates.back().complete();
    ASSERT_TRUE(spinUntil([&] { return !state.creating(); }));
    EXPECT_EQ(notices.text(), english("payment_create_failed"));
    const auto lines = logLines("payment_order_create_failed");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.back().contains(QStringLiteral("\"planId\":\"p1\"")));
    // The method must be the one taken when the request was made. Reading the selection at the
    // time of the failure would log 7.
    EXPECT_TRUE(lines.back().contains(QStringLiteral("\"paymentMethod\":8")));
}

TEST_F(PaymentPageTest, ClosingThePageEndsItsCheckSeries) {
    auto &state = pendingOrder();
    transport->add(ScriptedReply::json(200, OrderJson{"N1"}.text()));
    state.startPolling();
    // The first check is answered with pending, so the series is between two ticks when the page
    // closes.
    ASSERT_TRUE(spinUntil([&] { return !state.checking(); }));
    state.back();
    EXPECT_FALSE(closedResult().has_value());
    EXPECT_EQ(clock->activeTimers(), 0u);
    // Room for three more ticks, none of which may send a request.
    advance(9s);
    settle();
    EXPECT_EQ(requestsTo("POST /api/v1/payments/orders/N1/confirm"), 1);
}

TEST_F(PaymentPageTest, ARequestIdIsTheTimeInBase36ThenTwelveHexDigits) {
    addLoad();
    auto &state = open();
    // One group for the time, then a dash and twelve digits that cannot be predicted, so the test
    // checks only their form.
    const QRegularExpression form(QStringLiteral("^([0-9a-z]+)-[0-9a-f]{12}$"));
    const auto match = form.match(state.requestId());
    ASSERT_TRUE(match.hasMatch()) << state.requestId().toStdString();
    // The fake clock has not moved since the page made the id, so the decoded first part must
    // equal the current time in microseconds exactly.
    EXPECT_EQ(match.captured(1).toLongLong(nullptr, 36), clock->now().microseconds());
}

} // namespace
} // namespace tarvo::testing
