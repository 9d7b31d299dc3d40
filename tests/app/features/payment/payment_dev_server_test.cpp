// The payment pages over the real control client against the dev control server on 127.0.0.1
// (HTTPS in development builds), with the page's timers on a fake clock and every request real:
// the catalog with its icons, the crypto fee, an order created, stored and handed to the launcher,
// the check series, a checkout that settles the order paid, recent orders, a deletion, an order
// settled cancelled, and the faults the server can be told to play.
#include "payment_page_fixture.hpp"

#include "features/payment/payment_icon_cache.hpp"

#include "services/control/official_control_server.hpp"
#include "control_server_client.hpp"
#include "demo_data.hpp"
#include "dev_control_server_process.hpp"
#include "base/http/curl_http_client.hpp"

#include <QDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace tarvo::testing {
namespace {

using namespace std::chrono_literals;
using control::ControlApiClient;
using json::Json;

class PaymentDevServerTest : public PaymentPageFixture {
protected:
    PaymentDevServerTest() : _server(options()), _admin(_server) {
        qputenv("TARVO_DEV_CONTROL_URL", _server.url().toUtf8());
        qputenv("TARVO_DEV_CA_FILE", _server.certificateFile().toUtf8());
        for (const char *proxy : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
            qunsetenv(proxy);
        }
        client = makeClient(kDevServerTls ? control::officialControlBaseUrl() : _server.url(),
                            ControlApiClient::Services::standard());
        const auto login = await(client->login(QString::fromLatin1(kMember), QString::fromLatin1(kMemberPassword)));
        _accessToken = login.accessToken;
    }
    ~PaymentDevServerTest() override {
        qunsetenv("TARVO_DEV_CONTROL_URL");
        qunsetenv("TARVO_DEV_CA_FILE");
    }
    static DevControlServerProcess::Options options() {
        DevControlServerProcess::Options o;
        o.tls = kDevServerTls;
        return o;
    }

    PaymentPageInputs inputs() override {
        auto inputs = PaymentPageFixture::inputs();
        inputs.session.accessToken = _accessToken;
        inputs.session.refreshAccount = [this]() -> QCoro::Task<control::ControlUser> {
            ++refreshes;
            auto reload = client->me(_accessToken);
            co_return co_await reload;
        };
        return inputs;
    }

    // Opens the page and waits for its first load, over the network.
    PaymentPage &openPage() {
        purchase = new PaymentPage(inputs(), services());
        result = std::make_shared<async::Future<ui::ViewResult>>(navigator.push(purchase, ui::viewOf(purchase)));
        EXPECT_TRUE(spinUntil([this] { return !purchase->loading(); }, 20s));
        return *purchase;
    }

    // Creates an order for the first plan with `method`, and waits for its checkout.
    void createWith(PaymentPage &state, std::int64_t method, const QString &category) {
        state.confirmPlan();
        state.selectCategory(category);
        state.selectMethod(method);
        state.createOrder();
        ASSERT_TRUE(spinUntil([&] { return !state.creating(); }, 20s));
    }

    void addFault(Json fault) {
        ASSERT_EQ(await(_admin.call("POST", QStringLiteral("/_dev/faults"), std::move(fault))).status, 201);
    }

    // How often the server logged a request line (method and path). The server logs a request
    // before it answers it, but its log reaches us through a pipe read only as the event loop turns:
    // a request of our own, logged after every request answered so far, marks the log complete.
    [[nodiscard]] int served(const QString &line) {
        const QString mark = QStringLiteral("/_dev/log-mark/%1").arg(++_marks);
        (void)await(_admin.call("GET", mark));
        EXPECT_FALSE(_server.waitForLog(QStringLiteral("(GET %1) ->").arg(QRegularExpression::escape(mark))).isEmpty());
        return static_cast<int>(_server.log().count(line + QStringLiteral(" ->")));
    }

    // One tick of the fake clock, then the real request it started runs to its end.
    void tick(PaymentPage &state, Duration by = 1s) {
        advance(by);
        ASSERT_TRUE(spinUntil([&] { return !state.checking(); }, 20s));
    }

