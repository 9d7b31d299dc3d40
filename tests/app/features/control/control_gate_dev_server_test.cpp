// The sign-in gate and its screen against the dev control server over HTTPS on 127.0.0.1, with the
// real secure store's files: sign-in by key, the device quota, restarts over the same files while
// the server is slow, away or has ended the session, a payment made at the checkout page, sign-out,
// and every failure the server can be told to show on the sign-in.

#include "control_server_client.hpp"
#include "demo_data.hpp"
#include "dev_control_server_process.hpp"
#include "gate_screen.hpp"
#include "impatient_transports.hpp"
#include "plugin_secure_store.hpp"
#include "qt_app_fixture.hpp"

#include "control/control_credential_store.hpp"
#include "control/credential_keys.hpp"
#include "control/official_control_server.hpp"
#include "errors/control_api_exception.hpp"
#include "features/control/control_gate.hpp"
#include "testing/fake_clock.hpp"
#include "ui/app_lifecycle.hpp"
#include "ui/app_text.hpp"
#include "ui/language_scope.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace tarvo::testing {
namespace {

namespace keys = control::credential_keys;
using json::Json;

class FixedSystemInfo final : public platforms::SystemInfo {
public:
    [[nodiscard]] std::optional<QString> hostName() const override { return QStringLiteral("gate-test-pc"); }
    [[nodiscard]] QString operatingSystemVersion() const override { return QStringLiteral("Windows 11"); }
};

class ControlGateDevServerTest : public QtAppTest {
protected:
    ControlGateDevServerTest() : _admin(_server) {
        // The application's own composition: base URL and trusted CA from the development settings.
        qputenv("TARVO_DEV_CONTROL_URL", _server.url().toUtf8());
        qputenv("TARVO_DEV_CA_FILE", _server.certificateFile().toUtf8());
        for (const char *proxy : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
            qunsetenv(proxy);
        }
    }
    ~ControlGateDevServerTest() override {
        stop();
        qunsetenv("TARVO_DEV_CONTROL_URL");
        qunsetenv("TARVO_DEV_CA_FILE");
    }

    void SetUp() override {
        if (!kDevServerTls) {
            GTEST_SKIP() << "the client trusts the loopback server's certificate only in development builds";
        }
    }

    static DevControlServerProcess::Options serverOptions() {
        DevControlServerProcess::Options options;
        options.tls = true;
        return options;
    }

    // The application logic starting over the store's files; time-outs of 500 ms instead of 20 s
    // when `impatient`.
    void start(bool impatient = false) {
        auto services = control::ControlApiClient::Services::standard();
        if (impatient) {
            services.transports = std::make_shared<ImpatientTransports>(services.transports);
        }
        client = control::ControlApiClient::create(QUrl(control::officialControlBaseUrl()), std::move(services));
        control::ControlGate::Inputs inputs{
            .client = client,
            .diagnosticLog = nullptr,
            .builder = [this](std::optional<control::ControlSession> session, app::ShowAuth prompt, bool,
                              QObject *parent) -> QObject * {
                shellSession = std::move(session);
                showAuth = std::move(prompt);
                if (shell == nullptr) {
                    shell = new QObject(parent);
                }
                return shell;
            },
        };
        control::ControlGate::Services services2{
            // Shared, so the store outlives the tasks of a gate that has gone.
            .store = std::shared_ptr<platforms::SecureStore>(storeFiles, &storeFiles->store()),
            .system = std::make_shared<FixedSystemInfo>(),
            .clock = &formClock,
            .lifecycle = &lifecycle,
            .language = &language,
            .recoveryPages = [this](control::DeviceRecoveryInputs page, QObject *parent) -> QObject * {
                recovery = page;
                return GateScreen::devicePages(screens)(std::move(page), parent);
            },
        };
        gate = std::make_unique<control::ControlGate>(std::move(inputs), std::move(services2));
        view = std::make_unique<GateScreen>(screens, *gate);
    }
    void stop() {
        view.reset();
        gate.reset();
        shellSession.reset();
        recovery.reset();
        for (int turn = 0; turn < 20; ++turn) {
            QCoreApplication::processEvents();
        }
    }
    // The application ends and starts again over the same store files.
    void restart() {
        stop();
        storeFixture.restartPlugin();
        start();
    }
    void waitUntilIdle() { ASSERT_TRUE(spinUntil([this] { return gate->gateIdle(); })); }

