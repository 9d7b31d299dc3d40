// The payment pages' views in a real window under Xvfb: controls found by their keys and pressed
// with the mouse, the texts they show read back, and server texts shown as the plain text they are.
#include "payment_window_fixture.hpp"

#include "ui/modal_presenter.hpp"

#include <gtest/gtest.h>

namespace tarvo::testing {
namespace {

using namespace std::chrono_literals;

class PaymentViewsTest : public PaymentWindowFixture {
protected:
    // The page on plan selection; `detachedCheck` answers the check of a pending order in the list.
    PaymentPage &shown(QByteArray orders = ordersJson({}), std::optional<QByteArray> detachedCheck = std::nullopt) {
        // The replies for the load come first and the detached check's after them, since the check
        // is sent only once the orders are known. A list holding a pending order needs
        // detachedCheck to be given.
        addLoad(std::move(orders));
        if (detachedCheck) {
            transport->add(ScriptedReply::json(200, *detachedCheck));
        }
        auto &state = open();
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and so cannot
        // be used in a function that returns a reference.
        EXPECT_TRUE(window.waitFor([this] { return window.shown(QStringLiteral("payment-plan-grid")); }));
        return state;
    }
};

TEST_F(PaymentViewsTest, APurchaseFromPlanToPendingIsDrivenByItsControls) {
    auto &state = shown(ordersJson({{"N5", "replaced"}}));
    EXPECT_EQ(window.textOf(QStringLiteral("payment-title")), english("payment_title"));
    EXPECT_TRUE(window.shown(QStringLiteral("payment-recent-orders-button")));
    EXPECT_FALSE(window.shown(QStringLiteral("payment-recent-orders-badge"))); // no pending order
    EXPECT_EQ(window.textOf(QStringLiteral("payment-plan-tile-p1-price")), QStringLiteral("₽ 199"));
    // 199 / 30 is 6.633, shown with two decimals as 6.63.
    EXPECT_EQ(window.textOf(QStringLiteral("payment-plan-tile-p1-daily")), QStringLiteral("≈ ₽ 6.63 / day"));
    EXPECT_FALSE(window.shown(QStringLiteral("payment-unavailable-notice")));
    EXPECT_EQ(window.textOf(QStringLiteral("payment-plan-action-name")), QStringLiteral("Monthly"));

    ASSERT_TRUE(window.click(QStringLiteral("payment-plan-tile-p2")));
    // The page updates after the click has returned, so the test waits for the new price before
    // going on; continuing at once could act on the old plan.
    ASSERT_TRUE(window.waitFor([this] {
        return window.textOf(QStringLiteral("payment-plan-action-price")) == QStringLiteral("₽ 1990");
    }));
    ASSERT_TRUE(window.click(QStringLiteral("payment-plan-continue-button")));
    ASSERT_TRUE(window.waitFor([this] { return window.shown(QStringLiteral("payment-method-scroll")); }));
    EXPECT_TRUE(window.shown(QStringLiteral("payment-method-list-recommended")));
    EXPECT_TRUE(window.shown(QStringLiteral("payment-method-7")));
    // Method 8 is in the wallet category, so it must be missing from the recommended list while
    // method 7 is there.
    EXPECT_FALSE(window.shown(QStringLiteral("payment-method-8")));
    EXPECT_TRUE(window.shown(QStringLiteral("payment-method-action-bar")));
    EXPECT_EQ(window.textOf(QStringLiteral("payment-due-amount")), QStringLiteral("₽ 1990"));

    ASSERT_TRUE(window.click(QStringLiteral("payment-category-crypto")));
    ASSERT_TRUE(press(QStringLiteral("payment-method-9")));
    ASSERT_TRUE(window.waitFor([this] { return window.shown(QStringLiteral("payment-method-notice")); }));
    // The fee is added on top of the price: 1990 × 0.035 is 69.65, and 1990 + 69.65 is 2059.65.
    EXPECT_EQ(window.textOf(QStringLiteral("payment-method-notice-text")),
              QStringLiteral("Item ₽ 1990 + KASSA 3.5% = ₽ 2059.65, the final crypto amount is shown at checkout."));

    transport->add(ScriptedReply::json(200, OrderJson{"N1"}.text()));
    ASSERT_TRUE(window.click(QStringLiteral("payment-continue-button")));
    ASSERT_TRUE(window.waitFor([this] { return window.shown(QStringLiteral("payment-pending-view")); }));
    // Read before the next check is sent, because lastRequest would then be that check and no
    // longer the order's creation. The body must carry what was clicked: method 9 and plan p2.
    EXPECT_EQ(bodyOf(transport->lastRequest()).value("paymentMethod").toInt(), 9);
    EXPECT_EQ(bodyOf(transport->lastRequest()).value("planId").toString(), QStringLiteral("p2"));
    EXPECT_FALSE(window.shown(QStringLiteral("payment-recent-orders-button")));
    EXPECT_EQ(window.textOf(QStringLiteral("payment-order-number-value")), QStringLiteral("N1"));
    EXPECT_EQ(window.textOf(QStringLiteral("payment-check-button")), english("payment_completed"));
    EXPECT_EQ(launcher.calls().size(), 1u);

    // The answer leaves N1 pending, so the page reports that the payment is not confirmed yet and
    // carries on with its round of checks. While that lasts both the check and the continue button
    // are disabled, but changing the method stays possible.
    transport->add(ScriptedReply::json(200, OrderJson{"N1"}.text()));
    ASSERT_TRUE(window.click(QStringLiteral("payment-check-button")));
    ASSERT_TRUE(window.waitFor([this] { return window.shown(QStringLiteral("payment-state-notice")); }));
    EXPECT_EQ(window.textOf(QStringLiteral("payment-state-notice-text")), english("payment_not_confirmed"));
    EXPECT_EQ(window.textOf(QStringLiteral("payment-check-button")), english("payment_checking"));
    EXPECT_FALSE(enabled(QStringLiteral("payment-check-button")));
    EXPECT_FALSE(enabled(QStringLiteral("payment-pending-continue-button")));

    ASSERT_TRUE(window.click(QStringLiteral("payment-change-method-button")));
    ASSERT_TRUE(window.waitFor([this] { return window.shown(QStringLiteral("payment-method-scroll")); }));
    // Going back to the methods does not forget N1: the page keeps its number as the order the
    // next one replaces.
    EXPECT_EQ(state.replaces(), QStringLiteral("N1"));
}

TEST_F(PaymentViewsTest, SuccessAndFailureViewsCloseThePageWithTheirButtons) {
    auto &state = shown();
    // Neither a plan nor a method is chosen here, so the test relies on the page's preselected
    // ones.
    state.confirmPlan();
    transport->add(ScriptedReply::json(200, OrderJson{"N1"}.text()));
    state.createOrder();
    ASSERT_TRUE(window.waitFor([this] { return window.shown(QStringLiteral("payment-check-button")); }));
    // allowedUntilBefore is left out on purpose: the view must then show a dash for the old
    // expiry, while the new one is cut down to its date.
    transport->add(ScriptedReply::json(
        200, OrderJson{"N1", "paid", nullptr, "SBP", R"(,"paidAt":"2026-01-01T09:00:00Z","allowedUntilAfter":"2026-02-09T00:00:00Z")"}.text()));
    ASSERT_TRUE(window.click(QStringLiteral("payment-check-button")));
    ASSERT_TRUE(window.waitFor([this] { return window.shown(QStringLiteral("payment-success-view")); }));
    EXPECT_EQ(window.textOf(QStringLiteral("payment-state-title")), english("payment_success"));
    EXPECT_EQ(window.textOf(QStringLiteral("payment-expiry-before-value")), QStringLiteral("—"));
    EXPECT_EQ(window.textOf(QStringLiteral("payment-expiry-after-value")), QStringLiteral("2026-02-09"));
    ASSERT_TRUE(window.click(QStringLiteral("payment-back-account-button")));
    // The result has two layers: the optional is filled once the page has closed, and the value
    // inside is true when it closed after a successful payment.
    const auto closedWith = closedResult();
    ASSERT_TRUE(closedWith.has_value());
    EXPECT_TRUE(closedWith->toBool());
}

TEST_F(PaymentViewsTest, TheLoadFailureViewRetries) {
    transport->add(ScriptedReply::json(503, errorJson("unavailable", "down")));
    // The orders reply succeeds, which shows that a failing catalog is enough for the failure
    // view. It also has to be used up by the first load, so that the replies from addLoad below go
    // to the retry.
    transport->add(ScriptedReply::json(200, ordersJson({})));
    open();
    ASSERT_TRUE(window.waitFor([this] { return window.shown(QStringLiteral("payment-load-retry-button")); }));
    EXPECT_EQ(window.textOf(QStringLiteral("payment-load-failed-text")), english("payment_load_failed"));
    addLoad();
    ASSERT_TRUE(window.click(QStringLiteral("payment-load-retry-button")));
    EXPECT_TRUE(window.waitFor([this] { return window.shown(QStringLiteral("payment-plan-grid")); }));
}

// The plan page says once that the payment is secure: its mark in the header, not again in the
// note under the continue button.
TEST_F(PaymentViewsTest, ThePlanPageNamesTheSecurePaymentOnce) {
    // The language is set before the page opens, and the page is closed at the end of each round,
    // so every count is taken on a fresh page in one language.
    for (const ui::AppLanguage each : {ui::AppLanguage::russian, ui::AppLanguage::chinese, ui::AppLanguage::english}) {
        screen.language.setLanguage(each);
        shown();
        const QString secure = ui::AppText::value(each, QStringLiteral("payment_secure_checkout"));
        qsizetype times = 0;
        // Adds up how often the phrase occurs in the texts that can be seen. It is a std::function
        // because the lambda has to call itself by name.
        const std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
            // An invisible or fully transparent item hides its children too, so the whole branch
            // is skipped and not just the item.
            if (!item->isVisible() || item->opacity() <= 0.0) {
                return;
            }
            // The class is matched by name, since Qt keeps QQuickText in its private headers.
            // Counting without regard to case also finds the phrase at the start of a sentence or
            // in the middle of one.
            if (item->inherits("QQuickText")) {
                times += item->property("text").toString().count(secure, Qt::CaseInsensitive);
            }
            for (QQuickItem *child : item->childItems()) {
                walk(child);
            }
        };
        walk(window.layers());
        EXPECT_EQ(times, 1) << secure.toStdString();
        screen.navigator.closeAllAboveFirst();
        settle();
    }
}

TEST_F(PaymentViewsTest, ServerTextsWithMarkupAreShownLiterally) {
    // The markup is put in the three kinds of server text checked below: a method's name, its
    // description and a plan's name. These edits take effect only while the search texts match the
    // fixture's JSON exactly.
    QByteArray catalog = catalogJson();
    catalog.replace(R"("nameEn":"Wallet")", R"("nameEn":"<b>Wallet</b>")");
    catalog.replace(R"("descriptionEn":"Pay from a wallet")", R"("descriptionEn":"<a href='x'>link</a>")");
    catalog.replace(R"("nameEn":"Monthly")", R"("nameEn":"<i>Monthly</i>")");
    transport->add(ScriptedReply::json(200, catalog));
    transport->add(ScriptedReply::json(200, ordersJson({})));
    auto &state = open();
    ASSERT_TRUE(window.waitFor([this] { return window.shown(QStringLiteral("payment-plan-grid")); }));
    EXPECT_EQ(window.textOf(QStringLiteral("payment-plan-tile-p1-name")), QStringLiteral("<i>Monthly</i>"));
    state.confirmPlan();
    state.selectCategory(QStringLiteral("wallet"));
    ASSERT_TRUE(window.waitFor([this] { return window.shown(QStringLiteral("payment-method-8-name")); }));
    EXPECT_EQ(window.textOf(QStringLiteral("payment-method-8-name")), QStringLiteral("<b>Wallet</b>"));
    EXPECT_EQ(window.textOf(QStringLiteral("payment-method-8-description")), QStringLiteral("<a href='x'>link</a>"));
    // Comparing the strings is not enough: a text item's text property returns its source even
    // when the item draws it as rich text. Only the plain text format makes sure the tags are
    // drawn as characters.
    for (const char *key : {"payment-method-8-name", "payment-method-8-description"}) {
        EXPECT_EQ(window.find(QString::fromLatin1(key))->property("textFormat").toInt(), Qt::PlainText);
    }

    // A provider's rejection, as the server wrote it.
    transport->add(ScriptedReply::json(502, errorJson("payment_provider_rejected", "<b>Limit</b>")));
    state.selectMethod(8);
    ASSERT_TRUE(window.click(QStringLiteral("payment-continue-button")));
    ASSERT_TRUE(window.waitFor([this] { return screen.notices.shown(); }));
    EXPECT_EQ(screen.notices.text(), QStringLiteral("<b>Limit</b>"));
}

TEST_F(PaymentViewsTest, RecentOrdersOpenFromTheTitleBarAndTheDetailDeletesAfterTheQuestion) {
    // The stored number is saved before the page opens and belongs to the same order that is
    // deleted later, so the end of the test can check that the deletion clears it as well.
    await(credentials->savePendingPaymentNumber(QStringLiteral("N2")));
    // N2 is pending, so the load is followed by its check. The answer keeps it pending, and the
    // badge therefore counts 1.
    shown(ordersJson({{"N2", "pending"}}), OrderJson{"N2"}.text());
    ASSERT_TRUE(window.waitFor([this] { return window.shown(QStringLiteral("payment-recent-orders-badge")); }));
    EXPECT_EQ(window.textOf(QStringLiteral("payment-recent-orders-badge-text")), QStringLiteral("1"));

    // The list page loads the orders for itself, so it needs a reply of its own. N2 comes with an
    // empty last field here, and its row then names the method by its number, "#7".
    transport->add(ScriptedReply::json(200, ordersJson({{"N2", "pending", "https://pay.test/checkout/", ""},
                                                        {"N3", "chargeback"}})));
    ASSERT_TRUE(window.click(QStringLiteral("payment-recent-orders-button")));
    ASSERT_TRUE(window.waitFor([this] { return window.shown(QStringLiteral("payment-order-row-N2")); }));
    EXPECT_EQ(window.textOf(QStringLiteral("payment-order-row-N2-subtitle")), QStringLiteral("#7 · 2026-01-01 11:30"));
    // For this status the badge is expected to show the text key itself.
    EXPECT_EQ(window.textOf(QStringLiteral("payment-order-row-N3-badge-text")), QStringLiteral("payment_status_chargeback"));

    // Opening a pending order's detail checks it once more. The answer has the same empty field as
    // the list, so the detail must show "#7" too.
    transport->add(ScriptedReply::json(200, OrderJson{"N2", "pending", "https://pay.test/checkout/", ""}.text()));
    ASSERT_TRUE(window.click(QStringLiteral("payment-order-row-N2")));
    ASSERT_TRUE(window.waitFor([this] { return window.shown(QStringLiteral("payment-delete-order-button")); }));
    ASSERT_TRUE(window.waitFor([this] { return window.shown(QStringLiteral("payment-order-notice")); }));
    EXPECT_EQ(window.textOf(QStringLiteral("payment-order-method-value")), QStringLiteral("#7"));
    EXPECT_TRUE(window.shown(QStringLiteral("payment-order-continue-button")));
    EXPECT_TRUE(window.shown(QStringLiteral("payment-order-check-button")));

    ASSERT_TRUE(window.click(QStringLiteral("payment-delete-order-button")));
    ASSERT_TRUE(window.waitFor([this] { return window.shown(QStringLiteral("confirmation-dialog")); }));
    // Confirming uses two replies in this order: the deleted order, then the list reloaded without
    // it. They are queued only when the question is already on screen, with the detail's check
    // behind them.
    transport->add(ScriptedReply::json(200, OrderJson{"N2", "deleted"}.text()));
    transport->add(ScriptedReply::json(200, ordersJson({{"N3", "chargeback"}})));
    ASSERT_TRUE(window.click(QStringLiteral("confirmation-dialog-confirm")));
    // Waits until the row no longer exists, not merely until it is hidden. The checks after it
    // depend on the reloaded list being in place.
    ASSERT_TRUE(window.waitFor([this] { return window.find(QStringLiteral("payment-order-row-N2")) == nullptr; }));
    EXPECT_TRUE(window.shown(QStringLiteral("payment-order-row-N3")));
    EXPECT_FALSE(storedOrder().has_value());

    // Leaving the list reloads the purchase page.
    addLoad();
    ASSERT_TRUE(window.click(QStringLiteral("payment-back-button")));
    // The first catalog request came from opening the page, so the second can only be the reload.
    // Its replies are queued before the click that causes it.
    EXPECT_TRUE(window.waitFor([this] { return requestsTo("GET /api/v1/payments/catalog") == 2; }));
}

TEST_F(PaymentViewsTest, TheDetailsRoundDisablesItsButtonWhileItsTimerRuns) {
    transport->add(ScriptedReply::json(200, ordersJson({{"N1", "pending"}})));
    auto *list = new PaymentOrdersPage(inputs(), services());
    (void)screen.navigator.push(list, ui::viewOf(list));
    // Three answers that all leave N1 pending: one for the check on opening, the others for the
    // round begun by the button. None of them ends the round early.
    for (int i = 0; i < 3; ++i) {
        transport->add(ScriptedReply::json(200, OrderJson{"N1"}.text()));
    }
    ASSERT_TRUE(press(QStringLiteral("payment-order-row-N1")));
    // The button becomes enabled once the opening check is over; clicking it sooner would not
    // start a round.
    ASSERT_TRUE(window.waitFor([this] { return enabled(QStringLiteral("payment-order-check-button")); }));
    EXPECT_EQ(window.textOf(QStringLiteral("payment-order-check-button")), english("payment_completed"));
    ASSERT_TRUE(window.click(QStringLiteral("payment-order-check-button")));
    ASSERT_TRUE(window.waitFor([this] { return !enabled(QStringLiteral("payment-order-check-button")); }));
    // Moves time on by three seconds while the order is still unpaid. The check button must stay
    // disabled through the round, but deleting the order must not be blocked by it.
    advance(3s);
    EXPECT_FALSE(enabled(QStringLiteral("payment-order-check-button")));
    EXPECT_TRUE(enabled(QStringLiteral("payment-delete-order-button")));
    transport->add(ScriptedReply::json(200, ordersJson({}))); // the list's reload as the detail closes
}

TEST_F(PaymentViewsTest, ClosingThePageWhileItsIconsDownloadLeavesTheirAnswersNowhere) {
    async::Promise<void> release;
    // Icon downloads stay unanswered until the promise is completed, which lets the test choose
    // when the answers arrive.
    iconServer->held = release.future();
    auto &state = shown();
    ASSERT_TRUE(window.click(QStringLiteral("payment-plan-continue-button")));
    ASSERT_TRUE(window.waitFor([this] { return window.shown(QStringLiteral("payment-method-7")); }));
    // Makes sure a download is really under way before the methods are left; otherwise there would
    // be no late answer to test.
    ASSERT_TRUE(window.waitFor([this] { return iconServer->opened > 0; }));
    // This goes from the methods back to the plans and does not close the page itself, hence the
    // empty result. What disappears are the method rows that were waiting for their icons.
    state.back();
    EXPECT_FALSE(closedResult().has_value());
    ASSERT_TRUE(window.waitFor([this] { return window.find(QStringLiteral("payment-method-7")) == nullptr; }));
    // Settles before the release so that the rows are completely gone when the answer arrives, and
    // again after it so that the answer is dealt with before the test ends.
    settle();
    release.complete();
    settle();
    // Still the single download from before: neither going back nor the late answer may start
    // another.
    EXPECT_EQ(iconServer->opened, 1);
}

} // namespace
} // namespace tarvo::testing
