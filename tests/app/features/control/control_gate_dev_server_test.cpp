// The sign-in gate and its screen against the dev control server over HTTPS on 127.0.0.1, with the
// real secure store's files: sign-in by key, the device quota, restarts over the same files while
// the server is slow, away or has ended the session, a payment made at the checkout page, sign-out,
// registration and password reset with codes read from the server's mailbox, and every failure the
// server can be told to show on these forms.

#include "control_server_client.hpp"
#include "demo_data.hpp"
#include "dev_control_server_process.hpp"
#include "gate_screen.hpp"
#include "impatient_transports.hpp"
#include "plugin_secure_store.hpp"
#include "qt_app_fixture.hpp"

#include "services/control/control_credential_store.hpp"
#include "services/control/credential_keys.hpp"
#include "services/control/official_control_server.hpp"
#include "base/errors/control_api_exception.hpp"
#include "features/control/control_gate.hpp"
#include "base/testing/fake_clock.hpp"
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

// A fixed host name lets the tests recognise this computer in the server's device list, whatever
// machine they run on.
class FixedSystemInfo final : public platforms::SystemInfo {
public:
    [[nodiscard]] std::optional<QString> hostName() const override { return QStringLiteral("gate-test-pc"); }
    [[nodiscard]] QString operatingSystemVersion() const override { return QStringLiteral("Windows 11"); }
};

// Runs a real gate and its screen over members that outlive them. start() builds client, gate and
// view, stop() takes gate and view down, and the server and the store's files remain, so a restart
// within a test finds what the previous run left behind.
class ControlGateDevServerTest : public QtAppTest {
protected:
    // The environment has to be set before start(), which reads the control address from it when
    // it creates the client.
    ControlGateDevServerTest() : _admin(_server) {
        // The application's own composition: base URL and trusted CA from the development settings.
        qputenv("TARVO_DEV_CONTROL_URL", _server.url().toUtf8());
        qputenv("TARVO_DEV_CA_FILE", _server.certificateFile().toUtf8());
        // A proxy configured on the build machine could otherwise take the requests meant for the
        // loopback server.
        for (const char *proxy : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
            qunsetenv(proxy);
        }
    }
    ~ControlGateDevServerTest() override {
        // Ends the gate and view while the members they use still exist, before the environment is
        // taken back.
        stop();
        qunsetenv("TARVO_DEV_CONTROL_URL");
        qunsetenv("TARVO_DEV_CA_FILE");
    }

    void SetUp() override {
        if (!kDevServerTls) {
            GTEST_SKIP() << "the client trusts the loopback server's certificate only in development builds";
        }
    }