    void signInByKey(const char *username, const char *password) {
        if (!gate->signInVisible()) {
            showAuth(false, std::nullopt);
        }
        gate->loginForm()->setUsername(QString());
        gate->loginForm()->setPassword(QString());
        view->typeInto("control-username-field", QString::fromLatin1(username));
        view->pressKey(Qt::Key_Return);
        view->type(QString::fromLatin1(password));
        view->pressKey(Qt::Key_Return);
        ASSERT_TRUE(spinUntil([this] { return !gate->loginForm()->submitting(); }));
    }
    void signInToTheShell(const char *username, const char *password) {
        signInByKey(username, password);
        ASSERT_TRUE(spinUntil([this] { return shellSession.has_value(); })) << view->textOf("control-form-message").toStdString();
    }

    void addFault(Json fault) {
        ASSERT_EQ(await(_admin.call("POST", QStringLiteral("/_dev/faults"), std::move(fault))).status, 201);
    }
    void clearFaults() { ASSERT_EQ(await(_admin.call("DELETE", QStringLiteral("/_dev/faults"))).status, 200); }
    QString stored(const QString &key) {
        return await(storeFixture.store().read(key)).value_or(QStringLiteral("<absent>"));
    }
    // The member signed in on a second computer; gives its access token.
    QString secondSignIn() {
        return await(secondClient()->login(QString::fromLatin1(kMember), QString::fromLatin1(kMemberPassword)))
            .accessToken;
    }
    // A second computer of the member that holds a slot.
    void secondComputer(const char *identifier) {
        control::ControlDeviceRegistration registration;
        registration.clientIdentifier = QString::fromLatin1(identifier);
        registration.name = QStringLiteral("Second PC");
        registration.platform = QStringLiteral("windows");
        (void)await(secondClient()->registerDevice(secondSignIn(), registration));
    }
    std::shared_ptr<control::ControlApiClient> secondClient() {
        return control::ControlApiClient::create(QUrl(control::officialControlBaseUrl()));
    }
    // This computer's device on the server, as the session's tokens name it.
    control::ControlDevice thisComputer(const control::ControlSession &session) {
        return await(secondClient()->bindDeviceSession(session.accessToken, session.deviceToken));
    }

