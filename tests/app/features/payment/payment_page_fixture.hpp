/*
 * Builds real payment pages on top of a scripted transport and gives tests the means to drive and
 * observe them. The JSON builders produce the server's answers, a test queues them on the
 * transport, and services() and inputs() connect a page to the fixture's own clock, store, log,
 * launcher and navigator. Replies are consumed in the order they were queued, so they go in before
 * the action that needs them. Time moves only through advance(), while settle() lets queued work
 * run without moving the clock. Effects are then read back from the request log, the stored
 * record, the log lines and the counters.
 */
#pragma once

#include "features/payment/payment_orders_page.hpp"
#include "features/payment/payment_page.hpp"

#include "control_test_support.hpp"
#include "plugin_secure_store.hpp"
#include "screen_test_kit.hpp"

#include "base/async/future.hpp"
#include "services/diagnostics/app_diagnostic_log.hpp"
#include "base/random/secure_random.hpp"
#include "ui/app_text.hpp"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace tarvo::testing {

using app::PaymentOrderDetailPage;
using app::PaymentOrdersPage;
using app::PaymentPage;
using app::PaymentPageInputs;
using app::PaymentPageServices;
using Stage = app::PaymentPage::Stage;

// Looks the text up in English whatever language the scope holds, so expected values do not change
// when a test switches the language.
inline QString english(const char *key) {
    return ui::AppText::value(ui::AppLanguage::english, QString::fromLatin1(key));
}

// One order as the control server writes it.
struct OrderJson {
    const char *number;
    const char *status = "pending";
    // Null leaves the member out of the JSON altogether, which is not the same as an empty
    // address.
    const char *checkoutUrl = "https://pay.test/checkout/";
    const char *channelName = "SBP";
    const char *extra = ""; // more members, each starting with ","

    // The parts are joined without any escaping, so a quote or backslash in a field would break
    // the JSON. The amount, method and creation time are fixed, and tests rely on them: 19900
    // minor units, method 7, 08:30 UTC.
    [[nodiscard]] QByteArray text() const {
        QByteArray json = QByteArrayLiteral(R"({"id":"id-)") + number + R"(","number":")" + number +
                          R"(","planId":"p1","planName":"月度","planNameEn":"Monthly","planNameRu":"Месяц","durationDays":30,)"
                          R"("amountMinor":19900,"currency":"RUB","paymentMethod":7,"channelName":")" +
                          channelName + R"(","status":")" + status + R"(","createdAt":"2026-01-01T08:30:00Z")";
        if (checkoutUrl != nullptr) {
            json += QByteArrayLiteral(R"(,"checkoutUrl":")") + checkoutUrl + number + '"';
        }
        return json + extra + '}';
    }
};

inline QByteArray ordersJson(const std::vector<OrderJson> &orders) {
    QByteArray json = R"({"orders":[)";
    for (std::size_t i = 0; i < orders.size(); ++i) {
        // The comma goes before each order but the first, so an empty vector gives a valid empty
        // list.
        json += (i == 0 ? "" : ",") + orders[i].text();
    }
    return json + "]}";
}

// A catalog of two plans and four methods, named in every language: a recommended bank card, a
// wallet, a crypto method with a fee in another currency, and a bank method that pays only for the
// second plan.
inline QByteArray catalogJson(bool available = true) {
    // The flag changes only "available"; the plans and methods stay, so a test can tell a closed
    // shop from an empty one. Method 10 is unsupported for p1, which makes the choice of plan
    // matter to the choice of method.
    return QByteArrayLiteral(R"({"available":)") + (available ? "true" : "false") + R"(,"plans":[
      {"id":"p1","code":"m1","name":"月度","nameEn":"Monthly","nameRu":"Месяц","durationDays":30,"amountMinor":19900,"currency":"RUB"},
      {"id":"p2","code":"y1","name":"年度","nameEn":"Yearly","nameRu":"Год","durationDays":365,"amountMinor":199000,"currency":"RUB",
       "badge":"推荐","badgeEn":"Best value","badgeRu":"Выгоднее"}],
     "methods":[
      {"id":7,"nameZh":"银行卡","nameRu":"Банковская карта","nameEn":"Bank card","category":"bank","recommended":true,"iconUrl":"https://icons.test/card.png",
       "planCompatibility":{"p1":{"status":"supported"},"p2":{"status":"supported"}}},
      {"id":8,"nameZh":"钱包","nameRu":"Кошелёк","nameEn":"Wallet","category":"wallet",
       "descriptionZh":"使用电子钱包支付","descriptionRu":"Оплата из электронного кошелька","descriptionEn":"Pay from a wallet",
       "planCompatibility":{"p1":{"status":"supported"},"p2":{"status":"supported"}}},
      {"id":9,"nameZh":"USDT","nameRu":"USDT","nameEn":"USDT","category":"crypto","currency":"USDT","userFeeRate":"3.5",
       "planCompatibility":{"p1":{"status":"supported"},"p2":{"status":"supported"}}},
      {"id":10,"nameZh":"年付网银","nameRu":"Банк для годового тарифа","nameEn":"Yearly bank","category":"bank",
       "planCompatibility":{"p1":{"status":"unsupported"},"p2":{"status":"supported"}}}]})";
}