    // Static because it is called while the first member is being initialised, when the rest of
    // the fixture doesn't exist yet.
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
            // Wraps the standard transports instead of replacing them, so requests still go over
            // the network and only the time limits differ.
            services.transports = std::make_shared<ImpatientTransports>(services.transports);
        }
        client = control::ControlApiClient::create(QUrl(control::officialControlBaseUrl()), std::move(services));
        control::ControlGate::Inputs inputs{
            .client = client,
            .diagnosticLog = nullptr,
            .builder = [this](std::optional<control::ControlSession> session, app::ShowAuth prompt, bool,
                              QObject *parent) -> QObject * {
                // Records what the gate passes to the application: an empty session means signed
                // out, and the prompt is what the tests call to ask for sign-in. No real shell is
                // built.
                shellSession = std::move(session);
                showAuth = std::move(prompt);
                // The parent owns the shell. The QPointer turns null when the shell is destroyed,
                // so the next gate gets a new one while repeated calls within one gate reuse it.
                if (shell == nullptr) {
                    shell = new QObject(parent);
                }
                return shell;
            },
        };
        // The store pointer uses shared_ptr's aliasing constructor: it points at the inner store
        // but keeps the whole PluginSecureStore alive.
        control::ControlGate::Services services2{
            // Shared, so the store outlives the tasks of a gate that has gone.
            .store = std::shared_ptr<platforms::SecureStore>(storeFiles, &storeFiles->store()),
            .system = std::make_shared<FixedSystemInfo>(),
            .clock = &formClock,
            .lifecycle = &lifecycle,
            .language = &language,
            .recoveryPages = [this](control::DeviceRecoveryInputs page, QObject *parent) -> QObject * {
                // Copied before the page is built, because the next line moves the inputs away.
                // Tests read the access token from this copy.
                recovery = page;
                return GateScreen::devicePages(screens)(std::move(page), parent);
            },
        };
        gate = std::make_unique<control::ControlGate>(std::move(inputs), std::move(services2));
        // Built after the gate, which it refers to; stop() therefore removes them in the opposite
        // order.
        view = std::make_unique<GateScreen>(screens, *gate);
    }
    void stop() {
        view.reset();
        gate.reset();
        shellSession.reset();
        recovery.reset();
        // Lets work already queued by the ended gate run before the caller goes on, so it doesn't
        // spill into the next start.
        for (int turn = 0; turn < 20; ++turn) {
            QCoreApplication::processEvents();
        }
    }
    // The application ends and starts again over the same store files.
    void restart() {
        // Order matters: the old gate must be gone before the store is reopened, and the store
        // must be ready before the new gate reads it.
        stop();
        storeFixture.restartPlugin();
        start();
    }
    // An ASSERT in a helper leaves only the helper. The test is marked as failed but continues
    // with its next line, which holds for the other helpers here too.
    void waitUntilIdle() { ASSERT_TRUE(spinUntil([this] { return gate->gateIdle(); })); }

    // Signs in through the keyboard and returns when the attempt has ended, whether or not it
    // succeeded. Callers check the message or the session themselves.
    void signInByKey(const char *username, const char *password) {
        if (!gate->signInVisible()) {
            showAuth(false, std::nullopt);
        }
        // Emptied first because the form may hold a remembered username, and typed text would be
        // added to it.
        gate->loginForm()->setUsername(QString());
        gate->loginForm()->setPassword(QString());
        view->typeInto("control-username-field", QString::fromLatin1(username));
        // Return in the username field moves on to the password field, so the next text is typed
        // without naming a field. The second Return submits.
        view->pressKey(Qt::Key_Return);
        view->type(QString::fromLatin1(password));
        view->pressKey(Qt::Key_Return);
        ASSERT_TRUE(spinUntil([this] { return !gate->loginForm()->submitting(); }));
    }
    void signInToTheShell(const char *username, const char *password) {
        signInByKey(username, password);
        // The end of the submission alone is not enough: the session reaches the shell through the
        // builder, so that is awaited too. On failure the form's message is printed.
        ASSERT_TRUE(spinUntil([this] { return shellSession.has_value(); })) << view->textOf("control-form-message").toStdString();
    }

    void addFault(Json fault) {
        // The server answers 201 for a fault it has created; the other control calls here expect
        // 200.
        ASSERT_EQ(await(_admin.call("POST", QStringLiteral("/_dev/faults"), std::move(fault))).status, 201);
    }
    void clearFaults() { ASSERT_EQ(await(_admin.call("DELETE", QStringLiteral("/_dev/faults"))).status, 200); }
    QString stored(const QString &key) {
        // The marker keeps a missing key apart from one stored with an empty value.
        return await(storeFixture.store().read(key)).value_or(QStringLiteral("<absent>"));
    }
    // The member signed in on a second computer; gives its access token.
    QString secondSignIn() {
        // Each call is a new sign-in with its own access token, so using it leaves this computer's
        // session alone.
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
        // Asks the server and not the gate, so it shows which device the tokens really belong to.
        // It also makes a binding request, which appears in the server's log.
        return await(secondClient()->bindDeviceSession(session.accessToken, session.deviceToken));
    }

    // The codes the server "mailed" to the address, newest first.
    QStringList mailedCodes(const QString &address) {
        const Json box = await(_admin.call("GET", QStringLiteral("/_dev/mail?to=") + address)).json();
        QStringList codes;
        for (const Json &mail : box["mail"]) {
            codes.append(QString::fromStdString(mail["code"].get<std::string>()));
        }
        return codes;
    }
    void admin(const char *path, Json body) {
        ASSERT_EQ(await(_admin.call("POST", QString::fromLatin1(path), std::move(body))).status, 200);
    }
    // Sign-in shown and switched to registration by its toggle, or to reset by "Forgot password?".
    void openForm(bool reset) {
        // Opens sign-in only when it is hidden. The registration button is a toggle, so the form
        // must be in sign-in mode here; a second press would lead back.
        if (!gate->signInVisible()) {
            showAuth(false, std::nullopt);
        }
        ASSERT_TRUE(view->click(reset ? "control-forgot-password-button" : "control-toggle-mode-button"));
        ASSERT_TRUE(view->waitForFrame());
    }
    // Types into a field emptied first.
    void typeFresh(const char *key, const QString &text) {
        control::ControlLoginForm &form = *gate->loginForm();
        const QString field = QString::fromLatin1(key);
        // Only these three fields are emptied; for another key the text is typed into whatever the
        // field already holds.
        if (field == QLatin1String("control-username-field")) {
            form.setUsername(QString());
        } else if (field == QLatin1String("control-password-field")) {
            form.setPassword(QString());
        } else if (field == QLatin1String("control-email-field")) {
            form.setEmail(QString());
        }
        view->typeInto(field, text);
    }
    void requestCode() {
        ASSERT_TRUE(view->click("control-send-email-code-button"));
        // Waits for the request to end, which includes a refusal. Whether a code was sent is for
        // the caller to check.
        ASSERT_TRUE(spinUntil([this] { return !gate->loginForm()->sendingCode(); }));
    }
    void submitByKey() {
        ASSERT_TRUE(view->click("control-submit-button"));
        ASSERT_TRUE(spinUntil([this] { return !gate->loginForm()->submitting(); }));
    }
    // The registration form filled by key up to the code; the code requested when `request`.
    void fillRegistration(const QString &username, const QString &password, const QString &email, bool request = true) {
        typeFresh("control-username-field", username);
        typeFresh("control-password-field", password);
        typeFresh("control-email-field", email);
        // Without the request the form is filled but no code is asked for, so a test can set up a
        // failure first and send the request itself.
        if (request) {
            requestCode();
        }
    }
    // Lets the cooldown of the form's clock run out.
    void coolDown() {
        // Advances the fake clock by the full 60 seconds the button counts down, so no real time
        // passes. With no cooldown running the button is simply enabled already.
        formClock.advance(std::chrono::seconds(60));
        ASSERT_TRUE(spinUntil([this] { return gate->loginForm()->sendCodeEnabled(); }));
    }
    // The text the form shows for a key, in English.
    static QString english(const char *key) { return ui::AppText::value(ui::AppLanguage::english, QString::fromLatin1(key)); }

    // Declared first on purpose of order: members are built in this sequence, so the server runs
    // before _admin connects to it, and it is destroyed after everything that talks to it.
    DevControlServerProcess _server{serverOptions()};
    ControlServerClient _admin;
    std::shared_ptr<PluginSecureStore> storeFiles = std::make_shared<PluginSecureStore>();
    PluginSecureStore &storeFixture = *storeFiles;
    // A second view of the gate's own store, used to write and read entries the way another page
    // of the application would.
    control::ControlCredentialStore credentials{storeFixture.store()};
    ui::ManualAppLifecycle lifecycle{true};
    ui::LanguageScope language{ui::AppLanguage::english};
    FakeClock formClock; // the e-mail code's cooldown and polling; requests run on the system clock
    std::shared_ptr<control::ControlApiClient> client;
    std::optional<control::ControlSession> shellSession;
    app::ShowAuth showAuth;
    QPointer<QObject> shell;
    // Filled when the gate opens the device page and reset by stop(), so a value means the quota
    // path was taken in this run.
    std::optional<control::DeviceRecoveryInputs> recovery;
    // Declared after the clock, lifecycle and language it holds pointers to, so it is destroyed
    // before them.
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
    // The form is already open from the prompt above, so the helper doesn't ask for it again and
    // the remembered node is not replaced.
    signInToTheShell(kMember, kMemberPassword);
    EXPECT_EQ(shellSession->user.username, QString::fromLatin1(kMember));
    EXPECT_FALSE(view->shown("control-login-page"));
    // The request can be taken once. The second call returns nothing, so one press on connect
    // can't start two connections.
    EXPECT_EQ(shellSession->takeRequestedConnection(), control::ControlConnectionRequest{QStringLiteral("node-fra-1")});
    EXPECT_EQ(shellSession->takeRequestedConnection(), std::nullopt);
    // The name comes from FixedSystemInfo by way of the server, which proves that the registration
    // arrived there.
    EXPECT_EQ(thisComputer(*shellSession).name, QStringLiteral("gate-test-pc"));
    EXPECT_EQ(stored(keys::deviceToken), shellSession->deviceToken);
    EXPECT_EQ(stored(keys::username), QString::fromLatin1(kMember));
}

