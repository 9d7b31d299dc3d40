// Screenshots of the sign-in gate's layers in each language at 470 x 780 and 360 x 580, saved as
// "control-gate-<ru|zh|en>-<state>[-360x580].png" in the build's "screenshots" folder for people to
// look at; each frame is also checked for text that is cut off, overflows its box, overlaps another,
// lacks a glyph, is drawn as rich text or stands out too little from what is behind it, and for a
// submit button that cannot be reached.

#include "gate_fixture.hpp"
#include "gate_screen.hpp"
#include "text_contrast_checks.hpp"
#include "text_layout_checks.hpp"

#include "base/async/future.hpp"

#include <QDir>
#include <QSize>
#include <QQuickItem>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace tarvo::testing {
namespace {

using replies::me;
using replies::orders;
using replies::refused;
using replies::registered;

// Each test runs the same cycle per language: showIn builds a gate and a window on it, replies are
// queued on the transport before the input that causes the requests, and save takes the picture
// and runs the checks. The cycle ends with the view dropped and startOver, so the next language
// begins from a new gate.
class ControlGateScreenshotsTest : public ControlGateFixture {
protected:
    // Leaves the auth form on show in the given language. The order matters: the language and the
    // recovery page factory are set before the gate starts, and the view comes after it because it
    // is built on *gate. The language is set twice because the fixture and the screens hold
    // separate objects; the fixture's one also names the pictures.
    void showIn(ui::AppLanguage shown) {
        language.setLanguage(shown);
        screens.language.setLanguage(shown);
        makeRecoveryPage = GateScreen::devicePages(screens);
        startGateAndSettle();
        view = std::make_unique<GateScreen>(screens, *gate);
        showAuth(false, std::nullopt);
        settle();
    }
    // Signs in through the keyboard, as a user would. The form is emptied first because typing
    // adds to what an earlier attempt left: a second call could otherwise send "demodemo". The
    // server's replies must already be queued when this is called.
    void signIn() {
        gate->loginForm()->setUsername(QString());
        gate->loginForm()->setPassword(QString());
        view->typeInto(QStringLiteral("control-username-field"), QStringLiteral("demo"));
        view->typeInto(QStringLiteral("control-password-field"), QStringLiteral("secret"));
        view->pressKey(Qt::Key_Return);
        settle();
    }