// The error envelope of the control server. Neither argument is escaped, so both must be free of
// quotes and backslashes.
inline QByteArray errorJson(const char *code, const char *message) {
    return QByteArrayLiteral(R"({"error":{"code":")") + code + R"(","message":")" + message + R"("}})";
}

// The payment pages over a control client with scripted exchanges, a real secure store in a
// temporary folder, the application log in another, a fake clock, a recording URL launcher and a
// navigator that owns the pages once pushed.
class PaymentPageFixture : public ControlClientTest {
protected:
    PaymentPageFixture() {
        client = makeClient();
        // The two addresses that the usual orders N1 and N2 lead to open by default; a test that
        // wants a refusal or an error sets another answer before the checkout.
        launcher.answer(QStringLiteral("https://pay.test/checkout/N1"), FakeUrlLauncher::Answer::opened);
        launcher.answer(QStringLiteral("https://pay.test/checkout/N2"), FakeUrlLauncher::Answer::opened);
    }
    ~PaymentPageFixture() override {
        // Pages go first, while the members they point to are still alive. The gates are completed
        // afterwards, so that no reply stays held. Some have already been completed by their test
        // and are completed a second time here.
        navigator.closeAllAboveFirst();
        for (auto &gate : gates) {
            gate.complete();
        }
    }

    [[nodiscard]] virtual PaymentPageServices services() {
        // Each call returns a new set of pointers to the same fixture members, so all pages of a
        // test share one clock, navigator and modal presenter. The zone is fixed at UTC+3, which
        // keeps displayed times independent of the machine.
        return {.navigator = &navigator,
                .language = &language,
                .clock = clock.get(),
                .random = &random,
                .launcher = &launcher.client(),
                .lifecycle = &lifecycle,
                .notices = &notices,
                .modals = &modals,
                .zone = QTimeZone(3 * 3600)};
    }

    [[nodiscard]] virtual PaymentPageInputs inputs() {
        control::ControlSession session;
        session.client = client;
        // Read when a page is built, so withStore has to be changed before the page is opened.
        session.credentialStore = withStore ? credentials : nullptr;
        session.user.id = QStringLiteral("user-1");
        session.accessToken = QStringLiteral("access-1");
        session.deviceToken = QStringLiteral("device-1");
        session.diagnosticLog = &log;
        session.refreshAccount = [this]() -> QCoro::Task<control::ControlUser> {
            // Lets a test tell whether, and how often, a paid order caused the account to be
            // refreshed.
            ++refreshes;
            control::ControlUser user;
            user.id = QStringLiteral("user-1");
            user.status = QStringLiteral("active");
            co_return user;
        };
        // The texts stay English even if the language scope changes; the scope reaches the page
        // separately through services().
        return {.session = session,
                .t = [](const QString &key) { return ui::AppText::value(ui::AppLanguage::english, key); },
                .onAccountUpdated = [this](const control::ControlUser &user) { updatedAccounts.push_back(user.id); }};
    }

    // Pushes a new purchase page and waits for its first load.
    PaymentPage &open() {
        purchase = new PaymentPage(inputs(), services());
        // The future of the push is kept, because it is the only way to learn later what the page
        // was closed with.
        result = std::make_shared<async::Future<ui::ViewResult>>(services().navigator->push(purchase, ui::viewOf(purchase)));
        EXPECT_TRUE(spinUntil([this] { return !purchase->loading(); }));
        return *purchase;
    }

    // What the purchase page was closed with (waits for it).
    [[nodiscard]] ui::ViewResult closedResult() {
        // The future is passed as a parameter, not captured: a coroutine keeps its parameters in
        // its own frame, while captures would die with the temporary lambda.
        return awaitTask([](async::Future<ui::ViewResult> closing) -> QCoro::Task<ui::ViewResult> {
            co_return co_await closing;
        }(*result));
    }

    // The catalog and order list of one load.
    void addLoad(QByteArray orders = ordersJson({}), bool available = true) {
        // The catalog comes first because the page asks for it first; swapped, each request would
        // get the other's JSON.
        transport->add(ScriptedReply::json(200, catalogJson(available)));
        transport->add(ScriptedReply::json(200, std::move(orders)));
    }

    // A reply that arrives once `release` is completed.
    ScriptedReply held(ScriptedReply reply) {
        // Each held reply gets its own gate, so gates.back() belongs to the reply held most
        // recently.
        gates.emplace_back();
        return std::move(reply).heldUntil(gates.back().future());
    }

    [[nodiscard]] std::vector<QByteArray> requestLines() const {
        std::vector<QByteArray> lines;
        for (const auto &request : transport->log().requests) {
            // Only the method and path are kept, so a comparison ignores the host and any query.
            lines.push_back(request.method + ' ' + request.url.path().toUtf8());
        }
        return lines;
    }
    [[nodiscard]] int requestsTo(const QByteArray &line) const {
        const auto lines = requestLines();
        return static_cast<int>(std::count(lines.begin(), lines.end(), line));
    }
    [[nodiscard]] QJsonObject bodyOf(const http::HttpRequest &request) const {
        // A missing or unreadable body gives an empty object, whose members all read as defaults.
        // A test that expects an empty value must therefore also check that the member is there.
        return QJsonDocument::fromJson(request.body.value_or(QByteArray())).object();
    }
    [[nodiscard]] std::optional<QString> storedOrder() { return await(credentials->readPendingPaymentNumber()); }
    // The application log's lines of this run with the event.
    [[nodiscard]] QStringList logLines(const char *event) {
        QStringList found;
        // The match is on the exact compact text of the event member. Lines add up over the whole
        // test, so loops compare with an earlier count or look at the last line.
        for (const QString &line : await(log.tail())) {
            if (line.contains(QStringLiteral("\"event\":\"%1\"").arg(QString::fromLatin1(event)))) {
                found.append(line);
            }
        }
        return found;
    }
    // Moves the fake clock and lets the page answer.
    void advance(Duration by) {
        clock->advance(by);
        QCoreApplication::processEvents();
    }
    // Runs the event loop several times because one continuation may queue the next. It does not
    // wait for a future event, so it also serves to show that nothing more happens.
    void settle() {
        for (int turn = 0; turn < 20; ++turn) {
            QCoreApplication::processEvents();
        }
    }

    std::shared_ptr<control::ControlApiClient> client;
    // The declaration order matters here: the credential store is built from this one, and the log
    // below needs its folder to exist first.
    PluginSecureStore storeFiles;
    std::shared_ptr<control::ControlCredentialStore> credentials =
        std::make_shared<control::ControlCredentialStore>(storeFiles.store());
    QTemporaryDir logFolder;
    diagnostics::AppDiagnosticLog log{logFolder.path(), *clock};
    SecureRandom random;
    FakeUrlLauncher launcher;
    ui::LanguageScope language{ui::AppLanguage::english};
    ui::ManualAppLifecycle lifecycle{true};
    ui::AppNoticeHost notices{*clock};
    ui::ModalPresenter modals;
    ui::PageNavigator navigator;
    std::vector<async::Promise<void>> gates;
    bool withStore = true; // whether the session carries its credential store
    int refreshes = 0;
    std::vector<QString> updatedAccounts;
    PaymentPage *purchase = nullptr;
    std::shared_ptr<async::Future<ui::ViewResult>> result;
};

} // namespace tarvo::testing