TEST_F(ControlGateDevServerTest, AtItsQuotaTheAccountGoesToTheDevicePageAndContinuesOnceASlotIsFree) {
    // Takes the slot this computer would need. Without it the same member signs in directly, as in
    // the test before.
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
    // Ends the test before the iterator is dereferenced when the server doesn't list the second
    // computer.
    ASSERT_NE(second, devices.end());
    const QString remove = QStringLiteral("device-remove-") + second->id;
    ASSERT_TRUE(view->waitFor([&] { return view->shown(remove); }));
    // Continuing stays disabled while the account is at its quota; it becomes available only after
    // the removal has been confirmed and carried out.
    EXPECT_FALSE(view->find(QStringLiteral("device-continue-login"))->isEnabled());
    ASSERT_TRUE(view->click(remove));
    ASSERT_TRUE(view->waitFor([this] { return view->shown(QStringLiteral("confirmation-dialog-confirm")); }));
    ASSERT_TRUE(view->click(QStringLiteral("confirmation-dialog-confirm")));
    ASSERT_TRUE(view->waitFor([this] { return view->find(QStringLiteral("device-continue-login"))->isEnabled(); }));
    ASSERT_TRUE(view->click(QStringLiteral("device-continue-login")));
    ASSERT_TRUE(spinUntil([this] { return shellSession.has_value(); }));
    EXPECT_FALSE(gate->quotaMode());
    // Awaited and not checked at once, since the page leaves the screen through the event loop
    // after the session is out.
    EXPECT_TRUE(spinUntil([this] { return view->find("device-management-page") == nullptr; }));
}