    // No text shown is cut off, drawn as rich text or stands out too little from what is behind it.
    void expectTextsFit(const QString &shot) {
        std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
            // A hidden or fully transparent item takes its whole subtree with it, so texts of
            // layers that are not on show are not judged.
            if (!item->isVisible() || item->opacity() <= 0.0) {
                return;
            }
            // The check goes by class name, since QQuickText is a private Qt class, and it also
            // covers types derived from it.
            if (item->inherits("QQuickText")) {
                const QString text = item->property("text").toString();
                const int format = item->property("textFormat").toInt();
                // Automatic format passes only while the text has nothing that looks like markup:
                // "Sign in" is accepted, "<b>Sign in</b>" is not. EXPECT rather than ASSERT lets
                // one run report every faulty text of a shot.
                EXPECT_TRUE(format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(text)))
                    << shot.toStdString() << ": rich text: " << text.toStdString();
                EXPECT_FALSE(item->property("truncated").toBool())
                    << shot.toStdString() << ": cut off: " << text.toStdString();
            }
            for (QQuickItem *child : item->childItems()) {
                walk(child);
            }
        };
        walk(view->view().contentItem());
        // Fields' hints and buttons' labels are automatic text without markup, which the walk above
        // accepts; the layout check's other faults all count.
        for (const QString &fault : checkTextLayout(view->view().contentItem()).faults) {
            if (!fault.startsWith(QLatin1String("not plain text: "))) {
                ADD_FAILURE() << shot.toStdString() << ": " << fault.toStdString();
            }
        }
        for (const QString &low : lowContrastTexts(view->layers(), view->grab())) {
            ADD_FAILURE() << shot.toStdString() << ": low contrast: " << low.toStdString();
        }
    }
    // The sign-in screen's submit button can be reached: on the default window without scrolling,
    // on the narrowest one once the form is scrolled to its end.
    void expectSubmitReachable(const QString &shot, QSize size) {
        if (!view->shown(QStringLiteral("control-submit-button"))) {
            return;
        }
        const QRectF window(QPointF(0, 0), size);
        // Climbs from the button to the nearest Flickable around it, which is the one whose scroll
        // position decides whether the button is in the window.
        QQuickItem *scroller = view->find(QStringLiteral("control-submit-button"));
        while (scroller != nullptr && !scroller->inherits("QQuickFlickable")) {
            scroller = scroller->parentItem();
        }
        ASSERT_NE(scroller, nullptr) << shot.toStdString() << ": the form does not scroll";
        if (size != kDefaultSize) {
            // The largest scroll offset is the content's height less the visible height: content
            // of 700 in a viewport of 580 ends at 120. The button's place is read only after a
            // frame has been drawn with the new offset.
            scroller->setProperty("contentY", scroller->property("contentHeight").toDouble() - scroller->height());
            view->waitForFrame();
        }
        EXPECT_TRUE(window.contains(view->rectOf(QStringLiteral("control-submit-button"))))
            << shot.toStdString() << ": the submit button lies outside the window";
        // Back to the top, so that the next picture does not start from a scrolled form.
        scroller->setProperty("contentY", 0.0);
        view->waitForFrame();
    }
    // The state at the window's default size and at the narrowest size checked ("-360x580").
    void save(const char *state) {
        // The caller's state is kept and only the window changes, so both pictures show the same
        // moment. An ASSERT that fails in here ends this call, not the test that made it.
        for (const QSize size : {kDefaultSize, kNarrowSize}) {
            view->resize(size);
            // For example, Russian with state "sign-in-error" gives
            // "control-gate-ru-sign-in-error", and the same with "-360x580" at the narrow size.
            const QString shot = QStringLiteral("control-gate-%1-%2%3")
                                     .arg(language.code(), QLatin1String(state),
                                          size == kDefaultSize ? QString() : QStringLiteral("-360x580"));
            view->waitForFrame();
            expectTextsFit(shot);
            const QDir folder(QStringLiteral(TARVO_SCREENSHOT_DIR));
            ASSERT_TRUE(QDir().mkpath(folder.path()));
            EXPECT_TRUE(view->grab().save(folder.filePath(shot + QStringLiteral(".png")))) << shot.toStdString();
            // Comes last because it scrolls the form, which would otherwise show in the picture.
            expectSubmitReachable(shot, size);
        }
        // Later clicks and typing in the test run in the default window again.
        view->resize(kDefaultSize);
        view->waitForFrame();
    }

    static constexpr QSize kDefaultSize{470, 780};
    static constexpr QSize kNarrowSize{360, 580};
    // Declared before the view, which is built on it, so that it is destroyed after the view.
    ScreenServices screens;
    std::unique_ptr<GateScreen> view;
};

const ui::AppLanguage kLanguages[] = {ui::AppLanguage::russian, ui::AppLanguage::chinese, ui::AppLanguage::english};

// Goes through three states of one form: untouched, refused with 401, and waiting for an answer.
TEST_F(ControlGateScreenshotsTest, SignInEmptyWithAnErrorAndWhileSubmitting) {
    for (const ui::AppLanguage shown : kLanguages) {
        showIn(shown);
        save("sign-in");
        transport->add(refused(401, "invalid_credentials"));
        signIn();
        save("sign-in-error");
        // The login reply is held until this promise completes, which keeps the form in its
        // submitting state for as long as the pictures take.
        async::Promise<void> answer;
        transport->add(replies::login("A1").heldUntil(answer.future()));
        signIn();
        for (int frame = 0; frame < 20; ++frame) {
            view->waitForFrame(); // the spinner's arc has grown
        }
        save("sign-in-submitting");
        // Once the held login succeeds the gate goes on to its next request. This refusal has to
        // be queued before the promise completes, so that the request finds an answer.
        transport->add(refused(401, "invalid_credentials"));
        answer.complete();
        settle();
        // The view refers to the gate, so it goes before the fixture starts over.
        view.reset();
        startOver();
    }
}

TEST_F(ControlGateScreenshotsTest, ThePaymentOverlayAndTheDevicePageOverTheShell) {
    for (const ui::AppLanguage shown : kLanguages) {
        showIn(shown);
        // The saved number matches the order "N1" that the server reports as paid below; together
        // they bring up the payment overlay after sign-in.
        await(credentials.savePendingPaymentNumber(QStringLiteral("N1")));
        transport->add(replies::login("A1"));
        transport->add(registered("D1"));
        transport->add(orders({replies::order("N1", "paid")}));
        transport->add(me());
        signIn();
        ASSERT_TRUE(view->shown(QStringLiteral("payment-success-overlay")));
        save("payment-success");

        // Answers the logout, which returns the gate to the form for the second sign-in.
        transport->add(replies::ok("{}"));
        await(session()->logout());
        transport->add(replies::login("A2"));
        // The login itself succeeds, but registering the device is refused because the account's
        // limit is reached, so the gate asks for the device list that follows.
        transport->add(refused(409, "device_limit_reached"));
        transport->add(replies::ok(R"({"devices":[)"
                                   R"({"id":"d-laptop","name":"Office laptop","platform":"windows","lastSeenAt":"2026-01-01T08:00:00Z"},)"
                                   R"({"id":"d-phone","name":"Pixel 8","platform":"android","lastSeenAt":"2026-01-01T09:30:00Z"}]})"));
        signIn();
        // Waits for the card of the last device in the reply, so the picture is not taken before
        // the list is filled.
        ASSERT_TRUE(view->waitFor([this] { return view->shown(QStringLiteral("device-card-d-phone")); }));
        save("device-quota");
        view.reset();
        startOver();
    }
}