    DevControlServerProcess _server{serverOptions()};
    ControlServerClient _admin;
    std::shared_ptr<PluginSecureStore> storeFiles = std::make_shared<PluginSecureStore>();
    PluginSecureStore &storeFixture = *storeFiles;
    control::ControlCredentialStore credentials{storeFixture.store()};
    ui::ManualAppLifecycle lifecycle{true};
    ui::LanguageScope language{ui::AppLanguage::english};
    FakeClock formClock; // the e-mail code's cooldown and polling; requests run on the system clock
    std::shared_ptr<control::ControlApiClient> client;
    std::optional<control::ControlSession> shellSession;
    app::ShowAuth showAuth;
    QPointer<QObject> shell;
    std::optional<control::DeviceRecoveryInputs> recovery;
    std::unique_ptr<control::ControlGate> gate;
    ScreenServices screens;
    std::unique_ptr<GateScreen> view;
};

TEST_F(ControlGateDevServerTest, ADemoMemberSignsInByKeyAndThisComputerBecomesADevice) {
    start();
    waitUntilIdle();
    EXPECT_FALSE(shellSession);

    // A wrong password first.
    signInByKey(kMember, "not-the-password");
    EXPECT_EQ(view->textOf("control-form-message"), QStringLiteral("The username or password is incorrect."));
    EXPECT_FALSE(shellSession);

    // Connect while signed out asks for sign-in and remembers the node.
    showAuth(true, QStringLiteral("node-fra-1"));
    signInToTheShell(kMember, kMemberPassword);
    EXPECT_EQ(shellSession->user.username, QString::fromLatin1(kMember));
    EXPECT_FALSE(view->shown("control-login-page"));
    EXPECT_EQ(shellSession->takeRequestedConnection(), control::ControlConnectionRequest{QStringLiteral("node-fra-1")});
    EXPECT_EQ(shellSession->takeRequestedConnection(), std::nullopt);
    EXPECT_EQ(thisComputer(*shellSession).name, QStringLiteral("gate-test-pc"));
    EXPECT_EQ(stored(keys::deviceToken), shellSession->deviceToken);
    EXPECT_EQ(stored(keys::username), QString::fromLatin1(kMember));
}

TEST_F(ControlGateDevServerTest, AtItsQuotaTheAccountGoesToTheDevicePageAndContinuesOnceASlotIsFree) {
    secondComputer("second-pc");
    start();
    waitUntilIdle();
    signInByKey(kMember, kMemberPassword);
    ASSERT_TRUE(spinUntil([this] { return gate->quotaMode(); }));
    ASSERT_TRUE(recovery.has_value());
    EXPECT_NE(view->find("device-management-page"), nullptr);
    EXPECT_FALSE(view->shown("control-login-page"));

    // The user frees the second computer's slot on the page, then continues.
    const auto devices = await(secondClient()->listDevices(recovery->accessToken));
    const auto second = std::find_if(devices.begin(), devices.end(),
                                     [](const auto &d) { return d.name == QLatin1String("Second PC"); });
    ASSERT_NE(second, devices.end());
    const QString remove = QStringLiteral("device-remove-") + second->id;
    ASSERT_TRUE(view->waitFor([&] { return view->shown(remove); }));
    EXPECT_FALSE(view->find(QStringLiteral("device-continue-login"))->isEnabled());
    ASSERT_TRUE(view->click(remove));
    ASSERT_TRUE(view->waitFor([this] { return view->shown(QStringLiteral("confirmation-dialog-confirm")); }));
    ASSERT_TRUE(view->click(QStringLiteral("confirmation-dialog-confirm")));
    ASSERT_TRUE(view->waitFor([this] { return view->find(QStringLiteral("device-continue-login"))->isEnabled(); }));
    ASSERT_TRUE(view->click(QStringLiteral("device-continue-login")));
    ASSERT_TRUE(spinUntil([this] { return shellSession.has_value(); }));
    EXPECT_FALSE(gate->quotaMode());
    EXPECT_TRUE(spinUntil([this] { return view->find("device-management-page") == nullptr; }));
}

TEST_F(ControlGateDevServerTest, ARestartPublishesTheStoredSessionBeforeTheServerAnswers) {
    start();
    waitUntilIdle();
    signInToTheShell(kMember, kMemberPassword);
    const QString deviceToken = shellSession->deviceToken;

    addFault(Json{{"route", "/api/v1/me"}, {"kind", "slow"}, {"delayMs", 1500}, {"times", 1}});
    restart();
    ASSERT_TRUE(spinUntil([this] { return shellSession.has_value(); }));
    EXPECT_TRUE(_server.log().count(QStringLiteral("/api/v1/devices/session")) == 0)
        << "the session is out before `me` has answered, so before the binding";
    EXPECT_EQ(shellSession->deviceToken, deviceToken);
    ASSERT_TRUE(spinUntil([this] { return _server.log().contains(QLatin1String("/api/v1/devices/session")); }));
    waitUntilIdle();
    EXPECT_TRUE(shellSession.has_value());
    EXPECT_FALSE(gate->restoreFailed());
}

TEST_F(ControlGateDevServerTest, AServerThatCannotBeReachedKeepsTheSessionAndTheNextResumeRestoresIt) {
    start();
    waitUntilIdle();
    signInToTheShell(kMember, kMemberPassword);

    addFault(Json{{"route", "*"}, {"kind", "drop"}});
    restart();
    ASSERT_TRUE(spinUntil([this] { return gate->restoreFailed(); }));
    EXPECT_TRUE(shellSession.has_value());
    EXPECT_EQ(gate->loginForm()->messageKey(), QStringLiteral("control_network_error"));

    clearFaults();
    lifecycle.setResumed(false);
    lifecycle.setResumed(true);
    ASSERT_TRUE(spinUntil([this] { return !gate->restoreFailed(); }));
    EXPECT_TRUE(shellSession.has_value());
}

TEST_F(ControlGateDevServerTest, ASessionTheServerEndedOpensSignInAtTheNextStart) {
    struct Case {
        const char *name;
        std::function<void(const control::ControlSession &)> end;
    };
    const Case cases[] = {
        {"this computer revoked",
         [this](const control::ControlSession &) {
             addFault(Json{{"route", "/api/v1/devices/session"}, {"kind", "revoked_device"}});
         }},
        {"this computer removed from a second computer",
         [this](const control::ControlSession &session) {
             await(secondClient()->removeDevice(secondSignIn(), thisComputer(session).id));
         }},
        {"the access token ended",
         [this](const control::ControlSession &session) { await(secondClient()->logout(session.accessToken)); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        start();
        waitUntilIdle();
        signInToTheShell(kMember, kMemberPassword);
        c.end(*shellSession);
        restart();
        ASSERT_TRUE(spinUntil([this] { return gate->signInVisible(); }));
        EXPECT_FALSE(shellSession);
        EXPECT_EQ(stored(keys::accessToken), QStringLiteral("<absent>"));
        clearFaults();
        stop();
    }
}

TEST_F(ControlGateDevServerTest, AnOrderPaidAtTheCheckoutPageShowsTheOverlayOnTheNextResume) {
    start();
    waitUntilIdle();
    signInToTheShell(kMember, kMemberPassword);
    const QString access = shellSession->accessToken;
    const auto catalog = await(client->paymentCatalog(access));
    ASSERT_FALSE(catalog.plans.empty());
    control::PaymentOrderRequest request;
    request.planId = catalog.plans[0].id;
    request.paymentMethod = catalog.methods.at(0).id;
    request.requestId = QStringLiteral("gate-order");
    const auto order = await(client->createPaymentOrder(access, request));
    await(credentials.savePendingPaymentNumber(order.number)); // as the payment page does
    ASSERT_EQ(await(_admin.call("GET", QUrl(*order.checkoutUrl).path())).status, 200);

    lifecycle.setResumed(false);
    lifecycle.setResumed(true);
    ASSERT_TRUE(spinUntil([this] { return view->shown("payment-success-overlay"); }));
    EXPECT_EQ(gate->paymentOverlay()->order()->number, order.number);
    EXPECT_EQ(stored(keys::pendingPayment), QStringLiteral("<absent>"));
    view->click("payment-back-account-button");
    EXPECT_FALSE(view->shown("payment-success-overlay"));
}

TEST_F(ControlGateDevServerTest, SignOutEndsTheSessionAtTheServerAndKeepsWhatOutlivesIt) {
    start();
    waitUntilIdle();
    signInToTheShell(kMember, kMemberPassword);
    const QString access = shellSession->accessToken;
    await(credentials.savePendingPaymentNumber(QStringLiteral("N-kept")));
    await(shellSession->logout());
    ASSERT_TRUE(spinUntil([this] { return _server.log().contains(QLatin1String("/api/v1/logout")); }));
    EXPECT_TRUE(view->shown("control-login-page"));
    for (const QString &key : {keys::accessToken, keys::deviceToken, keys::sessionSnapshot}) {
        EXPECT_EQ(stored(key), QStringLiteral("<absent>")) << key.toStdString();
    }
    EXPECT_EQ(stored(keys::username), QString::fromLatin1(kMember));
    EXPECT_NE(stored(keys::deviceIdentifier), QStringLiteral("<absent>"));
    EXPECT_EQ(stored(keys::pendingPayment), QStringLiteral("N-kept"));
    EXPECT_THROW(await(secondClient()->me(access)), ControlApiException);

    restart();
    waitUntilIdle();
    EXPECT_FALSE(shellSession);
    EXPECT_FALSE(gate->signInVisible());
}

TEST_F(ControlGateDevServerTest, EachFailureOnTheSignInShowsItsTextAndTheNextSignInSucceeds) {
    struct Case {
        const char *name;
        Json fault;
        const char *key;
    };
    const Case cases[] = {
        {"slow beyond the time limit", Json{{"kind", "slow"}, {"delayMs", 3000}}, "control_timeout"},
        {"dropped", Json{{"kind", "drop"}}, "control_network_error"},
        {"malformed JSON", Json{{"kind", "malformed_json"}}, "control_invalid_response"},
        {"oversized", Json{{"kind", "oversized"}}, "control_response_too_large"},
        {"503", Json{{"kind", "status"}, {"status", 503}}, "control_internal_error"},
        {"429", Json{{"kind", "status"}, {"status", 429}}, "control_rate_limited"},
        {"403", Json{{"kind", "status"}, {"status", 403}}, "control_forbidden"},
        {"401", Json{{"kind", "unauthorized"}}, "control_session_expired"},
        {"an untrusted certificate", Json(), "control_request_failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const bool untrusted = c.fault.is_null();
        if (untrusted) {
            qunsetenv("TARVO_DEV_CA_FILE");
        } else {
            Json fault = c.fault;
            fault["route"] = "/api/v1/login";
            fault["times"] = 1;
            addFault(fault);
        }
        start(true);
        waitUntilIdle();
        signInByKey(kFree, kFreePassword);
        EXPECT_EQ(gate->loginForm()->messageKey(), QString::fromLatin1(c.key));
        EXPECT_EQ(view->textOf("control-form-message"), ui::AppText::value(ui::AppLanguage::english, QString::fromLatin1(c.key)));
        EXPECT_FALSE(shellSession);
        if (untrusted) {
            qputenv("TARVO_DEV_CA_FILE", _server.certificateFile().toUtf8());
            stop();
            start(true);
            waitUntilIdle();
        }
        signInToTheShell(kFree, kFreePassword);
        await(shellSession->logout());
        stop();
    }
}

} // namespace
} // namespace tarvo::testing