TEST_F(ControlGateDevServerTest, ARestartPublishesTheStoredSessionBeforeTheServerAnswers) {
    start();
    waitUntilIdle();
    signInToTheShell(kMember, kMemberPassword);
    // Copied here because restart() resets shellSession.
    const QString deviceToken = shellSession->deviceToken;

    // Long enough that even a slow sanitizer build publishes the session before `me` answers.
    addFault(Json{{"route", "/api/v1/me"}, {"kind", "slow"}, {"delayMs", 4000}, {"times", 1}});
    restart();
    ASSERT_TRUE(spinUntil([this] { return shellSession.has_value(); }));
    EXPECT_TRUE(_server.log().count(QStringLiteral("/api/v1/devices/session")) == 0)
        << "the session is out before `me` has answered, so before the binding";
    // The same token as before the restart shows that the session came from the store and not from
    // a new sign-in.
    EXPECT_EQ(shellSession->deviceToken, deviceToken);
    // The binding does follow once `me` has answered. The gate must then settle with the session
    // intact and no failed restore.
    ASSERT_TRUE(spinUntil([this] { return _server.log().contains(QLatin1String("/api/v1/devices/session")); }));
    waitUntilIdle();
    EXPECT_TRUE(shellSession.has_value());
    EXPECT_FALSE(gate->restoreFailed());
}

TEST_F(ControlGateDevServerTest, AServerThatCannotBeReachedKeepsTheSessionAndTheNextResumeRestoresIt) {
    start();
    waitUntilIdle();
    signInToTheShell(kMember, kMemberPassword);

    // Has no "times", so requests on every route are dropped until clearFaults().
    addFault(Json{{"route", "*"}, {"kind", "drop"}});
    restart();
    ASSERT_TRUE(spinUntil([this] { return gate->restoreFailed(); }));
    // An unreachable server says nothing about the session's validity, so the stored session stays
    // usable and only the failure is noted.
    EXPECT_TRUE(shellSession.has_value());
    EXPECT_EQ(gate->loginForm()->messageKey(), QStringLiteral("control_network_error"));

    clearFaults();
    // Set to false first because the lifecycle already counts as resumed; setting true alone would
    // be no change.
    lifecycle.setResumed(false);
    lifecycle.setResumed(true);
    ASSERT_TRUE(spinUntil([this] { return !gate->restoreFailed(); }));
    EXPECT_TRUE(shellSession.has_value());
}

