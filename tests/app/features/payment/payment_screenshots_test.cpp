// Screenshots of the payment pages in every state and language at the two window sizes, saved as
// "payment-<ru|zh|en>-<size>-<state>.png" in the build's "screenshots" folder for people to look
// at; each frame also passes the lane's text checks (nothing cut, overlapping, drawn as rich text or
// standing out too little from what is behind it).
#include "payment_window_fixture.hpp"
#include "checked_screenshot.hpp"


#include <gtest/gtest.h>

namespace tarvo::testing {
namespace {

// The test catalog and a rouble-priced method in another currency, for the exchange notice.
QByteArray screenshotCatalog(bool available) {
    // QByteArray::replace changes nothing when the text is not found and reports no failure. Each
    // search text below must therefore match the fixture's JSON to the letter, trailing comma
    // included, or the shots quietly lose their translated names.
    QByteArray catalog = catalogJson(available);
    catalog.replace(R"("descriptionEn":"Pay from a wallet",)",
                    R"("descriptionEn":"Pay from a wallet","descriptionRu":"Оплата из электронного кошелька","descriptionZh":"使用电子钱包支付",)");
    catalog.replace(R"("nameEn":"Bank card",)", R"("nameEn":"Bank card","nameRu":"Банковская карта","nameZh":"银行卡",)");
    catalog.replace(R"("nameEn":"Wallet",)", R"("nameEn":"Wallet","nameRu":"Кошелёк","nameZh":"钱包",)");
    catalog.replace(R"("nameEn":"USDT",)", R"("nameEn":"USDT","nameRu":"USDT","nameZh":"USDT",)");
    // Every "]}" in the catalog is replaced, so this counts on the pair standing only where the
    // method array closes. The leading comma appends method 11 after the last one. The raw string
    // needs the x delimiter because "PayPal (USD)" contains a bracket followed by a quote, which
    // would end a plain raw string early.
    catalog.replace(R"(]})", R"x(,{"id":11,"nameEn":"PayPal (USD)","nameRu":"PayPal (USD)","nameZh":"PayPal（美元）","category":"wallet","currency":"USD",
       "planCompatibility":{"p1":{"status":"supported"},"p2":{"status":"supported"}}}]})x");
    return catalog;
}

class PaymentScreenshotsTest : public PaymentWindowFixture {
protected:
    void save(const char *state) {
        // For Russian at width 470 and state "plans" the name becomes "payment-ru-470-plans". Both
        // code and size must be set before the first call.
        saveCheckedScreenshot(window, QStringLiteral("payment-%1-%2-%3").arg(code, size, QLatin1String(state)));
    }

    // The replies are queued before the page opens, in the order its requests use them: catalog,
    // orders, then the check of pending order N0. The returned page may only be used until the
    // navigator closes it.
    PaymentPage &openWith(bool available, QByteArray orders = ordersJson({{"N0", "pending"}, {"N9", "paid"}})) {
        transport->add(ScriptedReply::json(200, screenshotCatalog(available)));
        transport->add(ScriptedReply::json(200, std::move(orders)));
        transport->add(ScriptedReply::json(200, OrderJson{"N0"}.text())); // the detached check
        auto &state = open();
        settle();
        return state;
    }