    DevControlServerProcess _server;
    ControlServerClient _admin;
    QString _accessToken;
    int _marks = 0;
};

TEST_F(PaymentDevServerTest, APurchaseFromCatalogToPaidAndTheOrdersAfterIt) {
    auto &state = openPage();
    ASSERT_EQ(state.body(), QStringLiteral("planSelection"));
    EXPECT_EQ(state.selectedPlan()->id, QStringLiteral("plan-month"));

    // Every method's icon through the cache, twice, as two views would ask: one download each.
    QTemporaryDir iconFolder;
    http::HttpClientSettings settings;
    settings.extraCaFile = _server.certificateFile();
    app::PaymentIconCache icons(iconFolder.path(), std::make_shared<http::CurlHttpClientFactory>(settings));
    std::map<QString, bool> stored;
    for (int round = 0; round < 2; ++round) {
        for (const auto &method : state.catalog()->methods) {
            if (method.iconUrl.isEmpty()) {
                continue;
            }
            auto lookup = icons.load(method.iconUrl);
            const auto file = await([](async::Future<std::optional<QString>> f) -> QCoro::Task<std::optional<QString>> {
                co_return co_await f;
            }(lookup), 30s);
            stored[QUrl(method.iconUrl).fileName()] = file.has_value();
        }
    }
    EXPECT_EQ(stored, (std::map<QString, bool>{{"bank.jpg", true}, {"card.png", true}, {"crypto.webp", true},
                                                {"huge.png", false}, {"missing.png", false}, {"page.png", false}}));
    for (const char *name : {"bank.jpg", "card.png", "crypto.webp", "huge.png", "missing.png", "page.png"}) {
        EXPECT_EQ(served(QStringLiteral("GET /_dev/payment-icons/") + QLatin1String(name)), 1) << name;
    }

    // The crypto method brings its fee.
    state.confirmPlan();
    state.selectCategory(QStringLiteral("crypto"));
    state.selectMethod(4);
    EXPECT_EQ(state.noticeText(),
              QStringLiteral("Item ₽ 299 + KASSA 3.5% = ₽ 309.47, the final crypto amount is shown at checkout."));

    // The order: stored, then its checkout handed to the launcher.
    launcher.answer(_server.url() + QStringLiteral("/checkout/DEV100001"), FakeUrlLauncher::Answer::opened);
    state.createOrder();
    ASSERT_TRUE(spinUntil([&] { return !state.creating(); }, 20s));
    ASSERT_EQ(state.stage(), Stage::pending);
    const QString number = state.currentOrder()->number;
    EXPECT_EQ(storedOrder(), number);
    ASSERT_EQ(launcher.calls().size(), 1u);
    const QUrl checkout(launcher.calls()[0]);
    EXPECT_EQ(checkout.path(), QStringLiteral("/checkout/") + number);
    EXPECT_FALSE(state.message().has_value()); // the launcher opened it

    // "I have paid" while the order stays pending: a check every 3 s, 20 in all, then "Check again".
    const QString confirmLine = QStringLiteral("POST /api/v1/payments/orders/%1/confirm").arg(number);
    state.startPolling();
    ASSERT_TRUE(spinUntil([&] { return !state.checking(); }, 20s));
    while (state.polling()) {
        tick(state);
    }
    EXPECT_EQ(served(confirmLine), 20);
    EXPECT_EQ(state.checkText(), english("payment_check_again"));

    // The checkout page settles the order paid; the next check shows success with the server's dates.
    ASSERT_EQ(await(_admin.call("GET", checkout.path())).status, 200);
    state.startPolling();
    ASSERT_TRUE(spinUntil([&] { return state.stage() == Stage::success; }, 20s));
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(updatedAccounts.size(), 1u);
    EXPECT_FALSE(storedOrder().has_value());
    EXPECT_TRUE(state.currentOrder()->allowedUntilAfter.has_value());
    EXPECT_NE(state.orderView().value("after").toString(), QStringLiteral("—"));

    // Recent orders show it paid.
    auto *orders = new PaymentOrdersPage(inputs(), services());
    (void)navigator.push(orders, ui::viewOf(orders));
    ASSERT_TRUE(spinUntil([&] { return !orders->loading(); }, 20s));
    ASSERT_FALSE(orders->orders().empty());
    EXPECT_EQ(orders->orders()[0].number, number);
    EXPECT_EQ(orders->orders()[0].status, QStringLiteral("paid"));
}

TEST_F(PaymentDevServerTest, ASecondOrderIsDeletedFromItsDetailPage) {
    auto &state = openPage();
    createWith(state, 3, QStringLiteral("bank"));
    const QString number = state.currentOrder()->number;
    auto *orders = new PaymentOrdersPage(inputs(), services());
    (void)navigator.push(orders, ui::viewOf(orders));
    ASSERT_TRUE(spinUntil([&] { return !orders->loading(); }, 20s));
    orders->openOrder(number);
    ASSERT_TRUE(spinUntil([&] { return navigator.depth() == 3; }));
    auto *detail = qobject_cast<PaymentOrderDetailPage *>(navigator.top());
    ASSERT_TRUE(spinUntil([&] { return !detail->checking(); }, 20s));
    EXPECT_EQ(detail->message(), english("payment_not_confirmed"));
    detail->deleteOrder();
    ASSERT_TRUE(spinUntil([&] { return modals.top() != nullptr; }));
    qobject_cast<ui::ConfirmationDialog *>(modals.top())->confirmPressed();
    ASSERT_TRUE(spinUntil([&] { return navigator.depth() == 2; }, 20s));
    // The list loads again and no longer shows it.
    EXPECT_TRUE(spinUntil([&] {
        return std::none_of(orders->orders().begin(), orders->orders().end(),
                            [&](const control::PaymentOrder &order) { return order.number == number; });
    }, 20s));
    EXPECT_EQ(served(QStringLiteral("POST /api/v1/payments/orders/%1/delete").arg(number)), 1);
    EXPECT_FALSE(storedOrder().has_value()); // it named the deleted order
}

TEST_F(PaymentDevServerTest, AnOrderSettledCancelledShowsTheFailedViewAndItsReconciliationError) {
    auto &state = openPage();
    createWith(state, 1, QStringLiteral("recommended"));
    const QString number = state.currentOrder()->number;
    ASSERT_EQ(await(_admin.call("POST", QStringLiteral("/_dev/payments/orders/%1/settle").arg(number),
                                Json{{"status", "cancelled"}, {"reconciliationError", "<b>amount</b> mismatch"}}))
                  .status,
              200);
    state.startPolling();
    ASSERT_TRUE(spinUntil([&] { return state.stage() == Stage::failed; }, 20s));
    EXPECT_EQ(storedOrder(), number);
    EXPECT_TRUE(spinUntil([&] { return logLines("payment_order_terminal_failure").size() == 1; }));

    auto *detail = new PaymentOrderDetailPage(inputs(), *state.currentOrder(), services());
    (void)navigator.push(detail, ui::viewOf(detail));
    EXPECT_EQ(detail->reconciliationNotice(), QStringLiteral("<b>amount</b> mismatch"));
}

TEST_F(PaymentDevServerTest, AnHttpCheckoutIsNeverOpenedAndARejectionShowsTheProvidersText) {
    auto &state = openPage();
    createWith(state, 6, QStringLiteral("bank"));
    EXPECT_TRUE(launcher.calls().empty());
    EXPECT_EQ(state.message(), english("payment_open_failed"));

    state.retry();
    state.selectCategory(QStringLiteral("wallet"));
    state.selectMethod(2);
    state.createOrder();
    ASSERT_TRUE(spinUntil([&] { return !state.creating(); }, 20s));
    EXPECT_EQ(notices.text(), QStringLiteral("The demo wallet declines every payment."));
}

TEST_F(PaymentDevServerTest, InjectedFaultsAreShownAndRecoveredFrom) {
    addFault(Json{{"route", "/api/v1/payments/catalog"}, {"kind", "malformed_json"}, {"times", 1}});
    auto &state = openPage();
    EXPECT_EQ(state.body(), QStringLiteral("loadFailed"));
    state.retryLoad();
    ASSERT_TRUE(spinUntil([&] { return !state.loading(); }, 20s));
    EXPECT_EQ(state.body(), QStringLiteral("planSelection"));

    // A dropped creation: the notice, and the next press succeeds.
    addFault(Json{{"route", "/api/v1/payments/orders"}, {"method", "POST"}, {"kind", "drop"}, {"times", 1}});
    state.confirmPlan();
    state.selectMethod(1);
    state.createOrder();
    ASSERT_TRUE(spinUntil([&] { return !state.creating(); }, 20s));
    EXPECT_EQ(state.stage(), Stage::methodSelection);
    EXPECT_EQ(notices.text(), english("payment_create_failed"));
    state.createOrder();
    ASSERT_TRUE(spinUntil([&] { return !state.creating(); }, 20s));
    ASSERT_EQ(state.stage(), Stage::pending);
    const QString confirmRoute = QStringLiteral("/api/v1/payments/orders/{number}/confirm");
    const QString confirmLine =
        QStringLiteral("POST /api/v1/payments/orders/%1/confirm").arg(state.currentOrder()->number);

    // A 503 on a check: the notice, and the series goes on.
    addFault(Json{{"route", confirmRoute.toStdString()}, {"kind", "status"}, {"status", 503}, {"times", 1}});
    state.startPolling();
    ASSERT_TRUE(spinUntil([&] { return !state.checking(); }, 20s));
    EXPECT_EQ(state.message(), english("payment_check_failed"));
    EXPECT_TRUE(state.polling());
    tick(state, 3s);
    EXPECT_EQ(state.message(), english("payment_not_confirmed"));

    // A slow check: the ticks that find it in flight send none but count.
    addFault(Json{{"route", confirmRoute.toStdString()}, {"kind", "slow"}, {"delayMs", 1500}, {"times", 1}});
    const int before = served(confirmLine) + 1; // the slow one is logged when it is answered
    const int count = state.pollCount();
    advance(3s);
    ASSERT_TRUE(spinUntil([&] { return state.checking(); }));
    advance(3s);
    advance(3s);
    EXPECT_EQ(state.pollCount(), count + 3);
    ASSERT_TRUE(spinUntil([&] { return !state.checking(); }, 20s));
    EXPECT_TRUE(spinUntil([&] { return _server.log().contains(QStringLiteral("fault")); }));
    EXPECT_LE(served(confirmLine), before);
}

} // namespace
} // namespace tarvo::testing