TEST_F(ControlGateScreenshotsTest, RegistrationWithTheOfferTheCooldownAndEachDeliveryStatus) {
    for (const ui::AppLanguage shown : kLanguages) {
        showIn(shown);
        // Queued before the click, because switching to registration is what asks for the offer.
        transport->add(replies::ok(R"({"available":true,"hours":72,"limitBytes":5000000000})"));
        view->click(QStringLiteral("control-toggle-mode-button"));
        settle();
        ASSERT_TRUE(view->shown(QStringLiteral("trial-offer-banner")));
        save("register");

        view->typeInto(QStringLiteral("control-username-field"), QStringLiteral("newbie"));
        view->typeInto(QStringLiteral("control-password-field"), QStringLiteral("long password"));
        view->typeInto(QStringLiteral("control-email-field"), QStringLiteral("newbie@example.test"));
        // Two replies for one click: the first accepts the code request and gives a token, the
        // second answers the first delivery status poll.
        transport->add(replies::ok(R"({"statusToken":"T1"})"));
        transport->add(replies::ok(R"({"status":"submitted"})"));
        view->click(QStringLiteral("control-send-email-code-button"));
        settle();
        clock->advance(std::chrono::seconds(2)); // the next poll waits 5 s: none yet
        settle();
        view->typeInto(QStringLiteral("control-email-code-field"), QStringLiteral("123456"));
        save("register-code-submitted");
        // These states are set on the form directly, without polling. "bounced" sets the key
        // "email_delivery_bounced" and is saved as "register-code-bounced".
        for (const char *status : {"delayed", "accepted_by_server", "bounced", "failed", "unknown"}) {
            gate->loginForm()->setDeliveryStatus(QStringLiteral("email_delivery_") + QLatin1String(status));
            // The temporary byte array lives until the end of the full expression, so the pointer
            // stays valid throughout save.
            save(QStringLiteral("register-code-%1").arg(QLatin1String(status)).toLatin1().constData());
        }
        view.reset();
        // A reply left unused would otherwise answer a request of the next language.
        transport->clearReplies();
        startOver();
    }
}

TEST_F(ControlGateScreenshotsTest, ResetWithTheMismatchAndSignInAfterTheReset) {
    for (const ui::AppLanguage shown : kLanguages) {
        showIn(shown);
        view->click(QStringLiteral("control-forgot-password-button"));
        view->typeInto(QStringLiteral("control-username-field"), QStringLiteral("demo"));
        view->typeInto(QStringLiteral("control-email-field"), QStringLiteral("demo@example.test"));
        transport->add(replies::ok("{}"));
        view->click(QStringLiteral("control-send-email-code-button"));
        settle();
        view->typeInto(QStringLiteral("control-email-code-field"), QStringLiteral("123456"));
        view->typeInto(QStringLiteral("control-new-password-field"), QStringLiteral("new pass"));
        // Differs from the new password by the trailing space alone, so the mismatch appears only
        // if the two are compared untrimmed.
        view->typeInto(QStringLiteral("control-confirm-password-field"), QStringLiteral("new pass "));
        view->pressKey(Qt::Key_Return);
        settle();
        ASSERT_EQ(gate->loginForm()->messageKey(), QStringLiteral("reset_password_mismatch"));
        save("reset-mismatch");

        // The focus is still in the confirmation field, so this removes the trailing space and
        // makes the passwords equal; the reply for the reset is queued only now.
        view->pressKey(Qt::Key_Backspace);
        transport->add(replies::ok("{}"));
        view->pressKey(Qt::Key_Return);
        settle();
        ASSERT_EQ(gate->loginForm()->messageKey(), QStringLiteral("reset_completed"));
        save("sign-in-after-reset");
        view.reset();
        startOver();
    }
}

} // namespace
} // namespace tarvo::testing
