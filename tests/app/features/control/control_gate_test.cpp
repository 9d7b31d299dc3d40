// The sign-in gate's session lifecycle over a scripted control server and the real secure store:
// restoration, sign-in, device quota, payment reconciliation, account refresh and sign-out.

#include "control_test_support.hpp"
#include "gate_fixture.hpp"

#include "base/async/future.hpp"
#include "base/async/spawn.hpp"
#include "services/control/credential_keys.hpp"
#include "base/errors/control_api_exception.hpp"
#include "features/control/control_error_text.hpp"
#include "features/control/payment_success_overlay.hpp"

#include <QFile>

#include <gtest/gtest.h>

namespace tarvo::testing {
namespace {

namespace keys = control::credential_keys;
using replies::bound;
using replies::me;
using replies::ok;
using replies::orders;
using replies::refused;
using replies::registered;

// Folds the gate's flags into one word, so a test compares a single string and a failure prints a
// readable state. The order of the checks is the rule: a gate that is still busy reads "restoring"
// even when a session is already published from the snapshot, and "signed out" is left for an idle
// gate with no quota page, no session and no visible form.
QString stateOf(const control::ControlGate &gate) {
    if (!gate.gateIdle()) {
        return QStringLiteral("restoring");
    }
    if (gate.quotaMode()) {
        return QStringLiteral("quota");
    }
    if (gate.session()) {
        return QStringLiteral("signed in");
    }
    return gate.signInVisible() ? QStringLiteral("sign-in") : QStringLiteral("signed out");
}

// Catches what reaches the last-resort handling while it lives.
class UncaughtErrors {
public:
    // The sink captures this object's address and stores each error as text, so a test can count
    // errors after the exceptions themselves are gone.
    UncaughtErrors() {
        async::setUncaughtErrorSink([this](std::exception_ptr error) { errors.push_back(describeException(error)); });
    }
    // Puts an empty sink back. Otherwise the lambda would outlive the object and write to a
    // destroyed list on the next uncaught error.
    ~UncaughtErrors() { async::setUncaughtErrorSink({}); }
    QStringList errors;
};

class ControlGateTest : public ControlGateFixture {
protected:
    // A stored session: tokens, and a snapshot written for the given tokens and server.
    void storeSession(const char *accessToken, std::optional<const char *> deviceToken,
                      std::optional<std::pair<const char *, const char *>> snapshotTokens,
                      const QString &server = kServer, const QByteArray &userRecord = replies::user("u1", "stored")) {
        await(credentials.saveAccessToken(QString::fromLatin1(accessToken)));
        // Without a device token the key is not written at all. That is how a test makes the gate
        // register a new device instead of opening a session for a known one.
        if (deviceToken) {
            await(credentials.saveDeviceToken(QString::fromLatin1(*deviceToken)));
        }
        if (snapshotTokens) {
            // The snapshot has its own pair of tokens, so a test can make it disagree with the
            // stored ones, as with "D" in the store and "OLD" here. The user record goes in as raw
            // JSON, which also lets a test supply a record that does not read.
            const QString snapshot = QStringLiteral(R"({"server":"%1","accessToken":"%2","deviceToken":"%3","user":%4})")
                                         .arg(server, QLatin1String(snapshotTokens->first),
                                              QLatin1String(snapshotTokens->second), QString::fromUtf8(userRecord));
            await(storeFixture.store().write(keys::sessionSnapshot, snapshot));
        }
    }
    void storeMatchingSession() { storeSession("A", "D", std::pair{"A", "D"}); }

    // Restored and signed in with the stored tokens; reconciliation found nothing.
    void restoreSignedIn() {
        // The replies below are queued in the order a restoration asks for them: account, device
        // session, order list. These three requests stay in the transport's log, so a test that
        // counts requests after this helper has to allow for them.
        storeMatchingSession();
        transport->add(me());
        transport->add(bound());
        transport->add(orders({}));
        startGateAndSettle();
        ASSERT_EQ(stateOf(*gate), QStringLiteral("signed in"));
    }

