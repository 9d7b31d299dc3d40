// Screenshots of the sign-in gate's layers in each language, saved as
// "control-gate-<ru|zh|en>-<state>.png" in the build's "screenshots" folder for people to look at;
// each frame is also checked for text that is cut off or drawn as rich text.

#include "gate_fixture.hpp"
#include "gate_screen.hpp"

#include "async/future.hpp"

#include <QDir>
#include <QQuickItem>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace tarvo::testing {
namespace {

using replies::me;
using replies::orders;
using replies::refused;
using replies::registered;

class ControlGateScreenshotsTest : public ControlGateFixture {
protected:
    void showIn(ui::AppLanguage shown) {
        language.setLanguage(shown);
        screens.language.setLanguage(shown);
        makeRecoveryPage = GateScreen::devicePages(screens);
        startGateAndSettle();
        view = std::make_unique<GateScreen>(screens, *gate);
        showAuth(false, std::nullopt);
        settle();
    }
    void signIn() {
        gate->loginForm()->setUsername(QString());
        gate->loginForm()->setPassword(QString());
        view->typeInto(QStringLiteral("control-username-field"), QStringLiteral("demo"));
        view->typeInto(QStringLiteral("control-password-field"), QStringLiteral("secret"));
        view->pressKey(Qt::Key_Return);
        settle();
    }

    // No text shown is cut off or drawn as rich text.
    void expectTextsFit(const QString &shot) {
        std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
            if (!item->isVisible() || item->opacity() <= 0.0) {
                return;
            }
            if (item->inherits("QQuickText")) {
                const QString text = item->property("text").toString();
                const int format = item->property("textFormat").toInt();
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
    }
    void save(const char *state) {
        const QString shot = QStringLiteral("control-gate-%1-%2").arg(language.code(), QLatin1String(state));
        view->waitForFrame();
        expectTextsFit(shot);
        const QDir folder(QStringLiteral(TARVO_SCREENSHOT_DIR));
        ASSERT_TRUE(QDir().mkpath(folder.path()));
        EXPECT_TRUE(view->grab().save(folder.filePath(shot + QStringLiteral(".png")))) << shot.toStdString();
    }

    ScreenServices screens;
    std::unique_ptr<GateScreen> view;
};

const ui::AppLanguage kLanguages[] = {ui::AppLanguage::russian, ui::AppLanguage::chinese, ui::AppLanguage::english};

TEST_F(ControlGateScreenshotsTest, SignInEmptyWithAnErrorAndWhileSubmitting) {
    for (const ui::AppLanguage shown : kLanguages) {
        showIn(shown);
        save("sign-in");
        transport->add(refused(401, "invalid_credentials"));
        signIn();
        save("sign-in-error");
        async::Promise<void> answer;
        transport->add(replies::login("A1").heldUntil(answer.future()));
        signIn();
        for (int frame = 0; frame < 20; ++frame) {
            view->waitForFrame(); // the spinner's arc has grown
        }
        save("sign-in-submitting");
        transport->add(refused(401, "invalid_credentials"));
        answer.complete();
        settle();
        view.reset();
        startOver();
    }
}

TEST_F(ControlGateScreenshotsTest, ThePaymentOverlayAndTheDevicePageOverTheShell) {
    for (const ui::AppLanguage shown : kLanguages) {
        showIn(shown);
        await(credentials.savePendingPaymentNumber(QStringLiteral("N1")));
        transport->add(replies::login("A1"));
        transport->add(registered("D1"));
        transport->add(orders({replies::order("N1", "paid")}));
        transport->add(me());
        signIn();
        ASSERT_TRUE(view->shown(QStringLiteral("payment-success-overlay")));
        save("payment-success");

        transport->add(replies::ok("{}"));
        await(session()->logout());
        transport->add(replies::login("A2"));
        transport->add(refused(409, "device_limit_reached"));
        transport->add(replies::ok(R"({"devices":[)"
                                   R"({"id":"d-laptop","name":"Office laptop","platform":"windows","lastSeenAt":"2026-01-01T08:00:00Z"},)"
                                   R"({"id":"d-phone","name":"Pixel 8","platform":"android","lastSeenAt":"2026-01-01T09:30:00Z"}]})"));
        signIn();
        ASSERT_TRUE(view->waitFor([this] { return view->shown(QStringLiteral("device-card-d-phone")); }));
        save("device-quota");
        view.reset();
        startOver();
    }
}

} // namespace
} // namespace tarvo::testing