TEST_F(ControlGateDevServerTest, ASessionTheServerEndedOpensSignInAtTheNextStart) {
    struct Case {
        const char *name;
        // Gets the live session, since ending it at the server takes the tokens issued in this
        // row.
        std::function<void(const control::ControlSession &)> end;
    };
    const Case cases[] = {
        {"this computer revoked",
         [this](const control::ControlSession &) {
             // Left without "times" so that it still applies after the restart; the end of the row
             // clears it.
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
        // The running gate isn't asked to notice the end. The next start finds it when it checks
        // the stored session with the server, then opens sign-in and deletes the access token.
        restart();
        ASSERT_TRUE(spinUntil([this] { return gate->signInVisible(); }));
        EXPECT_FALSE(shellSession);
        EXPECT_EQ(stored(keys::accessToken), QStringLiteral("<absent>"));
        clearFaults();
        // Leaves no gate behind, so the next row starts from a signed-out store.
        stop();
    }
}

TEST_F(ControlGateDevServerTest, AnOrderPaidAtTheCheckoutPageShowsTheOverlayOnTheNextResume) {
    start();
    waitUntilIdle();
    signInToTheShell(kMember, kMemberPassword);
    // Copied because the direct payment calls below need the token apart from the session object.
    const QString access = shellSession->accessToken;
    const auto catalog = await(client->paymentCatalog(access));
    // Needed before the first plan is read by index.
    ASSERT_FALSE(catalog.plans.empty());
    control::PaymentOrderRequest request;
    request.planId = catalog.plans[0].id;
    request.paymentMethod = catalog.methods.at(0).id;
    request.requestId = QStringLiteral("gate-order");
    const auto order = await(client->createPaymentOrder(access, request));
    await(credentials.savePendingPaymentNumber(order.number)); // as the payment page does
    // Opening the checkout page is what pays the order on the dev server. Only the path is taken
    // from the address, as _admin calls take paths on the server.
    ASSERT_EQ(await(_admin.call("GET", QUrl(*order.checkoutUrl).path())).status, 200);

    // Payment happens outside the application, so the gate looks for it on coming back: the resume
    // makes it check the stored order number.
    lifecycle.setResumed(false);
    lifecycle.setResumed(true);
    ASSERT_TRUE(spinUntil([this] { return view->shown("payment-success-overlay"); }));
    EXPECT_EQ(gate->paymentOverlay()->order()->number, order.number);
    // The number must be gone once the payment has been shown, or the next resume would bring up
    // the overlay again.
    EXPECT_EQ(stored(keys::pendingPayment), QStringLiteral("<absent>"));
    view->click("payment-back-account-button");
    EXPECT_FALSE(view->shown("payment-success-overlay"));
}

TEST_F(ControlGateDevServerTest, SignOutEndsTheSessionAtTheServerAndKeepsWhatOutlivesIt) {
    start();
    waitUntilIdle();
    signInToTheShell(kMember, kMemberPassword);
    const QString access = shellSession->accessToken;
    // Stored before signing out to show that an unfinished payment survives: it is checked below
    // beside the username and the device identifier.
    await(credentials.savePendingPaymentNumber(QStringLiteral("N-kept")));
    await(shellSession->logout());
    ASSERT_TRUE(spinUntil([this] { return _server.log().contains(QLatin1String("/api/v1/logout")); }));
    EXPECT_TRUE(view->shown("control-login-page"));
    // Everything that would let a later start resume the session has to go, the snapshot as well
    // as both tokens.
    for (const QString &key : {keys::accessToken, keys::deviceToken, keys::sessionSnapshot}) {
        EXPECT_EQ(stored(key), QStringLiteral("<absent>")) << key.toStdString();
    }
    EXPECT_EQ(stored(keys::username), QString::fromLatin1(kMember));
    EXPECT_NE(stored(keys::deviceIdentifier), QStringLiteral("<absent>"));
    EXPECT_EQ(stored(keys::pendingPayment), QStringLiteral("N-kept"));
    // Uses the old token from a separate client, so the refusal comes from the server and not from
    // state cleared on this computer.
    EXPECT_THROW(await(secondClient()->me(access)), ControlApiException);

    restart();
    waitUntilIdle();
    EXPECT_FALSE(shellSession);
    // After a deliberate sign-out the next start is simply signed out. This differs from a session
    // ended by the server, where sign-in opens by itself.
    EXPECT_FALSE(gate->signInVisible());
}

TEST_F(ControlGateDevServerTest, EachFailureOnTheSignInShowsItsTextAndTheNextSignInSucceeds) {
    struct Case {
        const char *name;
        Json fault;
        const char *key;
    };
    // The last row has no fault, since its failure comes from the client's side: the CA file is
    // not configured, so the certificate is refused. The others spoil one answer to the sign-in
    // request.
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
            // Must happen before start(), because the client takes its certificates when it is
            // created.
            qunsetenv("TARVO_DEV_CA_FILE");
        } else {
            // Copied because the row is const. The route and "times" are added here, and a single
            // use means the next sign-in reaches the server normally.
            Json fault = c.fault;
            fault["route"] = "/api/v1/login";
            fault["times"] = 1;
            addFault(fault);
        }
        // The short limit of 500 ms turns the 3000 ms delay into a time-out without holding up the
        // test.
        start(true);
        waitUntilIdle();
        signInByKey(kFree, kFreePassword);
        EXPECT_EQ(gate->loginForm()->messageKey(), QString::fromLatin1(c.key));
        EXPECT_EQ(view->textOf("control-form-message"), ui::AppText::value(ui::AppLanguage::english, QString::fromLatin1(c.key)));
        EXPECT_FALSE(shellSession);
        if (untrusted) {
            // Restoring the variable doesn't change the running client, so the gate is started
            // again before the second attempt.
            qputenv("TARVO_DEV_CA_FILE", _server.certificateFile().toUtf8());
            stop();
            start(true);
            waitUntilIdle();
        }
        signInToTheShell(kFree, kFreePassword);
        // Signing out empties the stored session; otherwise the next row would restore it instead
        // of showing a sign-in.
        await(shellSession->logout());
        stop();
    }
}