    // The placeholder turns a missing message into an ordinary string, so the case tables can hold
    // "no message" and a real key in the same column.
    QString formMessageKey() const { return gate->loginForm()->messageKey().value_or(QStringLiteral("<none>")); }
};

// Each case is looked at twice: once while the answer to `me` is held back, to see what the stored
// data alone leads to, and once after it is released, to see what the server makes of it.
TEST_F(ControlGateTest, EachRestorationPathEndsWhereTheStoredSessionAndTheServerLeadIt) {
    struct Case {
        const char *name;
        std::function<void()> stored;
        std::vector<ScriptedReply> afterMe; // the answer of `me` is held until the session's first look
        // Left empty where the restoration must end without asking the server at all; the expected
        // request list is then empty too.
        std::optional<ScriptedReply> meReply;
        // True where the stored session is already shown before the server has answered. This
        // needs a snapshot that fits the tokens and the server and whose account record reads.
        bool publishedBeforeMe;
        QString state;
        QStringList requests;
        QString accessTokenAfter;
        QString messageKey;
    };
    const QString me = QStringLiteral("GET /api/v1/me");
    const QString bind = QStringLiteral("POST /api/v1/devices/session");
    const QString orders = QStringLiteral("GET /api/v1/payments/orders");
    std::vector<Case> cases;
    cases.push_back({"no stored token", [] {}, {}, std::nullopt, false, "signed out", {}, "<absent>",
                     "<none>"});
    // The tokens match here and only the server address differs. The access token is dropped and
    // no request is made, so a token kept for one server is not sent to another.
    cases.push_back({"a snapshot of another server",
                     [this] {
                         storeSession("A", "D", std::pair{"A", "D"}, QStringLiteral("https://other.test/"));
                     },
                     {}, std::nullopt, false, "signed out", {}, "<absent>", "<none>"});
    cases.push_back({"tokens that match the snapshot", [this] { storeMatchingSession(); },
                     {bound(), replies::orders({})}, replies::me(), true, "signed in", {me, bind, orders}, "A",
                     "<none>"});
    // The snapshot's device token is "OLD" while the store has "D", so nothing is shown early. The
    // stored tokens still count: the restoration goes on with `me` and the device session and ends
    // signed in.
    cases.push_back({"tokens that do not match the snapshot",
                     [this] { storeSession("A", "D", std::pair{"A", "OLD"}); },
                     {bound(), replies::orders({})}, replies::me(), false, "signed in", {me, bind, orders}, "A",
                     "<none>"});
    // The id is a number instead of a string. An unreadable record costs only the early display;
    // the account then comes from the server.
    cases.push_back({"an account record that does not read",
                     [this] {
                         storeSession("A", "D", std::pair{"A", "D"}, kServer, R"({"id":7})");
                     },
                     {bound(), replies::orders({})}, replies::me(), false, "signed in", {me, bind, orders}, "A",
                     "<none>"});
    // The session is first shown from the snapshot and then withdrawn. A refusal by the server
    // removes the token, while the unreachable server below leaves it in place.
    cases.push_back({"the server refuses the access token", [this] { storeMatchingSession(); }, {},
                     refused(401, "unauthorized"), true, "sign-in", {me}, "<absent>", "<none>"});
    cases.push_back({"the device is no longer valid", [this] { storeMatchingSession(); },
                     {refused(403, "invalid_device")}, replies::me(), true, "sign-in", {me, bind}, "<absent>",
                     "<none>"});
    // Losing the connection is no verdict on the session, so it stays shown and the token stays
    // stored. This is the one case that ends with a message and with restoreFailed set.
    cases.push_back({"the server cannot be reached", [this] { storeMatchingSession(); }, {},
                     replies::unreachable(), true, "signed in", {me}, "A", "control_network_error"});
    // With no device token stored, the gate registers a device, and that is the request the server
    // refuses. The access token is kept, because the device page works with it.
    cases.push_back({"the device quota is full",
                     [this] { storeSession("A", std::nullopt, std::nullopt); },
                     {refused(409, "device_limit_reached")}, replies::me(), false, "quota",
                     {me, QStringLiteral("POST /api/v1/devices")}, "A", "<none>"});

    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.stored();
        async::Promise<void> meAnswers;
        if (c.meReply) {
            // Holding this reply opens the gap in which the session published from the snapshot
            // can be told apart from the one the server confirms.
            transport->add(std::move(*c.meReply).heldUntil(meAnswers.future()));
        }
        for (ScriptedReply &reply : c.afterMe) {
            transport->add(std::move(reply));
        }
        startGateAndSettle();
        // The first thing the shell hears is a busy gate without a session, even in the cases
        // where the snapshot is published a moment later.
        EXPECT_FALSE(shellCalls.front().gateIdle);
        EXPECT_FALSE(shellCalls.front().session);
        EXPECT_EQ(session().has_value(), c.publishedBeforeMe);
        if (c.publishedBeforeMe) {
            EXPECT_EQ(session()->user.username, QStringLiteral("stored"));
            EXPECT_EQ(session()->deviceToken, QStringLiteral("D"));
        }
        // In the cases without a `me` reply nothing waits for this promise, and the second look
        // must find the same signed-out gate as the first.
        meAnswers.complete();
        settle();
        EXPECT_EQ(stateOf(*gate), c.state);
        EXPECT_EQ(requests(), c.requests);
        EXPECT_EQ(stored(keys::accessToken), c.accessTokenAfter);
        EXPECT_EQ(formMessageKey(), c.messageKey);
        EXPECT_EQ(gate->restoreFailed(), c.messageKey != QLatin1String("<none>"));
        EXPECT_EQ(lastShellCall().session.has_value(), c.state == QLatin1String("signed in"));
        EXPECT_EQ(recoveryPagesMade, c.state == QLatin1String("quota") ? 1 : 0);
        // Leaves out the unreachable server, where the session is signed in but still carries the
        // stored account, as no answer came to replace it.
        if (c.state == QLatin1String("signed in") && c.messageKey == QLatin1String("<none>")) {
            EXPECT_EQ(session()->user.username, QStringLiteral("demo")) << "the server's account replaces the stored one";
            EXPECT_TRUE(stored(keys::sessionSnapshot).contains(QLatin1String(R"("username":"demo")")));
        }

        // The cases share one fixture and compare whole request lists, the first shell call and
        // the number of recovery pages, so nothing of one case may reach the next.
        startOver();
    }
}

TEST_F(ControlGateTest, AStoredUsernameFillsOnlyAnEmptyUsernameField) {
    await(credentials.saveUsername(QStringLiteral("demo")));
    startGateAndSettle();
    EXPECT_EQ(gate->loginForm()->username(), QStringLiteral("demo"));

    // Only the gate is rebuilt. The username saved above is still in the store, so the second gate
    // has the same name to fill in.
    gate.reset();
    startGate();
    // The text is typed before settle() lets the pending work finish, so the stored name arrives
    // at a field that is already filled and must leave it alone.
    gate->loginForm()->setUsername(QStringLiteral("typed"));
    settle();
    EXPECT_EQ(gate->loginForm()->username(), QStringLiteral("typed"));
}

TEST_F(ControlGateTest, AFailedRestorationIsRetriedOnResumeAndWhenSignInIsAskedFor) {
    // A published session stays while the server is away, and the next resume restores it.
    storeMatchingSession();
    transport->add(replies::unreachable());
    startGateAndSettle();
    ASSERT_TRUE(gate->restoreFailed());
    // Going to not resumed and back produces the change that starts the retry. The replies are
    // queued in between, since the retry asks for them as soon as it runs.
    lifecycle.setResumed(false);
    transport->add(me());
    transport->add(bound());
    transport->add(orders({}));
    lifecycle.setResumed(true);
    settle();
    EXPECT_FALSE(gate->restoreFailed());
    // The first attempt stopped at `me`, so the single device session request belongs to the
    // retry.
    EXPECT_EQ(requests().count(QStringLiteral("POST /api/v1/devices/session")), 1);
    EXPECT_EQ(session()->user.username, QStringLiteral("demo"));

    // Without a published session, asking for sign-in restores again first; a failed retry
    // opens sign-in with its text.
    gate.reset();
    await(credentials.clearSession());
    // The snapshot that does not match keeps the session from being published. The failed
    // restoration therefore ends as "signed out" here, not as a session that stays shown.
    storeSession("A", "D", std::pair{"A", "OLD"});
    transport->add(replies::unreachable());
    startGateAndSettle();
    ASSERT_EQ(stateOf(*gate), QStringLiteral("signed out"));
    async::Promise<void> retryAnswers;
    // Held so that the gate can be seen going back to "restoring" before the form opens. Asking
    // for sign-in does not show the form at once while stored tokens may still restore the
    // session.
    transport->add(refused(503, "internal_error").heldUntil(retryAnswers.future()));
    showAuth(false, std::nullopt);
    settle();
    EXPECT_EQ(stateOf(*gate), QStringLiteral("restoring"));
    EXPECT_FALSE(lastShellCall().gateIdle);
    retryAnswers.complete();
    settle();
    EXPECT_EQ(stateOf(*gate), QStringLiteral("sign-in"));
    EXPECT_EQ(gate->loginForm()->message(), QStringLiteral("The server cannot process the request right now."));
    EXPECT_FALSE(gate->loginForm()->messageIsSuccess());
}

TEST_F(ControlGateTest, QuotaModeAtRestorationSignsOutOnBackUnlessASignInRuns) {
    storeSession("A", std::nullopt, std::nullopt);
    transport->add(me());
    transport->add(refused(409, "device_limit_reached"));
    startGateAndSettle();
    ASSERT_EQ(stateOf(*gate), QStringLiteral("quota"));
    ASSERT_TRUE(recovery.has_value());
    EXPECT_EQ(recovery->accessToken, QStringLiteral("A"));
    EXPECT_EQ(recovery->user.username, QStringLiteral("demo"));
    EXPECT_TRUE(gate->takesBack());
    EXPECT_NE(gate->recoveryPage(), nullptr);

    // While the continue action runs, back is refused.
    async::Promise<void> registration;
    // The registration is kept open so that both ways back, the gate's own and the device page's
    // callback, are tried while the continue action is still running.
    transport->add(registered("D2").heldUntil(registration.future()));
    const auto continued = started(recovery->onContinueLogin());
    settle();
    gate->back();
    recovery->onBack();
    settle();
    EXPECT_EQ(stateOf(*gate), QStringLiteral("quota"));
    // Once the device is registered, the sign-in goes on to reconcile payments, so the order list
    // needs an answer before the registration is released.
    transport->add(orders({}));
    registration.complete();
    settle();
    ASSERT_TRUE(continued->done);
    EXPECT_FALSE(continued->error);
    EXPECT_EQ(stateOf(*gate), QStringLiteral("signed in"));
    EXPECT_EQ(session()->deviceToken, QStringLiteral("D2"));
    EXPECT_EQ(stored(keys::deviceToken), QStringLiteral("D2"));
    EXPECT_EQ(gate->recoveryPage(), nullptr);

    // Back in quota mode signs out.
    gate.reset();
    recovery.reset();
    // storeSession only writes, and an absent device token leaves that key as it was. What the
    // first half stored, D2 included, has to be cleared before a session without a device is set
    // up again.
    await(credentials.clearSession());
    storeSession("A", std::nullopt, std::nullopt);
    transport->add(me());
    transport->add(refused(409, "device_limit_reached"));
    startGateAndSettle();
    ASSERT_EQ(stateOf(*gate), QStringLiteral("quota"));
    transport->add(ok("{}"));
    gate->back();
    settle();
    EXPECT_EQ(stateOf(*gate), QStringLiteral("sign-in"));
    EXPECT_EQ(stored(keys::accessToken), QStringLiteral("<absent>"));
    EXPECT_EQ(requests().last(), QStringLiteral("POST /api/v1/logout"));
}

TEST_F(ControlGateTest, AFailedContinueReachesTheDevicePageAndKeepsQuotaMode) {
    storeSession("A", std::nullopt, std::nullopt);
    transport->add(me());
    transport->add(refused(409, "device_limit_reached"));
    startGateAndSettle();
    ASSERT_TRUE(recovery.has_value());
    // A second refusal for the continue action itself; the first one only opened quota mode.
    transport->add(refused(409, "device_limit_reached"));
    const auto continued = started(recovery->onContinueLogin());
    settle();
    ASSERT_TRUE(continued->done);
    ASSERT_TRUE(continued->error);
    // The inner catch checks the error code and throws again, so that EXPECT_THROW can check the
    // type. An exception of another type passes the inner catch by and fails the outer check.
    EXPECT_THROW(
        try { std::rethrow_exception(continued->error); } catch (const ControlApiException &e) {
            EXPECT_EQ(e.code(), QStringLiteral("device_limit_reached"));
            throw;
        },
        ControlApiException);
    EXPECT_EQ(stateOf(*gate), QStringLiteral("quota"));
    EXPECT_FALSE(gate->loginForm()->submitting());
}

TEST_F(ControlGateTest, SignOutWhileARestorationOrAReconciliationWaitsDropsTheirResults) {
    // The restoration waits for `me` with the published session.
    storeMatchingSession();
    async::Promise<void> meAnswers;
    // The account request is already waiting when the sign-out starts, so the logout takes the
    // next reply in the queue and finishes first.
    transport->add(me().heldUntil(meAnswers.future()));
    startGateAndSettle();
    ASSERT_TRUE(session());
    transport->add(ok("{}"));
    const auto signedOut = started(session()->logout());
    settle();
    ASSERT_TRUE(signedOut->done);
    // The late answer is a success, which would normally lead on to the device session. The checks
    // below show that it neither sends that request nor brings the session or its snapshot back.
    meAnswers.complete();
    settle();
    EXPECT_EQ(stateOf(*gate), QStringLiteral("sign-in"));
    EXPECT_FALSE(requests().contains(QStringLiteral("POST /api/v1/devices/session")));
    EXPECT_EQ(stored(keys::sessionSnapshot), QStringLiteral("<absent>"));

    // The reconciliation waits for the order list, which would show a paid order.
    gate.reset();
    // The sign-out above removed the tokens, so the second half needs a stored session of its own.
    storeMatchingSession();
    await(credentials.savePendingPaymentNumber(QStringLiteral("N1")));
    async::Promise<void> ordersAnswer;
    transport->add(me());
    transport->add(bound());
    // Had this answer been used, it would have opened the payment overlay for N1 and removed the
    // stored number. After the sign-out both must stay undone, so that a later session can still
    // report the payment.
    transport->add(orders({replies::order("N1", "paid")}).heldUntil(ordersAnswer.future()));
    startGateAndSettle();
    ASSERT_TRUE(session());
    transport->add(ok("{}"));
    session()->logout();
    settle();
    ordersAnswer.complete();
    settle();
    EXPECT_FALSE(gate->paymentOverlay()->shown());
    EXPECT_EQ(stored(keys::pendingPayment), QStringLiteral("N1"));
    EXPECT_EQ(stateOf(*gate), QStringLiteral("sign-in"));
}

TEST_F(ControlGateTest, SignOutTellsTheServerAndKeepsUsernameDeviceIdentifierAndPendingOrder) {
    restoreSignedIn();
    await(credentials.saveUsername(QStringLiteral("demo")));
    await(credentials.saveDeviceIdentifier(QStringLiteral("cid")));
    await(credentials.savePendingPaymentNumber(QStringLiteral("N5")));
    // Puts a message on the form beforehand, to show that signing out clears it.
    gate->loginForm()->showMessage(QStringLiteral("control_timeout"));
    transport->add(refused(500, "internal_error")); // the logout's answer counts for nothing
    await(session()->logout());
    settle();
    EXPECT_EQ(requests().last(), QStringLiteral("POST /api/v1/logout"));
    const auto &headers = transport->lastRequest().headers;
    // The request still carries the token of the session being closed, although the store has lost
    // it by the time of the checks. Header names are compared without regard to case.
    EXPECT_TRUE(std::any_of(headers.begin(), headers.end(), [](const auto &header) {
        return header.first.compare("authorization", Qt::CaseInsensitive) == 0 && header.second == "Bearer A";
    }));
    EXPECT_EQ(stateOf(*gate), QStringLiteral("sign-in"));
    EXPECT_FALSE(lastShellCall().session);
    EXPECT_FALSE(gate->loginForm()->hasMessage());
    for (const QString &key : {keys::accessToken, keys::deviceToken, keys::sessionSnapshot}) {
        EXPECT_EQ(stored(key), QStringLiteral("<absent>")) << key.toStdString();
    }
    EXPECT_EQ(stored(keys::username), QStringLiteral("demo"));
    EXPECT_EQ(stored(keys::deviceIdentifier), QStringLiteral("cid"));
    EXPECT_EQ(stored(keys::pendingPayment), QStringLiteral("N5"));
}

TEST_F(ControlGateTest, AFailingStoreFailsTheSignOutAndLeavesTheShownSession) {
    restoreSignedIn();
    // Keeps the session as it was, to compare with the one shown after the failure.
    const auto shown = session();
    store->failChanges = true;
    transport->add(ok("{}"));
    // The store's error reaches the caller of logout(). The session stays on display, so the shell
    // does not show a sign-out while the tokens could not be removed.
    EXPECT_THROW(await(shown->logout()), platforms::SecureStoreException);
    settle();
    ASSERT_TRUE(session());
    EXPECT_TRUE(session()->sameSessionAs(*shown));
    EXPECT_EQ(stateOf(*gate), QStringLiteral("signed in"));
}

TEST_F(ControlGateTest, ARequestedConnectionIsHandedOverOnceAfterSignIn) {
    startGateAndSettle();
    ASSERT_EQ(stateOf(*gate), QStringLiteral("signed out"));
    showAuth(true, QStringLiteral("node-7"));
    EXPECT_EQ(stateOf(*gate), QStringLiteral("sign-in"));
    EXPECT_TRUE(gate->takesBack());
    transport->add(replies::login("A1"));
    transport->add(registered("D1"));
    transport->add(orders({}));
    signInWith(QStringLiteral("demo"), QStringLiteral("pw"));
    ASSERT_EQ(stateOf(*gate), QStringLiteral("signed in"));
    const auto signedIn = lastShellCall().session;
    ASSERT_TRUE(signedIn);
    // Taking the request also empties it: the first call returns node-7 and the second nothing, so
    // one request cannot open two connections.
    EXPECT_EQ(signedIn->takeRequestedConnection(), control::ControlConnectionRequest{QStringLiteral("node-7")});
    EXPECT_EQ(signedIn->takeRequestedConnection(), std::nullopt);

    // Signed in with a device, asking again changes nothing.
    const auto calls = shellCalls.size();
    showAuth(true, QStringLiteral("node-8"));
    EXPECT_EQ(stateOf(*gate), QStringLiteral("signed in"));
    EXPECT_EQ(shellCalls.size(), calls);
    EXPECT_EQ(session()->takeRequestedConnection(), std::nullopt);
}

TEST_F(ControlGateTest, HidingSignInForgetsTheRequestAndTheSignInThatFailedHalfway) {
    startGateAndSettle();
    showAuth(true, QStringLiteral("node-7"));
    transport->add(replies::login("A1"));
    // The login succeeds and the device registration does not, which leaves A1 in the store
    // without a device token and the username already reported to the client.
    transport->add(replies::unreachable());
    signInWith(QStringLiteral("demo"), QStringLiteral("pw"));
    EXPECT_EQ(gate->loginForm()->message(), QStringLiteral("Could not connect to the control server."));
    EXPECT_EQ(client->reportedUsername(), QStringLiteral("demo"));
    gate->back();
    EXPECT_EQ(stateOf(*gate), QStringLiteral("signed out"));
    EXPECT_FALSE(gate->loginForm()->hasMessage());
    EXPECT_FALSE(client->reportedUsername());

    // The stored access token leads the next restoration, which finds no connection request.
    gate.reset();
    transport->add(me());
    // The restoration registers a device here instead of opening a session for one, since the
    // sign-in that broke off never received a device token.
    transport->add(registered("D1"));
    transport->add(orders({}));
    startGateAndSettle();
    ASSERT_EQ(stateOf(*gate), QStringLiteral("signed in"));
    EXPECT_EQ(session()->takeRequestedConnection(), std::nullopt);
}

TEST_F(ControlGateTest, ASignInStoresTokensAndTheServersUsernameButNeverThePassword) {
    startGateAndSettle();
    showAuth(false, std::nullopt);
    transport->add(replies::login("A1", "Demo"));
    transport->add(registered("D1"));
    transport->add(orders({}));
    // The username is trimmed before it is sent and the password is not: "  demo " goes out as
    // "demo", while " secret pass " keeps both outer spaces.
    gate->loginForm()->setUsername(QStringLiteral("  demo "));
    gate->loginForm()->setPassword(QStringLiteral(" secret pass "));
    gate->loginForm()->submit();
    // Checked before settle(), while the sign-in has started but its replies have not been
    // handled.
    EXPECT_TRUE(gate->loginForm()->submitting());
    EXPECT_FALSE(gate->loginForm()->fieldsEnabled());
    settle();
    EXPECT_EQ(transport->log().requests.front().body, QByteArray(R"({"username":"demo","password":" secret pass "})"));
    EXPECT_EQ(stateOf(*gate), QStringLiteral("signed in"));
    EXPECT_FALSE(gate->loginForm()->submitting());
    EXPECT_EQ(gate->loginForm()->password(), QString());
    EXPECT_EQ(stored(keys::accessToken), QStringLiteral("A1"));
    // The server answers with "Demo", and this spelling is stored in place of the typed "demo".
    EXPECT_EQ(stored(keys::username), QStringLiteral("Demo"));
    EXPECT_EQ(stored(keys::deviceToken), QStringLiteral("D1"));
    // Only the beginning is compared, because the account record follows the tokens.
    EXPECT_TRUE(stored(keys::sessionSnapshot)
                    .startsWith(QLatin1String(R"({"server":"https://control.test/","accessToken":"A1","deviceToken":"D1")")));
    // Searches the store's file as a whole instead of asking for known keys, as the test has no
    // key under which a password would be expected.
    QFile file(QString::fromStdString(storeFixture.file().string()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("secret pass"));
}

TEST_F(ControlGateTest, AFailedSignInShowsItsTextAndLeavesTheUserOnTheForm) {
    struct Case {
        const char *name;
        std::vector<ScriptedReply> replies;
        bool storeFails;
        QString messageKey;
        int requests;
        // True where the error must also reach the last-resort handling besides showing a text:
        // the unreadable login reply and the failing store. Refusals, a TLS failure and empty
        // fields end at the form.
        bool lastResort;
    };
    std::vector<Case> cases;
    cases.push_back({"empty fields", {}, false, "auth_required_fields", 0, false});
    cases.push_back({"a wrong password", {refused(401, "invalid_credentials")}, false, "control_invalid_credentials", 1,
                     false});
    cases.push_back({"a certificate the client does not trust",
                     {ScriptedReply::failingOpen(http::HttpException(http::HttpFailureKind::tls, QStringLiteral("x")))},
                     false, "control_request_failed", 1, false});
    cases.push_back({"a login reply that does not read", {ok(R"({"accessToken":"A1"})")}, false,
                     "control_invalid_response", 1, true});
    // The login is the only request: when the access token cannot be saved, the sign-in stops
    // before it registers a device.
    cases.push_back({"a store that fails after the login", {replies::login("A1")}, true, "operation_failed", 1, true});
    cases.push_back({"a device registration the server refuses", {replies::login("A1"), refused(403, "forbidden")},
                     false, "control_forbidden", 2, false});
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        UncaughtErrors uncaught;
        startGateAndSettle();
        showAuth(false, std::nullopt);
        for (ScriptedReply &reply : c.replies) {
            transport->add(std::move(reply));
        }
        // Set only after the gate has started and the form is open, so the failure meets the
        // writes of the sign-in and not those of the start.
        store->failChanges = c.storeFails;
        const bool empty = c.messageKey == QLatin1String("auth_required_fields");
        // A username of spaces counts as empty, even with a password given, and no request is
        // sent.
        signInWith(empty ? QStringLiteral("  ") : QStringLiteral("demo"), QStringLiteral("pw"));
        EXPECT_EQ(formMessageKey(), c.messageKey);
        EXPECT_FALSE(gate->loginForm()->messageIsSuccess());
        EXPECT_FALSE(gate->loginForm()->submitting());
        EXPECT_EQ(stateOf(*gate), QStringLiteral("sign-in"));
        EXPECT_EQ(static_cast<int>(transport->log().requests.size()), c.requests);
        EXPECT_EQ(uncaught.errors.size(), c.lastResort ? 1 : 0);

        startOver();
    }
}

TEST_F(ControlGateTest, ALoginAtTheDeviceLimitOpensTheDevicePageInsteadOfTheShell) {
    startGateAndSettle();
    showAuth(false, std::nullopt);
    transport->add(replies::login("A1"));
    transport->add(refused(409, "device_limit_reached"));
    signInWith(QStringLiteral("demo"), QStringLiteral("pw"));
    EXPECT_EQ(stateOf(*gate), QStringLiteral("quota"));
    EXPECT_FALSE(gate->signInVisible());
    EXPECT_FALSE(gate->loginForm()->hasMessage());
    EXPECT_EQ(gate->loginForm()->password(), QString());
    EXPECT_EQ(stored(keys::accessToken), QStringLiteral("A1"));
    EXPECT_EQ(stored(keys::deviceToken), QStringLiteral("<absent>"));
    ASSERT_TRUE(recovery.has_value());
    EXPECT_EQ(recovery->accessToken, QStringLiteral("A1"));

    // Every entry into quota mode gets a page of its own.
    transport->add(ok("{}"));
    recovery->onBack();
    settle();
    transport->add(replies::login("A2"));
    transport->add(refused(409, "device_limit_reached"));
    signInWith(QStringLiteral("demo"), QStringLiteral("pw"));
    EXPECT_EQ(recoveryPagesMade, 2);
    EXPECT_EQ(recovery->accessToken, QStringLiteral("A2"));
}

TEST_F(ControlGateTest, ReconciliationConfirmsPendingOrdersAndShowsOnlyTheStoredOnesSuccess) {
    struct Case {
        const char *name;
        // The order number this client has remembered as its own pending payment. It decides
        // whether a paid order opens the overlay.
        std::optional<const char *> storedNumber;
        std::vector<ScriptedReply> replies;
        std::optional<QString> overlayOrder;
        QString storedAfter;
        QString usernameAfter;
        QStringList requests;
        bool logged;
    };
    const QString list = QStringLiteral("GET /api/v1/payments/orders");
    const QString me = QStringLiteral("GET /api/v1/me");
    std::vector<Case> cases;
    // The list shows N1 as pending, so it is confirmed; the confirmation answers "paid", so the
    // account is fetched again and becomes "renewed". As N1 is also the stored number, the overlay
    // opens and the number is removed.
    cases.push_back({"the stored order was paid", "N1",
                     {orders({replies::order("N1", "pending")}), ok(replies::order("N1", "paid")),
                      replies::me("u1", "renewed")},
                     QStringLiteral("N1"), "<absent>", "renewed",
                     {list, QStringLiteral("POST /api/v1/payments/orders/N1/confirm"), me}, false});
    // N2 takes the same three requests and also renews the account, but no number is stored, so
    // there is no overlay.
    cases.push_back({"another pending order was paid", std::nullopt,
                     {orders({replies::order("N2", "pending")}), ok(replies::order("N2", "paid")),
                      replies::me("u1", "renewed")},
                     std::nullopt, "<absent>", "renewed",
                     {list, QStringLiteral("POST /api/v1/payments/orders/N2/confirm"), me}, false});
    // A list without N9 says nothing about how it ended, so the number is kept. N2 is already paid
    // and not the stored order, so it is neither confirmed nor a reason to fetch the account.
    cases.push_back({"the stored order is not listed", "N9", {orders({replies::order("N2", "paid")})}, std::nullopt,
                     "N9", "demo", {list}, false});
    // An expired order is settled without success: the number is dropped, with no overlay and no
    // account request.
    cases.push_back({"the stored order ended unpaid", "N1", {orders({replies::order("N1", "expired")})}, std::nullopt,
                     "<absent>", "demo", {list}, false});
    // The confirmation changes nothing, so the number stays for the next reconciliation.
    cases.push_back({"the stored order is still pending", "N1",
                     {orders({replies::order("N1", "pending")}), ok(replies::order("N1", "pending"))}, std::nullopt,
                     "N1", "demo", {list, QStringLiteral("POST /api/v1/payments/orders/N1/confirm")}, false});
    cases.push_back({"the order list fails", "N1", {refused(500, "internal_error")}, std::nullopt, "N1", "demo", {list},
                     true});
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        restoreSignedIn();
        if (c.storedNumber) {
            // Saved after the restoration has settled. The reconciliation at activation has then
            // already run and cannot use the number up before the case begins.
            await(credentials.savePendingPaymentNumber(QString::fromLatin1(*c.storedNumber)));
        }
        const auto before = transport->log().requests.size();
        for (ScriptedReply &reply : c.replies) {
            transport->add(std::move(reply));
        }
        lifecycle.setResumed(false);
        lifecycle.setResumed(true);
        settle();
        // Cuts off the requests of the restoration, so that only those caused by the resume are
        // compared.
        QStringList made = requests().mid(static_cast<qsizetype>(before));
        EXPECT_EQ(made, c.requests);
        EXPECT_EQ(gate->paymentOverlay()->shown(), c.overlayOrder.has_value());
        if (c.overlayOrder) {
            EXPECT_EQ(gate->paymentOverlay()->order()->number, *c.overlayOrder);
        }
        EXPECT_EQ(stored(keys::pendingPayment), c.storedAfter);
        EXPECT_EQ(session()->user.username, c.usernameAfter);
        // The log is flushed before its tail is read, so that an entry still on its way is not
        // missed. The comparison below works both ways: the other cases must not log the failure.
        await(log.flush());
        EXPECT_EQ(await(log.tail()).join(u'\n').contains(QLatin1String("payment_startup_reconcile_failed")), c.logged);

        startOver();
    }
}

TEST_F(ControlGateTest, OneReconciliationRunsAtATime) {
    restoreSignedIn();
    async::Promise<void> listAnswers;
    transport->add(orders({}).heldUntil(listAnswers.future()));
    lifecycle.setResumed(false);
    lifecycle.setResumed(true);
    settle();
    // The second resume comes while the first order list is still held. It must not send a request
    // of its own, for which no reply is queued.
    lifecycle.setResumed(false);
    lifecycle.setResumed(true);
    settle();
    listAnswers.complete();
    settle();
    EXPECT_EQ(requests().count(QStringLiteral("GET /api/v1/payments/orders")), 2) << "one at activation, one now";
}

TEST_F(ControlGateTest, PaymentOverlayShowsTheOrderUntilItsButton) {
    restoreSignedIn();
    await(credentials.savePendingPaymentNumber(QStringLiteral("N1")));
    transport->add(orders({replies::order("N1", "paid")}));
    // The order is already paid in the list, so no confirmation is queued; the account request
    // follows directly.
    transport->add(me());
    lifecycle.setResumed(false);
    lifecycle.setResumed(true);
    settle();
    const auto *overlay = gate->paymentOverlay();
    ASSERT_TRUE(overlay->shown());
    EXPECT_EQ(overlay->title(), QStringLiteral("Payment successful"));
    EXPECT_EQ(overlay->daysText(), QStringLiteral("30 days added"));
    // The expected text goes through the same change to local time as the display, so the test
    // holds in every time zone. 14:05 UTC reads 17:05 on a machine three hours ahead.
    const QString end = QDateTime(QDate(2026, 3, 7), QTime(14, 5), Qt::UTC).toLocalTime().toString("yyyy-MM-dd HH:mm");
    EXPECT_EQ(overlay->allowedUntilText(), QStringLiteral("After: ") + end);
    EXPECT_EQ(overlay->backLabel(), QStringLiteral("Back to account"));
    gate->paymentOverlay()->dismiss();
    EXPECT_FALSE(overlay->shown());
}

TEST(PaymentSuccessOverlayTest, TheNewEndFollowsItsLabelWithTheLanguagesColon) {
    const QDateTime end(QDate(2026, 3, 7), QTime(14, 5), Qt::UTC);
    const QString shown = end.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    control::PaymentOrder order;
    order.durationDays = 30;
    order.allowedUntilAfter = Instant::fromMilliseconds(end.toMSecsSinceEpoch());
    const std::pair<ui::AppLanguage, QString> cases[] = {
        {ui::AppLanguage::russian, QStringLiteral("Новый срок: ") + shown},
        {ui::AppLanguage::english, QStringLiteral("After: ") + shown},
        {ui::AppLanguage::chinese, QStringLiteral("新到期日：") + shown},
    };
    for (const auto &[language, expected] : cases) {
        // The overlay is given the scope's address, so the scope is declared first and destroyed
        // last.
        const ui::LanguageScope scope(language);
        control::PaymentSuccessOverlay overlay(&scope);
        overlay.setOrder(order);
        EXPECT_EQ(overlay.allowedUntilText(), expected);
    }
}

TEST_F(ControlGateTest, OnlyAChangedSpecialFlagRewritesTheSnapshot) {
    restoreSignedIn();
    // Compared as a whole later, so any rewrite that changes the text would show.
    const QString snapshot = stored(keys::sessionSnapshot);
    transport->add(me("u1", "renamed"));
    EXPECT_EQ(await(session()->refreshAccount()).username, QStringLiteral("renamed"));
    EXPECT_EQ(session()->user.username, QStringLiteral("renamed"));
    // The new name is applied to the running session only. The stored snapshot keeps the old name
    // until something that matters to it changes.
    EXPECT_EQ(stored(keys::sessionSnapshot), snapshot);

    transport->add(me("u1", "renamed", true));
    await(session()->refreshAccount());
    EXPECT_TRUE(session()->user.isSpecial);
    // The changed flag writes the account as a whole, so the name that was held back in the first
    // refresh is now stored with it.
    EXPECT_TRUE(stored(keys::sessionSnapshot).contains(QLatin1String(R"("username":"renamed")")));
    EXPECT_TRUE(stored(keys::sessionSnapshot).contains(QLatin1String(R"("isSpecial":true)")));

    // Another account's answer is returned but not applied.
    transport->add(me("u2", "other"));
    // The caller gets u2 as the server sent it, while the session keeps u1: an answer is applied
    // only when its account id is the session's own.
    EXPECT_EQ(await(session()->refreshAccount()).id, QStringLiteral("u2"));
    EXPECT_EQ(session()->user.id, QStringLiteral("u1"));
}

TEST(ControlErrorTextTest, EachCodeHasItsText) {
    // Several codes may share one text: "invalid_json" reads like "invalid_response", and
    // "tls_error" like "request_failed". The last row is a code the mapping does not know, which
    // falls back to the general text.
    const std::pair<const char *, const char *> rows[] = {
        {"response_too_large", "control_response_too_large"},
        {"invalid_response", "control_invalid_response"},
        {"timeout", "control_timeout"},
        {"network_error", "control_network_error"},
        {"unauthorized", "control_session_expired"},
        {"invalid_device", "control_invalid_device"},
        {"device_limit_reached", "control_device_limit_reached"},
        {"invalid_credentials", "control_invalid_credentials"},
        {"invalid_input", "control_invalid_input"},
        {"conflict", "control_conflict"},
        {"forbidden", "control_forbidden"},
        {"not_found", "control_not_found"},
        {"internal_error", "control_internal_error"},
        {"invalid_json", "control_invalid_response"},
        {"rate_limited", "control_rate_limited"},
        {"email_code_invalid", "control_email_code_invalid"},
        {"email_invalid", "control_email_invalid"},
        {"email_code_limited", "control_email_code_limited"},
        {"email_unavailable", "control_email_unavailable"},
        {"request_failed", "control_request_failed"},
        {"tls_error", "control_request_failed"},
        {"something_new", "control_request_failed"},
    };
    for (const auto &[code, key] : rows) {
        // Every exception has the same message "m", so the key can only come from the code.
        EXPECT_EQ(control::controlErrorTextKey(ControlApiException(QString::fromLatin1(code), QStringLiteral("m"))),
                  QString::fromLatin1(key))
            << code;
    }
}

} // namespace
} // namespace tarvo::testing
