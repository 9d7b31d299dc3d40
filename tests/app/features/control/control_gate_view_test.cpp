// The sign-in gate's screen in a real window: the sign-in form typed into by key, its message and
// busy state, the registration and reset forms with the enabled state of every control, the order
// of the layers and when they are made, back requests, no token in any identity of the view, the
// payment overlay's contrast, the tone of the code's delivery status, and when the form's scroll bar
// shows.

#include "gate_fixture.hpp"
#include "gate_screen.hpp"
#include "text_contrast_checks.hpp"

#include "base/async/future.hpp"
#include "ui/app_text.hpp"

#include <QAccessible>
#include <QColor>
#include <QQmlComponent>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace tarvo::testing {
namespace {

using replies::me;
using replies::ok;
using replies::orders;
using replies::refused;
using replies::registered;

// Adds a rendered window to the gate fixture. The tests act through keys and clicks, then compare
// what the window shows with the form model and the request log. Members of this class are
// destroyed before the base destructor resets the gate, so the screen never outlives the gate it
// was built on.
class ControlGateViewTest : public ControlGateFixture {
protected:
    // Starts the gate, puts a window on it and opens sign-in. The first settle has to come before
    // the prompt, because showAuth is empty until the gate has called the shell builder. The
    // ASSERT here leaves only this helper, so a failed opening is recorded but the calling test
    // still carries on.
    void openSignIn() {
        startGateAndSettle();
        view = std::make_unique<GateScreen>(screens, *gate);
        showAuth(false, std::nullopt);
        settle();
        ASSERT_TRUE(view->shown("control-login-page"));
    }