    // Walks one page through its states, then the failed load, then the order list and its
    // details. Each part queues the replies it needs just before the step that asks for them. It
    // ends with the pages closed and the replies cleared, so the next language or size can start
    // the same way.
    void everyState() {
        openWith(false);
        save("plans-unavailable");
        screen.navigator.closeAllAboveFirst();
        settle();

        auto &state = openWith(true);
        state.selectPlan(QStringLiteral("p2"));
        save("plans");
        state.confirmPlan();
        save("methods-recommended");
        for (const char *category : {"bank", "wallet"}) {
            state.selectCategory(QString::fromLatin1(category));
            save((std::string("methods-") + category).c_str());
        }
        // Method 11 is the one screenshotCatalog adds to the wallet category, so this has to
        // follow the loop while "wallet" is still the chosen category. Its currency is USD while
        // the plan is priced in roubles, which brings up the notice.
        state.selectMethod(11);
        save("methods-exchange-notice");
        state.selectCategory(QStringLiteral("crypto"));
        state.selectMethod(9);
        save("methods-crypto-fee");

        transport->add(ScriptedReply::json(200, OrderJson{"N1"}.text()));
        state.createOrder();
        settle();
        // Queued only after the order's creation has settled, so that this 503 answers the poll
        // and not the creation.
        transport->add(ScriptedReply::json(503, errorJson("unavailable", "down")));
        state.startPolling();
        settle();
        save("pending-notice");
        // Leaves the pending state, so that createOrder below can make an order again for the next
        // outcome.
        state.retry();

        transport->add(ScriptedReply::json(200, OrderJson{"N1"}.text()));
        state.createOrder();
        settle();
        // The last field is pasted into the order's JSON as it stands, which is why it begins with
        // a comma.
        transport->add(ScriptedReply::json(
            200, OrderJson{"N1", "cancelled", nullptr, "USDT", R"(,"reconciliationError":"amount mismatch")"}.text()));
        state.startPolling();
        settle();
        save("failed");
        state.retry();

        transport->add(ScriptedReply::json(200, OrderJson{"N1"}.text()));
        state.createOrder();
        settle();
        transport->add(ScriptedReply::json(
            200, OrderJson{"N1", "paid", nullptr, "USDT",
                           R"(,"paidAt":"2026-01-01T09:00:00Z","allowedUntilBefore":"2026-01-10T00:00:00Z","allowedUntilAfter":"2027-01-10T00:00:00Z")"}
                     .text()));
        state.startPolling();
        settle();
        save("success");
        screen.navigator.closeAllAboveFirst();
        settle();

        // The load asks for the catalog and the orders, so both get a reply; the failed catalog
        // alone is enough for the failure view.
        transport->add(ScriptedReply::json(500, errorJson("internal", "boom")));
        transport->add(ScriptedReply::json(200, ordersJson({})));
        open();
        settle();
        save("load-failed");
        screen.navigator.closeAllAboveFirst();
        settle();

        // Kept in a named variable because the order entry below takes only a pointer to its
        // characters.
        const QByteArray paidExtra =
            R"(,"paidAt":"2026-01-01T09:00:00Z","allowedUntilBefore":"2026-01-10T00:00:00Z","allowedUntilAfter":"2026-02-09T00:00:00Z")";
        // One order for each of seven statuses, so a single shot shows all their badges.
        const QByteArray orders =
            ordersJson({{"N21", "pending"}, {"N22", "paid", nullptr, "SBP", paidExtra.constData()},
                        {"N23", "replaced", "https://pay.test/checkout/", ""}, {"N24", "failed"},
                        {"N25", "cancelled"}, {"N26", "refunded"}, {"N27", "chargeback"}});
        transport->add(ScriptedReply::json(200, orders));
        auto *list = new PaymentOrdersPage(inputs(), services());
        (void)screen.navigator.push(list, ui::viewOf(list));
        settle();
        save("orders");
        const std::pair<const char *, const char *> details[] = {
            {"N21", "detail-pending"}, {"N22", "detail-paid"}, {"N23", "detail-replaced"}};
        for (const auto &[number, shot] : details) {
            transport->add(ScriptedReply::json(200, OrderJson{number}.text())); // the pending one's check
            list->openOrder(QString::fromLatin1(number));
            settle();
            save(shot);
            // Only the pending order goes through the delete question. It is cancelled, so no
            // deletion reply is queued and the detail stays open for the code below to close.
            if (std::strcmp(number, "N21") == 0) {
                auto *detail = qobject_cast<PaymentOrderDetailPage *>(screen.navigator.top());
                detail->deleteOrder();
                settle();
                save("delete-dialog");
                qobject_cast<ui::ConfirmationDialog *>(screen.modals.top())->cancelPressed();
                settle();
            }
            // An order that needs no check leaves its reply unused. It is dropped first, or the
            // list's reload on closing the detail would receive a single order instead of the list
            // queued next.
            transport->clearReplies();
            transport->add(ScriptedReply::json(200, orders));
            screen.navigator.top() == list ? void() : (void)screen.navigator.close(screen.navigator.top());
            settle();
        }
        screen.navigator.closeAllAboveFirst();
        settle();
        // Replies left over here would answer the first requests of the next pass.
        transport->clearReplies();
    }

    QString code;
    QString size;
};

TEST_F(PaymentScreenshotsTest, EveryStateInEveryLanguageAtBothSizes) {
    const std::pair<ui::AppLanguage, QString> languages[] = {
        {ui::AppLanguage::russian, QStringLiteral("ru")},
        {ui::AppLanguage::chinese, QStringLiteral("zh")},
        {ui::AppLanguage::english, QStringLiteral("en")},
    };
    // Three languages at two sizes make six passes. The language and window size are set before
    // everyState opens a page. Only the width goes into the file name, so sizes sharing a width
    // would overwrite each other's pictures.
    for (const auto &[appLanguage, languageCode] : languages) {
        for (const QSize windowSize : {QSize(470, 780), QSize(360, 580)}) {
            SCOPED_TRACE((languageCode + QString::number(windowSize.width())).toStdString());
            screen.language.setLanguage(appLanguage);
            window.resize(windowSize);
            code = languageCode;
            size = QString::number(windowSize.width());
            everyState();
        }
    }
}

} // namespace
} // namespace tarvo::testing
