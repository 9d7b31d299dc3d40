// The sign-in gate's screen in a real window: the sign-in form typed into by key, its message and
// busy state, the order of the layers, back requests, and no token in any identity of the view.

#include "gate_fixture.hpp"
#include "gate_screen.hpp"

#include "async/future.hpp"
#include "ui/app_text.hpp"

#include <QAccessible>
#include <QQmlComponent>

#include <gtest/gtest.h>

namespace tarvo::testing {
namespace {

using replies::me;
using replies::orders;
using replies::refused;
using replies::registered;

class ControlGateViewTest : public ControlGateFixture {
protected:
    void openSignIn() {
        startGateAndSettle();
        view = std::make_unique<GateScreen>(screens, *gate);
        showAuth(false, std::nullopt);
        settle();
        ASSERT_TRUE(view->shown("control-login-page"));
    }

    ScreenServices screens;
    std::unique_ptr<GateScreen> view;
};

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
    EXPECT_EQ(gate->loginForm()->username(), QStringLiteral(" demo"));
    EXPECT_EQ(gate->loginForm()->password(), QStringLiteral("pass word"));
    EXPECT_EQ(view->find("control-password-field")->property("echoMode").toInt(), 2); // TextInput.Password
    EXPECT_EQ(view->find("control-password-field")->property("displayText").toString(), QStringLiteral("•••••••••"));

    async::Promise<void> loginAnswers;
    transport->add(replies::login("A1").heldUntil(loginAnswers.future()));
    transport->add(registered("D1"));
    transport->add(orders({}));
    view->pressKey(Qt::Key_Return);
    settle();
    // While the sign-in runs, the button gives way to its spinner and nothing can be edited.
    EXPECT_FALSE(view->find("control-submit-button")->isEnabled());
    EXPECT_EQ(view->textOf("control-submit-button"), QString());
    EXPECT_TRUE(view->shown("control-submit-spinner"));
    EXPECT_FALSE(view->find("control-username-field")->isEnabled());
    EXPECT_FALSE(view->find("control-password-field")->isEnabled());
    EXPECT_EQ(transport->log().requests.front().body, QByteArray(R"({"username":"demo","password":"pass word"})"));

    loginAnswers.complete();
    settle();
    EXPECT_FALSE(view->shown("control-login-page"));
    EXPECT_TRUE(session().has_value());
    EXPECT_EQ(view->textOf("control-password-field"), QString()) << "the password field is emptied";
}

TEST_F(ControlGateViewTest, EmptyFieldsAndRefusalsShowTheirMessageInTheErrorTone) {
    openSignIn();
    view->click("control-submit-button");
    EXPECT_TRUE(view->shown("control-form-message-panel"));
    EXPECT_EQ(view->textOf("control-form-message"), QStringLiteral("Enter your username and password."));
    EXPECT_EQ(view->find("control-form-message")->property("textFormat").toInt(), 0); // Text.PlainText
    EXPECT_TRUE(transport->log().requests.empty());

    transport->add(refused(401, "invalid_credentials"));
    view->typeInto("control-username-field", QStringLiteral("demo"));
    view->typeInto("control-password-field", QStringLiteral("wrong"));
    view->pressKey(Qt::Key_Return);
    settle();
    EXPECT_EQ(view->textOf("control-form-message"), QStringLiteral("The username or password is incorrect."));
    EXPECT_TRUE(view->find("control-submit-button")->isEnabled());

    language.setLanguage(ui::AppLanguage::russian);
    EXPECT_EQ(view->textOf("control-form-message"), ui::AppText::value(ui::AppLanguage::russian, u"control_invalid_credentials"));
    EXPECT_EQ(view->textOf("control-login-title"), ui::AppText::value(ui::AppLanguage::russian, u"login_title"));
}

TEST_F(ControlGateViewTest, EscapeAndTheBackControlHideSignInBeforeTheShellSeesThem) {
    openSignIn();
    // The shell's frame takes Escape as its own back action while it is shown.
    QQmlComponent component(&view->engine());
    component.setData("import QtQuick\nItem { id: frame; property int backs: 0\n"
                      "Shortcut { sequence: \"Escape\"; enabled: frame.visible; onActivated: frame.backs++ } }",
                      QUrl());
    auto *shellView = qobject_cast<QQuickItem *>(component.create());
    ASSERT_NE(shellView, nullptr) << component.errorString().toStdString();
    shellView->setParentItem(view->find("control-gate-shell-layer"));

    view->pressKey(Qt::Key_Escape);
    EXPECT_FALSE(view->shown("control-login-page"));
    EXPECT_FALSE(gate->takesBack());
    EXPECT_EQ(shellView->property("backs").toInt(), 0);
    view->pressKey(Qt::Key_Escape); // no longer the gate's: the shell's
    EXPECT_FALSE(gate->signInVisible());
    EXPECT_EQ(shellView->property("backs").toInt(), 1);
    delete shellView;

    showAuth(false, std::nullopt);
    view->click("control-back-button");
    EXPECT_FALSE(view->shown("control-login-page"));
}

TEST_F(ControlGateViewTest, TheLayersLieShellOverlayDevicePageSignInFromBottomToTop) {
    openSignIn();
    const QQuickItem *gatePage = view->find(QStringLiteral("control-gate-shell-layer"))->parentItem();
    QStringList order;
    for (const QQuickItem *child : gatePage->childItems()) {
        if (!child->objectName().isEmpty()) {
            order.append(child->objectName());
        }
    }
    EXPECT_EQ(order, (QStringList{"control-gate-shell-layer", "payment-success-overlay", "control-gate-recovery-layer",
                                  "control-login-page"}));
}

TEST_F(ControlGateViewTest, QuotaModeShowsTheDevicePageWhoseIdentitiesHoldNoTokenAndEscapeSignsOut) {
    makeRecoveryPage = GateScreen::devicePages(screens);
    openSignIn();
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
    ASSERT_TRUE(view->waitFor([this] { return view->shown("device-card-d-old"); }));
    EXPECT_TRUE(view->shown("device-management-page"));
    EXPECT_TRUE(view->shown("device-continue-login"));

    QList<QObject *> objects = view->view().rootObject()->findChildren<QObject *>();
    objects.append(gate->recoveryPage());
    objects.append(gate->recoveryPage()->findChildren<QObject *>());
    for (QObject *object : objects) {
        EXPECT_FALSE(object->objectName().contains(QLatin1String("secret"))) << object->objectName().toStdString();
        if (auto *item = qobject_cast<QQuickItem *>(object)) {
            if (QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(item)) {
                EXPECT_FALSE(accessible->text(QAccessible::Name).contains(QLatin1String("secret")));
            }
        }
    }

    transport->add(replies::ok("{}"));
    view->pressKey(Qt::Key_Escape);
    settle();
    EXPECT_FALSE(gate->quotaMode());
    EXPECT_TRUE(view->shown("control-login-page"));
    EXPECT_EQ(view->find("device-management-page"), nullptr);
    EXPECT_EQ(requests().last(), QStringLiteral("POST /api/v1/logout"));
}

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
    EXPECT_TRUE(view->textOf("payment-success-until").startsWith(QStringLiteral("After：2026-03-0")));
    view->click("payment-back-account-button");
    EXPECT_FALSE(view->shown("payment-success-overlay"));
}

} // namespace
} // namespace tarvo::testing