    ScreenServices screens;
    // Stays null until a test makes it, because its constructor needs a running gate. It is
    // declared after the screen services it is built from, so it is destroyed before them.
    std::unique_ptr<GateScreen> view;
};

// Walks one successful sign-in from the keyboard alone: Enter in the username moves the focus,
// Enter in the password submits. The login reply is held back so that the busy state can be looked
// at before the sign-in is allowed to finish.
TEST_F(ControlGateViewTest, TheFormIsTypedIntoByKeyAndEnterSubmits) {
    openSignIn();
    EXPECT_EQ(view->textOf("control-login-title"), QStringLiteral("Sign in to Tarvo"));
    EXPECT_EQ(view->textOf("control-submit-button"), QStringLiteral("Sign in"));
    EXPECT_EQ(view->textOf("app-version-label"), QStringLiteral("v1.5.3"));
    EXPECT_FALSE(view->shown("control-form-message-panel"));

    view->typeInto("control-username-field", QStringLiteral(" demo"));
    view->pressKey(Qt::Key_Return); // on to the password
    EXPECT_TRUE(view->find("control-password-field")->hasActiveFocus());
    view->type(QStringLiteral("pass word"));
    // The form keeps the leading space exactly as typed. It is dropped only for the request, whose
    // body further down carries "demo", while the password keeps its inner space in both places.
    EXPECT_EQ(gate->loginForm()->username(), QStringLiteral(" demo"));
    EXPECT_EQ(gate->loginForm()->password(), QStringLiteral("pass word"));
    EXPECT_EQ(view->find("control-password-field")->property("echoMode").toInt(), 2); // TextInput.Password
    // One bullet stands for each character typed: "pass word" has nine, the space included.
    EXPECT_EQ(view->find("control-password-field")->property("displayText").toString(), QStringLiteral("•••••••••"));

    // Holds the login reply until the promise is completed. Without it settle() would run straight
    // through to the signed-in state and the busy checks below would have nothing to see. The
    // device and order replies are queued now because the sign-in goes on to ask for them by
    // itself.
    async::Promise<void> loginAnswers;
    transport->add(replies::login("A1").heldUntil(loginAnswers.future()));
    transport->add(registered("D1"));
    transport->add(orders({}));
    view->pressKey(Qt::Key_Return);
    settle();
    // While the sign-in runs, the button gives way to its spinner and nothing can be edited.
    EXPECT_FALSE(view->find("control-submit-button")->isEnabled());
    // The label is emptied as well as the button disabled, so the spinner does not lie over text.
    EXPECT_EQ(view->textOf("control-submit-button"), QString());
    EXPECT_TRUE(view->shown("control-submit-spinner"));
    EXPECT_FALSE(view->find("control-username-field")->isEnabled());
    EXPECT_FALSE(view->find("control-password-field")->isEnabled());
    EXPECT_EQ(transport->log().requests.front().body, QByteArray(R"({"username":"demo","password":"pass word"})"));

    // Releases the held login. The settle after it covers the whole rest of the chain, through
    // device registration and the order list, before the page is expected to close.
    loginAnswers.complete();
    settle();
    EXPECT_FALSE(view->shown("control-login-page"));
    EXPECT_TRUE(session().has_value());
    EXPECT_EQ(view->textOf("control-password-field"), QString()) << "the password field is emptied";
}

// Covers both sources of a message: a check made in the form, which sends nothing, and a refusal
// by the server, whose code is turned into a text. Each lands in the same message item.
TEST_F(ControlGateViewTest, EmptyFieldsAndRefusalsShowTheirMessageInTheErrorTone) {
    openSignIn();
    view->click("control-submit-button");
    EXPECT_TRUE(view->shown("control-form-message-panel"));
    EXPECT_EQ(view->textOf("control-form-message"), QStringLiteral("Enter your username and password."));
    EXPECT_EQ(view->find("control-form-message")->property("textFormat").toInt(), 0); // Text.PlainText
    // No reply was queued for this click either, so empty fields have to be stopped before any
    // request is made.
    EXPECT_TRUE(transport->log().requests.empty());

    transport->add(refused(401, "invalid_credentials"));
    view->typeInto("control-username-field", QStringLiteral("demo"));
    view->typeInto("control-password-field", QStringLiteral("wrong"));
    view->pressKey(Qt::Key_Return);
    settle();
    EXPECT_EQ(view->textOf("control-form-message"), QStringLiteral("The username or password is incorrect."));
    // A refusal must end the busy state, or the user could not correct the password and try again.
    EXPECT_TRUE(view->find("control-submit-button")->isEnabled());

    // The message is already on screen when the language changes, and nothing is submitted again.
    // Its text therefore has to be looked up anew from the refusal code, not kept as the English
    // sentence it was first shown as.
    language.setLanguage(ui::AppLanguage::russian);
    EXPECT_EQ(view->textOf("control-form-message"), ui::AppText::value(ui::AppLanguage::russian, u"control_invalid_credentials"));
    EXPECT_EQ(view->textOf("control-login-title"), ui::AppText::value(ui::AppLanguage::russian, u"login_title"));
}

// Puts an item with its own Escape shortcut where the shell would be and counts how often it
// fires. One press may close sign-in or reach the shell, but not both.
TEST_F(ControlGateViewTest, EscapeAndTheBackControlHideSignInBeforeTheShellSeesThem) {
    openSignIn();
    // The shell's frame takes Escape as its own back action while it is shown.
    QQmlComponent component(&view->engine());
    component.setData("import QtQuick\nItem { id: frame; property int backs: 0\n"
                      "Shortcut { sequence: \"Escape\"; enabled: frame.visible; onActivated: frame.backs++ } }",
                      QUrl());
    // create() hands ownership to the caller, and setParentItem sets only the visual parent, hence
    // the delete further down. The visual parent is still needed: a Shortcut belongs to the window
    // its item sits in, so outside the shell layer it would not fire at all.
    auto *shellView = qobject_cast<QQuickItem *>(component.create());
    ASSERT_NE(shellView, nullptr) << component.errorString().toStdString();
    shellView->setParentItem(view->find("control-gate-shell-layer"));

    view->pressKey(Qt::Key_Escape);
    EXPECT_FALSE(view->shown("control-login-page"));
    // Once sign-in is hidden the gate must give up back requests at once. If it still claimed
    // them, the second Escape would be swallowed and the shell's counter would stay at 0.
    EXPECT_FALSE(gate->takesBack());
    EXPECT_EQ(shellView->property("backs").toInt(), 0);
    view->pressKey(Qt::Key_Escape); // no longer the gate's: the shell's
    EXPECT_FALSE(gate->signInVisible());
    EXPECT_EQ(shellView->property("backs").toInt(), 1);
    delete shellView;

    // Opens sign-in a second time so that the on-screen back control is tried from the same state
    // as Escape was.
    showAuth(false, std::nullopt);
    view->click("control-back-button");
    EXPECT_FALSE(view->shown("control-login-page"));
}

// Reads the stacking from the order of the siblings: with equal z, Qt Quick paints a later child
// over an earlier one. So sign-in covers the device page, which covers the payment overlay, which
// covers the shell.
TEST_F(ControlGateViewTest, TheLayersLieShellOverlayDevicePageSignInFromBottomToTop) {
    openSignIn();
    const QQuickItem *gatePage = view->find(QStringLiteral("control-gate-shell-layer"))->parentItem();
    QStringList order;
    for (const QQuickItem *child : gatePage->childItems()) {
        // Children without an object name are left out, so unnamed helpers may be added to the
        // page without breaking the expected list. The named layers are listed even though no
        // payment or device page has been shown here.
        if (!child->objectName().isEmpty()) {
            order.append(child->objectName());
        }
    }
    EXPECT_EQ(order, (QStringList{"control-gate-shell-layer", "payment-success-overlay", "control-gate-recovery-layer",
                                  "control-login-page"}));
}

// Drives a sign-in into the device limit: the login succeeds, registering the device is refused
// with 409, and the gate swaps the form for the list of devices. The checks then look for the
// access token in names that tools can read, and for Escape ending the session.
TEST_F(ControlGateViewTest, QuotaModeShowsTheDevicePageWhoseIdentitiesHoldNoTokenAndEscapeSignsOut) {
    // The fixture's default page is a bare QObject with nothing to show. The factory is read when
    // the gate asks for a page, so it has to be set before the sign-in reaches the limit.
    makeRecoveryPage = GateScreen::devicePages(screens);
    openSignIn();
    // The token holds a word that occurs nowhere else in the replies or the typed text, so a
    // search for "secret" finds any identity built from it.
    transport->add(replies::login("secret-access-token"));
    transport->add(refused(409, "device_limit_reached"));
    transport->add(replies::ok(R"({"devices":[{"id":"d-old","name":"Old PC","platform":"windows"},)"
                               R"({"id":"d-phone","name":"Phone","platform":"android"}]})"));
    view->typeInto("control-username-field", QStringLiteral("demo"));
    view->typeInto("control-password-field", QStringLiteral("pw"));
    view->pressKey(Qt::Key_Return);
    settle();
    ASSERT_TRUE(gate->quotaMode());
    EXPECT_FALSE(view->shown("control-login-page"));
    // Settling alone is not enough for the cards, which may need further turns or frames to
    // appear, so this polls until the first one is shown.
    ASSERT_TRUE(view->waitFor([this] { return view->shown("device-card-d-old"); }));
    EXPECT_TRUE(view->shown("device-management-page"));
    EXPECT_TRUE(view->shown("device-continue-login"));

    // Gathers the objects under the view's root, then the device page and its children by
    // themselves, since that page is made under a parent supplied by the gate. An object met twice
    // does no harm, as it is only read.
    QList<QObject *> objects = view->view().rootObject()->findChildren<QObject *>();
    objects.append(gate->recoveryPage());
    objects.append(gate->recoveryPage()->findChildren<QObject *>());
    for (QObject *object : objects) {
        EXPECT_FALSE(object->objectName().contains(QLatin1String("secret"))) << object->objectName().toStdString();
        if (auto *item = qobject_cast<QQuickItem *>(object)) {
            if (QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(item)) {
                // The accessible name is what a screen reader speaks and what automation tools
                // read, so it counts as an identity beside the object name.
                EXPECT_FALSE(accessible->text(QAccessible::Name).contains(QLatin1String("secret")));
            }
        }
    }

    // Answers the logout that Escape triggers. In quota mode there is already a session on the
    // server, so going back has to end it and not merely hide the page.
    transport->add(replies::ok("{}"));
    view->pressKey(Qt::Key_Escape);
    settle();
    EXPECT_FALSE(gate->quotaMode());
    EXPECT_TRUE(view->shown("control-login-page"));
    // The page has to be gone, not hidden: a null result means that no item of that name is left
    // to find.
    EXPECT_EQ(view->find("device-management-page"), nullptr);
    EXPECT_EQ(requests().last(), QStringLiteral("POST /api/v1/logout"));
}

// Neither is part of the first frame: each is made when first shown, then kept.
TEST_F(ControlGateViewTest, TheSignInScreenAndThePaymentOverlayAreMadeWhenFirstShown) {
    startGateAndSettle();
    view = std::make_unique<GateScreen>(screens, *gate);
    // findAll coming back empty shows that the items do not exist yet. A check with shown() could
    // not tell this from items that were made but hidden.
    EXPECT_TRUE(view->findAll("control-login-title").empty());
    EXPECT_TRUE(view->findAll("payment-success-icon").empty());

    showAuth(false, std::nullopt);
    settle();
    EXPECT_TRUE(view->shown("control-login-title"));
    view->click("control-back-button");
    EXPECT_FALSE(view->shown("control-login-page"));
    showAuth(false, std::nullopt);
    settle();
    EXPECT_TRUE(view->shown("control-login-title"));
    // Exactly one title after the second opening means the first screen was shown again. Two would
    // mean that a new one is made on each prompt.
    EXPECT_EQ(view->findAll("control-login-title").size(), 1u);
    EXPECT_TRUE(view->findAll("payment-success-icon").empty());
}

// The overlay depends on a payment number stored before the sign-in. N1 is saved as pending, the
// order list then reports N1 as paid, and the gate answers with the overlay on top of the shell.
TEST_F(ControlGateViewTest, ThePaymentOverlayCoversTheShellUntilItsButton) {
    openSignIn();
    transport->add(replies::login("A1"));
    transport->add(registered("D1"));
    await(credentials.savePendingPaymentNumber(QStringLiteral("N1")));
    transport->add(orders({replies::order("N1", "paid")}));
    transport->add(me());
    view->typeInto("control-username-field", QStringLiteral("demo"));
    view->typeInto("control-password-field", QStringLiteral("pw"));
    view->pressKey(Qt::Key_Return);
    settle();
    ASSERT_TRUE(view->shown("payment-success-overlay"));
    EXPECT_EQ(view->textOf("payment-success-title"), QStringLiteral("Payment successful"));
    EXPECT_EQ(view->textOf("payment-success-days"), QStringLiteral("30 days added"));
    // The reply's limit is 2026-03-07T14:05Z. The last digit of the day is left out because a
    // local date depends on the time zone: at UTC+2 it is still the 7th, at UTC+10 it is already
    // 00:05 on the 8th.
    EXPECT_TRUE(view->textOf("payment-success-until").startsWith(QStringLiteral("After: 2026-03-0")));
    // Every text of it reads, the button's label on its light fill too.
    const QStringList low = lowContrastTexts(view->find("payment-success-overlay"), view->grab());
    EXPECT_TRUE(low.isEmpty()) << low.join(QLatin1Char('\n')).toStdString();
    view->click("payment-back-account-button");
    EXPECT_FALSE(view->shown("payment-success-overlay"));
}

// Checks a table of eleven controls against each combination of three modes and three flags: 3 x 2
// x 2 x 2 = 24 states. A new control on the form needs a row here with the modes that show it and
// the rule that enables it.
TEST_F(ControlGateViewTest, EveryControlIsShownInItsModesAndEnabledByTheBusyFlagsAndTheCooldown) {
    using Mode = control::ControlLoginForm::Mode;
    // Busy means submitting or sending a code. Fields under notSubmitting stay editable while a
    // code is being sent, so the user can go on typing; those under notBusy are locked by either.
    enum class Rule { always, notSubmitting, notBusy, notBusyAndNotCooling };
    struct Control {
        const char *key;
        std::vector<Mode> shownIn;
        Rule rule;
    };
    const std::vector<Mode> all{Mode::signIn, Mode::registration, Mode::reset};
    const std::vector<Mode> codeModes{Mode::registration, Mode::reset};
    const std::vector<Control> controls{
        {"control-back-button", all, Rule::always},
        {"control-username-field", all, Rule::notBusy},
        {"control-password-field", {Mode::signIn, Mode::registration}, Rule::notSubmitting},
        {"control-forgot-password-button", {Mode::signIn}, Rule::notBusy},
        {"control-email-field", codeModes, Rule::notBusy},
        {"control-email-code-field", codeModes, Rule::notSubmitting},
        {"control-send-email-code-button", codeModes, Rule::notBusyAndNotCooling},
        {"control-new-password-field", {Mode::reset}, Rule::notSubmitting},
        {"control-confirm-password-field", {Mode::reset}, Rule::notSubmitting},
        {"control-submit-button", all, Rule::notBusy},
        {"control-toggle-mode-button", all, Rule::notBusy},
    };
    openSignIn();
    control::ControlLoginForm &form = *gate->loginForm();
    for (const Mode mode : all) {
        for (const bool submitting : {false, true}) {
            for (const bool sending : {false, true}) {
                for (const bool cooling : {false, true}) {
                    SCOPED_TRACE(::testing::Message() << "mode " << static_cast<int>(mode) << ", submitting " << submitting
                                                    << ", sending " << sending << ", cooling " << cooling);
                    // The state is set on the form directly, with no request behind it, so that
                    // combinations a user would hardly reach, such as submitting while a code is
                    // sent, are covered too.
                    form.setMode(mode);
                    form.setSubmitting(submitting);
                    form.setSendingCode(sending);
                    form.setResendSeconds(cooling ? 30 : 0);
                    // Visibility and enabled state are read from the items, so the window gets a
                    // frame to take up the four changes first.
                    ASSERT_TRUE(view->waitForFrame());
                    for (const Control &control : controls) {
                        const QString key = QString::fromLatin1(control.key);
                        const bool shownHere = std::find(control.shownIn.begin(), control.shownIn.end(), mode) !=
                                               control.shownIn.end();
                        EXPECT_EQ(view->shown(key), shownHere) << control.key;
                        // Works out the expected state from the rule. With only the cooldown on,
                        // in registration, the send-code button (notBusyAndNotCooling) is expected
                        // disabled while the e-mail field (notBusy) stays enabled.
                        bool enabled = true;
                        switch (control.rule) {
                        case Rule::always: break;
                        case Rule::notSubmitting: enabled = !submitting; break;
                        case Rule::notBusy: enabled = !submitting && !sending; break;
                        case Rule::notBusyAndNotCooling: enabled = !submitting && !sending && !cooling; break;
                        }
                        // A control hidden in this mode is checked for being hidden only; its
                        // enabled state is not part of the contract.
                        if (shownHere) {
                            EXPECT_EQ(view->find(key)->isEnabled(), enabled) << control.key;
                        }
                    }
                }
            }
        }
    }
    // The last round leaves both flags on. They are cleared so that the form is idle again when
    // the gate is taken down.
    form.setSubmitting(false);
    form.setSendingCode(false);
}

// Follows registration from the trial offer to a sent code, then shows that typing in the address
// drops that code and its status, while a change made through the form model keeps both.
TEST_F(ControlGateViewTest, TheRegistrationFormIsTypedIntoByKeyAndAnAddressEditIsACodeTargetChange) {
    openSignIn();
    // Answers the question about the trial that opening registration triggers. The limit is
    // counted in decimal units: 5000000000 bytes are shown as 5 GB, where binary units would give
    // about 4.66.
    transport->add(ok(R"({"available":true,"hours":72,"limitBytes":5000000000})"));
    view->click("control-toggle-mode-button");
    settle();
    EXPECT_EQ(view->textOf("control-login-title"), QStringLiteral("Create a Tarvo account"));
    EXPECT_EQ(view->textOf("control-submit-button"), QStringLiteral("Register and sign in"));
    EXPECT_EQ(view->textOf("control-toggle-mode-button"), QStringLiteral("Back to sign in"));
    ASSERT_TRUE(view->waitFor([this] { return view->shown("trial-offer-banner"); }));
    EXPECT_EQ(view->textOf("trial-offer-text"), QStringLiteral("72-hour free trial · 5 GB total"));
    EXPECT_EQ(view->textOf("trial-offer-detail"),
              QStringLiteral("Starts when you register with a verified email. Ends when the trial expires or you use "
                             "all the data."));
    EXPECT_FALSE(view->shown("control-login-subtitle"));

    view->typeInto("control-username-field", QStringLiteral("newbie"));
    view->pressKey(Qt::Key_Return);
    view->type(QStringLiteral("long password"));
    view->pressKey(Qt::Key_Return); // on to the e-mail in registration
    EXPECT_TRUE(view->find("control-email-field")->hasActiveFocus());
    EXPECT_EQ(gate->loginForm()->password(), QStringLiteral("long password"));
    view->type(QStringLiteral("new@example.test"));
    EXPECT_EQ(gate->loginForm()->email(), QStringLiteral("new@example.test"));

    // The reply is empty, so it names no delivery status. The code still counts as sent: the
    // cooldown starts at 60 seconds and the status line falls back to its "unavailable" text.
    transport->add(ok("{}"));
    view->click("control-send-email-code-button");
    settle();
    EXPECT_EQ(view->textOf("control-send-email-code-button"), QStringLiteral("Resend in 60s"));
    EXPECT_FALSE(view->find("control-send-email-code-button")->isEnabled());
    EXPECT_TRUE(view->shown("control-code-status"));
    EXPECT_EQ(view->textOf("control-code-status"),
              QStringLiteral("Delivery status is unavailable. Check your email or retry later."));

    // Input hints filter nothing; the code field takes at most six characters.
    view->typeInto("control-email-code-field", QStringLiteral("12ab5678"));
    EXPECT_EQ(gate->loginForm()->code(), QStringLiteral("12ab56"));
    EXPECT_EQ(view->find("control-email-code-field")->property("maximumLength").toInt(), 6);

    // The gate's own change of the address is no edit; typing into it is.
    gate->loginForm()->setEmail(QStringLiteral("set@example.test"));
    ASSERT_TRUE(view->waitForFrame());
    EXPECT_TRUE(view->shown("control-code-status"));
    EXPECT_EQ(gate->loginForm()->code(), QStringLiteral("12ab56"));
    // The code went to the earlier address, so its status and the digits typed for it no longer
    // apply. The cooldown is kept, or editing the address would be a way round the wait.
    view->typeInto("control-email-field", QStringLiteral("x"));
    EXPECT_FALSE(view->shown("control-code-status"));
    EXPECT_EQ(view->find("control-email-code-field")->property("text").toString(), QString());
    EXPECT_EQ(view->textOf("control-send-email-code-button"), QStringLiteral("Resend in 60s")) << "the cooldown goes on";
}

// Reset mode has no sign-in password field, so Enter goes from the username to the e-mail, and
// later from the new password to its confirmation. The last Enter submits.
TEST_F(ControlGateViewTest, TheResetFormShowsItsFieldsAndEnterInTheConfirmationSubmits) {
    openSignIn();
    view->click("control-forgot-password-button");
    EXPECT_EQ(view->textOf("control-login-title"), QStringLiteral("Reset password"));
    EXPECT_EQ(view->textOf("control-login-subtitle"), QStringLiteral("Get a code at the email linked to your account."));
    EXPECT_EQ(view->textOf("control-reset-help"),
              QStringLiteral("No verified email on your account? Contact an administrator."));
    EXPECT_EQ(view->textOf("control-submit-button"), QStringLiteral("Reset password"));
    EXPECT_FALSE(view->shown("trial-offer-banner"));

    view->typeInto("control-username-field", QStringLiteral("demo"));
    view->pressKey(Qt::Key_Return); // on to the e-mail in reset mode
    EXPECT_TRUE(view->find("control-email-field")->hasActiveFocus());
    view->type(QStringLiteral("demo@example.test"));
    view->typeInto("control-email-code-field", QStringLiteral("123456"));
    view->typeInto("control-new-password-field", QStringLiteral("new pass"));
    EXPECT_EQ(view->find("control-new-password-field")->property("displayText").toString(), QStringLiteral("••••••••"));
    view->pressKey(Qt::Key_Return);
    EXPECT_TRUE(view->find("control-confirm-password-field")->hasActiveFocus());
    // The trailing space is the only difference from "new pass". It has to count, which shows that
    // the two passwords are compared as typed, without trimming.
    view->type(QStringLiteral("new pass "));
    view->pressKey(Qt::Key_Return);
    settle();
    EXPECT_EQ(view->textOf("control-form-message"), QStringLiteral("The new passwords do not match."));
    // The mismatch is found before anything is sent, and no earlier step of this test makes a
    // request either, so the log is still empty.
    EXPECT_TRUE(transport->log().requests.empty());

    view->click("control-back-button"); // back to sign-in, not away
    EXPECT_EQ(view->textOf("control-login-title"), QStringLiteral("Sign in to Tarvo"));
    EXPECT_TRUE(view->shown("control-login-page"));
    // Leaving reset mode empties the code field, so an old code does not turn up when the form is
    // opened again.
    EXPECT_EQ(view->find("control-email-code-field")->property("text").toString(), QString());
}

// A code's delivery failure does not read like its success: the status line takes the danger tone
// when the message bounced or failed, a warning tone while delayed or unknown, the success tone
// once the receiving server accepted it, and the muted tone of the form's hints while it waits.
TEST_F(ControlGateViewTest, TheCodeStatusTakesTheToneOfHowTheDeliveryWent) {
    struct Case {
        std::optional<QString> status;
        const char *tone;
    };
    // Each status is paired with the name of its tone. The first row has no status at all and
    // shares the muted tone with a message that was only submitted, since neither says how the
    // delivery ended.
    const Case cases[] = {
        {std::nullopt, "muted"},
        {QStringLiteral("email_delivery_submitted"), "muted"},
        {QStringLiteral("email_delivery_accepted_by_server"), "success"},
        {QStringLiteral("email_delivery_delayed"), "warning"},
        {QStringLiteral("email_delivery_unknown"), "warning"},
        {QStringLiteral("email_delivery_bounced"), "danger"},
        {QStringLiteral("email_delivery_failed"), "danger"},
    };
    openSignIn();
    control::ControlLoginForm &form = *gate->loginForm();
    form.setMode(control::ControlLoginForm::Mode::registration);
    // Marks a code as sent without asking the server, so the status line has something to report
    // in each row.
    form.setCodeSent(true);
    std::map<QString, QColor> colours;
    for (const Case &c : cases) {
        form.setDeliveryStatus(c.status);
        ASSERT_TRUE(view->waitForFrame());
        const QString tone = QString::fromLatin1(c.tone);
        EXPECT_EQ(form.codeStatusTone(), tone) << c.status.value_or(QStringLiteral("sent")).toStdString();
        const QColor colour = view->find("control-code-status")->property("color").value<QColor>();
        // emplace keeps the first colour stored for a tone and returns that entry. For
        // "email_delivery_unknown" it gives back the colour stored by "email_delivery_delayed", so
        // the comparison fails if two statuses of one tone are painted differently.
        const auto [known, added] = colours.emplace(tone, colour);
        EXPECT_EQ(known->second, colour) << c.tone << ": one colour per tone";
    }
    ASSERT_EQ(colours.size(), 4U);
    // Compares the colours by their packed value, because QColor has no ordering and cannot be the
    // key of a set. Fewer than four entries would mean that two tones look the same.
    std::set<QRgb> distinct;
    for (const auto &[tone, colour] : colours) {
        distinct.insert(colour.rgb());
    }
    EXPECT_EQ(distinct.size(), 4U) << "each tone has its own colour";
    // Being distinct is not enough, since danger and success could be swapped. Danger must lean to
    // red and success to green.
    EXPECT_GT(colours[QStringLiteral("danger")].red(), colours[QStringLiteral("danger")].green());
    EXPECT_GT(colours[QStringLiteral("success")].green(), colours[QStringLiteral("success")].red());
    // The help line used for the comparison belongs to the reset form, so the mode is switched and
    // a frame awaited before its colour is read.
    form.setMode(control::ControlLoginForm::Mode::reset);
    ASSERT_TRUE(view->waitForFrame());
    EXPECT_EQ(colours[QStringLiteral("muted")], view->find("control-reset-help")->property("color").value<QColor>())
        << "the muted tone is the form's hint colour";
}

// Every text of the sign-in screen reads against what it is drawn on, the fields' hints too, in
// each of its modes.
TEST_F(ControlGateViewTest, TheSignInScreensTextsReadInEachMode) {
    using Mode = control::ControlLoginForm::Mode;
    openSignIn();
    for (const Mode mode : {Mode::signIn, Mode::registration, Mode::reset}) {
        gate->loginForm()->setMode(mode);
        ASSERT_TRUE(view->waitForFrame());
        // Contrast is judged on a grabbed picture of the window, so the frame for the new mode has
        // to be drawn before the grab. The result lists the texts that fail, and an empty list
        // passes.
        const QStringList low = lowContrastTexts(view->find("control-login-page"), view->grab());
        EXPECT_TRUE(low.isEmpty()) << static_cast<int>(mode) << ": " << low.join(QLatin1Char('\n')).toStdString();
    }
}

// The form's scroll bar is painted only while the form is taller than the window: on for the
// registration form on a short window, and gone on the first frame once the sign-in form on the
// default window fits again.
TEST_F(ControlGateViewTest, TheSignInScrollBarShowsOnlyWhileTheFormDoesNotFit) {
    using Mode = control::ControlLoginForm::Mode;
    openSignIn();
    // Tells whether the bar can really be seen. The item may exist and count as visible while its
    // handle is fully transparent, so the handle's opacity is checked too. A missing bar or handle
    // gives false.
    const auto barShown = [&] {
        QQuickItem *bar = view->find(QStringLiteral("control-login-scroll-bar"));
        const auto *handle = bar ? bar->property("contentItem").value<QQuickItem *>() : nullptr;
        return bar && bar->isVisible() && handle && handle->opacity() > 0;
    };
    EXPECT_FALSE(barShown()) << "the sign-in form fits 470 x 780";
    gate->loginForm()->setMode(Mode::registration);
    view->resize({360, 580});
    // Waits for the bar because it may take more than one frame to appear after the resize. The
    // check at the end allows a single frame only, so a slow fade-out would fail there.
    EXPECT_TRUE(view->waitFor(barShown)) << "the registration form scrolls on 360 x 580";
    gate->loginForm()->setMode(Mode::signIn);
    view->resize({470, 780});
    ASSERT_TRUE(view->waitForFrame());
    EXPECT_FALSE(barShown()) << "the sign-in form fits again";
}

} // namespace
} // namespace tarvo::testing