TEST_F(ControlGateDevServerTest, ARegistrationByKeyReadsTheMailedCodeSignsInAndRegistersThisComputer) {
    admin("/_dev/trial-offer", Json{{"offer", Json{{"hours", 72}, {"limitBytes", 5'000'000'000}}}});
    // Each status poll for this address gets the next entry of the list, so the test decides when
    // the delivery is final.
    admin("/_dev/delivery",
          Json{{"to", "fresh@tarvo.test"}, {"statuses", Json::array({"submitted", "delayed", "accepted_by_server"})}});
    start();
    waitUntilIdle();
    openForm(false);
    ASSERT_TRUE(spinUntil([this] { return view->shown("trial-offer-banner"); }));
    // Gigabytes are decimal here: 5,000,000,000 bytes read as 5 GB.
    EXPECT_EQ(view->textOf("trial-offer-text"), QStringLiteral("72-hour free trial · 5 GB total"));

    fillRegistration(QStringLiteral("fresh"), QStringLiteral("long-enough-pass"), QStringLiteral("fresh@tarvo.test"));
    // Waits for the text, since a status arrives with a poll's answer some time after the clock
    // has moved.
    const auto statusShown = [this](const char *key) {
        return spinUntil([this, key] { return view->textOf("control-code-status") == english(key); });
    };
    EXPECT_TRUE(statusShown("email_delivery_submitted"));
    EXPECT_EQ(view->textOf("control-send-email-code-button"), QStringLiteral("Resend in 60s"));
    // Polls are five seconds apart on the form's clock, so each step brings one more status.
    formClock.advance(std::chrono::seconds(5));
    EXPECT_TRUE(statusShown("email_delivery_delayed"));
    formClock.advance(std::chrono::seconds(5));
    EXPECT_TRUE(statusShown("email_delivery_accepted_by_server"));
    EXPECT_EQ(formClock.activeTimers(), 1u) << "the final status ends polling; the cooldown counts on";
    EXPECT_EQ(_server.logCount(QStringLiteral("/api/v1/email-code/status"), 3), 3);

    const QStringList codes = mailedCodes(QStringLiteral("fresh@tarvo.test"));
    // Exactly one code was mailed: polling for the status must not send another.
    ASSERT_EQ(codes.size(), 1);
    view->typeInto("control-email-code-field", codes.front());
    submitByKey();
    ASSERT_TRUE(spinUntil([this] { return shellSession.has_value(); })) << view->textOf("control-form-message").toStdString();
    EXPECT_EQ(shellSession->user.username, QStringLiteral("fresh"));
    // Checked before the limit is read through the optional.
    ASSERT_TRUE(shellSession->user.trial.has_value());
    EXPECT_EQ(shellSession->user.trial->limitBytes, 5'000'000'000);
    EXPECT_EQ(thisComputer(*shellSession).name, QStringLiteral("gate-test-pc"));
    EXPECT_EQ(stored(keys::deviceToken), shellSession->deviceToken);
    EXPECT_FALSE(view->shown("control-login-page"));

    // With the offer switched off, registration shows no banner.
    admin("/_dev/trial-offer", Json{{"offer", nullptr}});
    await(shellSession->logout());
    ASSERT_TRUE(spinUntil([this] { return gate->signInVisible(); }));
    // Signing out returns the form to sign-in mode, which openForm relies on because its button
    // toggles.
    EXPECT_FALSE(gate->loginForm()->registerMode());
    openForm(false);
    // Waits for the second request for the offer. Without it, a missing banner could just mean
    // that no answer had come yet.
    ASSERT_TRUE(spinUntil([this] { return _server.log().count(QStringLiteral("/api/v1/register/trial")) == 2; }));
    ASSERT_TRUE(view->waitForFrame());
    EXPECT_FALSE(view->shown("trial-offer-banner"));
}

TEST_F(ControlGateDevServerTest, AResetByKeyChangesThePasswordAndOnlyAMatchingAccountGetsMail) {
    start();
    waitUntilIdle();
    openForm(true);
    typeFresh("control-username-field", QString::fromLatin1(kMember));
    typeFresh("control-email-field", QStringLiteral("newcomer@tarvo.test")); // another account's address
    requestCode();
    // The form shows the same text whether or not the address belongs to the account, so it
    // doesn't tell which one matches. Only the mailbox shows the difference.
    EXPECT_EQ(view->textOf("control-code-status"), english("reset_code_sent"));
    EXPECT_TRUE(mailedCodes(QStringLiteral("newcomer@tarvo.test")).isEmpty());

    // The first request started a cooldown even though no mail was sent, so the clock has to run
    // it down before the next one.
    coolDown();
    typeFresh("control-email-field", QStringLiteral("demo@tarvo.test"));
    requestCode();
    EXPECT_EQ(view->textOf("control-code-status"), english("reset_code_sent"));
    const QStringList codes = mailedCodes(QStringLiteral("demo@tarvo.test"));
    ASSERT_EQ(codes.size(), 1);
    EXPECT_EQ(formClock.activeTimers(), 1u) << "a reset code is not polled";
    EXPECT_EQ(_server.log().count(QStringLiteral("/api/v1/email-code/status")), 0);
    view->typeInto("control-email-code-field", codes.front());
    view->typeInto("control-new-password-field", QStringLiteral("a-new-password"));
    view->typeInto("control-confirm-password-field", QStringLiteral("a-new-password"));
    // Return in the confirmation field submits the reset.
    view->pressKey(Qt::Key_Return);
    ASSERT_TRUE(spinUntil([this] { return gate->loginForm()->messageKey() == QStringLiteral("reset_completed"); }))
        << view->textOf("control-form-message").toStdString();
    EXPECT_TRUE(gate->loginForm()->messageIsSuccess());
    EXPECT_EQ(view->textOf("control-login-title"), english("login_title"));
    // After the reset the form is back at sign-in with the username kept and the password empty,
    // so the new password has to be typed.
    EXPECT_EQ(view->find("control-password-field")->property("text").toString(), QString());
    EXPECT_EQ(gate->loginForm()->username(), QString::fromLatin1(kMember));

    // The old password must fail first; the new one working alone would not show that the old one
    // was replaced.
    signInByKey(kMember, kMemberPassword);
    EXPECT_EQ(view->textOf("control-form-message"), english("control_invalid_credentials"));
    signInToTheShell(kMember, "a-new-password");
    EXPECT_EQ(shellSession->user.username, QString::fromLatin1(kMember));
}

TEST_F(ControlGateDevServerTest, EachRefusalAndFaultOfRegistrationAndResetShowsItsText) {
    // Names the action that is expected to be refused. For registerAccount, the code request
    // before it has to succeed.
    enum class Step { sendCode, registerAccount };
    struct Case {
        const char *name;
        Step step;
        const char *username;
        const char *password;
        const char *email;
        std::function<void(const QString &email)> before; // after the form is filled
        const char *key;
    };
    // Takes the description by value to add the route, and limits it to one use so it hits just
    // the request under test.
    const auto fault = [this](const char *route, Json spec) {
        spec["route"] = route;
        spec["times"] = 1;
        addFault(std::move(spec));
    };
    const char *codeRoute = "/api/v1/register/email-code";
    const std::vector<Case> cases{
        {"an address without @", Step::sendCode, "row", "long-enough-pass", "not-an-address", {},
         "control_email_invalid"},
        {"a taken username", Step::registerAccount, kMember, "long-enough-pass", "taken@tarvo.test", {},
         "control_conflict"},
        {"a short password", Step::registerAccount, "shorty", "short", "short@tarvo.test", {}, "control_invalid_input"},
        {"a wrong code", Step::registerAccount, "wrong", "long-enough-pass", "wrong@tarvo.test",
         [this](const QString &) { gate->loginForm()->setCode(QStringLiteral("bad")); },
         "control_email_code_invalid"},
        {"an expired code", Step::registerAccount, "late", "long-enough-pass", "late@tarvo.test",
         [this](const QString &email) { admin("/_dev/mail/expire", Json{{"to", email.toStdString()}}); },
         "control_email_code_invalid"},
        {"the request limit", Step::sendCode, "eager", "long-enough-pass", "eager@tarvo.test",
         [this](const QString &) {
             // Uses up the allowance: five requests go through here, each followed by its
             // cooldown, and the loop below sends the sixth, which is refused. The last coolDown()
             // leaves the button enabled for it.
             for (int request = 0; request < 5; ++request) {
                 requestCode();
                 coolDown();
             }
         },
         "control_email_code_limited"},
        {"mail that cannot be sent", Step::sendCode, "row", "long-enough-pass", "row@tarvo.test",
         [&](const QString &) {
             fault(codeRoute, Json{{"kind", "status"}, {"status", 503}, {"code", "email_unavailable"}});
         },
         "control_email_unavailable"},
        {"a 503", Step::sendCode, "row", "long-enough-pass", "row@tarvo.test",
         [&](const QString &) { fault(codeRoute, Json{{"kind", "status"}, {"status", 503}}); },
         "control_internal_error"},
        {"a dropped connection", Step::registerAccount, "dropped", "long-enough-pass", "dropped@tarvo.test",
         [&](const QString &) { fault("/api/v1/register", Json{{"kind", "drop"}}); }, "control_network_error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        start();
        waitUntilIdle();
        openForm(false);
        const QString email = QString::fromLatin1(c.email);
        // A row that tests the sending leaves the code unrequested here, so the first refusal
        // isn't used up while the form is being filled.
        fillRegistration(QString::fromLatin1(c.username), QString::fromLatin1(c.password), email,
                         c.step == Step::registerAccount);
        if (c.step == Step::registerAccount) {
            const QStringList codes = mailedCodes(email);
            ASSERT_EQ(codes.size(), 1);
            // The valid code goes in before `before` runs, so that a row can replace it or let it
            // expire.
            gate->loginForm()->setCode(codes.front());
        }
        // An empty std::function counts as false; calling one would throw.
        if (c.before) {
            c.before(email);
        }
        if (c.step == Step::sendCode) {
            requestCode();
            // Holds for the limit row too, where five codes were sent before: what counts is the
            // outcome of the last request.
            EXPECT_FALSE(gate->loginForm()->codeSent());
            EXPECT_TRUE(gate->loginForm()->sendCodeEnabled()) << "a refused request starts no cooldown";
        } else {
            submitByKey();
            // A refused registration keeps the form in registration mode, so the user can correct
            // it and submit again.
            EXPECT_TRUE(gate->loginForm()->registerMode());
        }
        EXPECT_EQ(gate->loginForm()->messageKey(), QString::fromLatin1(c.key));
        EXPECT_EQ(view->textOf("control-form-message"), english(c.key));
        EXPECT_FALSE(shellSession);
        clearFaults();
        // The next row starts its own gate and gets an empty form, without this row's message or
        // cooldown.
        stop();
    }
}

TEST_F(ControlGateDevServerTest, ADroppedStatusPollReadsUnknownWhilePollingGoesOnAndAFailingOfferIsSilent) {
    addFault(Json{{"route", "/api/v1/register/trial"}, {"kind", "status"}, {"status", 503}, {"times", 1}});
    start();
    waitUntilIdle();
    openForm(false);
    // Waits until the log shows that the faulty answer was given; only then does the missing
    // banner say anything.
    ASSERT_TRUE(spinUntil([this] { return _server.log().contains(QLatin1String("/api/v1/register/trial -> fault")); }));
    ASSERT_TRUE(view->waitForFrame());
    EXPECT_FALSE(view->shown("trial-offer-banner"));
    // The offer is an extra, so its failure must not put an error on a form the user can still
    // fill in.
    EXPECT_FALSE(view->shown("control-form-message-panel"));

    admin("/_dev/delivery", Json{{"to", "poll@tarvo.test"}, {"statuses", Json::array({"accepted_by_server"})}});
    // Only the first poll is dropped. The status then reads unknown, with no error panel, and the
    // poll five seconds later gets the real answer.
    addFault(Json{{"route", "/api/v1/email-code/status"}, {"kind", "drop"}, {"times", 1}});
    fillRegistration(QStringLiteral("poller"), QStringLiteral("long-enough-pass"), QStringLiteral("poll@tarvo.test"));
    EXPECT_TRUE(spinUntil([this] { return view->textOf("control-code-status") == english("email_delivery_unknown"); }));
    EXPECT_FALSE(view->shown("control-form-message-panel"));
    formClock.advance(std::chrono::seconds(5));
    EXPECT_TRUE(spinUntil(
        [this] { return view->textOf("control-code-status") == english("email_delivery_accepted_by_server"); }));
}

} // namespace
} // namespace tarvo::testing
