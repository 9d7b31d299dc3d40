// The messenger button of the support page: the app link first, the web link when it fails, one
// danger notice when both fail while the button is shown, and the app link reaching the system's
// opener through the real launcher plug-in.

#include "event_loop_poster.hpp"
#include "qt_app_fixture.hpp"
#include "screen_test_kit.hpp"

#include "main/screens/frame/support_telegram_button.hpp"

#include "tarvo/plugins/url_launcher_plugin.hpp"
#include "tarvo/plugins/xdg_open_url_opener.hpp"
#include "ui/app_text.hpp"

#include <QFile>
#include <QPointer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarvo::app {
namespace {

using Answer = testing::FakeUrlLauncher::Answer;

// Both links carry the handle `tarvo_support`, which the tests never pass to the button. The
// comparisons below therefore also fix the handle the button uses by itself, so a new support
// handle has to change here too.
const QString kAppLink = QStringLiteral("tg://resolve?domain=tarvo_support");
const QString kWebLink = QStringLiteral("https://t.me/tarvo_support");

// Members are destroyed in reverse order, so the window goes first, while the launcher and
// services that its page's button points to still exist.
class TelegramButtonTest : public ::testing::Test {
protected:
    testing::ScreenServices services;
    testing::FakeUrlLauncher launcher;
    testing::ScreenWindow window{services};

    // Returns a bare pointer that the fixture neither keeps nor deletes, so each test hands it
    // straight to `pushDemoPage`.
    SupportTelegramButton *button() {
        return new SupportTelegramButton(
            {.language = &services.language, .launcher = &launcher.client(), .notices = &services.notices});
    }
    // Tone and text must both match, so another notice that happens to be up does not count. The
    // text is looked up in English, so a notice in another language fails the check.
    [[nodiscard]] bool dangerNoticeShown() const {
        return services.notices.shown() && services.notices.tone() == QLatin1String("danger") &&
               services.notices.text() == ui::AppText::value(ui::AppLanguage::english, QStringLiteral("support_telegram_failed"));
    }
};

TEST(SupportTelegramLinksTest, TheHandleGoesIntoBothLinksQueryEncoded) {
    EXPECT_EQ(supportTelegramLinks(QStringLiteral("tarvo_support")), (QStringList{kAppLink, kWebLink}));
    // An unescaped `&` would end the `domain` parameter early, so `a&b c` has to become
    // `a%26b%20c`. The web link carries the same encoded form in its path.
    EXPECT_EQ(supportTelegramLinks(QStringLiteral("a&b c")),
              (QStringList{QStringLiteral("tg://resolve?domain=a%26b%20c"), QStringLiteral("https://t.me/a%26b%20c")}));
}

TEST_F(TelegramButtonTest, TriesTheWebLinkOnlyAfterTheAppLinkFailedAndWarnsOnceWhenBothDo) {
    struct Case {
        Answer app;
        Answer web;
        std::vector<QString> calls;
        bool notice;
    };
    // `refused` and `error` must have the same effect: either one for the app link leads to the
    // web link, and either one for the web link brings the notice.
    const Case cases[] = {
        {Answer::opened, Answer::opened, {kAppLink}, false},
        {Answer::refused, Answer::opened, {kAppLink, kWebLink}, false},
        {Answer::error, Answer::opened, {kAppLink, kWebLink}, false},
        {Answer::refused, Answer::error, {kAppLink, kWebLink}, true},
        {Answer::error, Answer::refused, {kAppLink, kWebLink}, true},
    };
    for (const Case &c : cases) {
        // A new launcher and notice host for each case keep calls and notices of the previous row
        // out of the counts.
        testing::FakeUrlLauncher fake;
        fake.answer(kAppLink, c.app);
        fake.answer(kWebLink, c.web);
        ui::AppNoticeHost notices(services.clock);
        SupportTelegramButton subject({.language = &services.language, .launcher = &fake.client(), .notices = &notices});
        subject.press();
        EXPECT_EQ(fake.calls(), c.calls) << static_cast<int>(c.app) << static_cast<int>(c.web);
        EXPECT_EQ(notices.shown(), c.notice);
        // `shown()` alone cannot tell one notice from two, so the queue must be empty as well.
        EXPECT_EQ(notices.queued(), 0U);
    }
}

TEST_F(TelegramButtonTest, APressOnThePagesButtonWarnsWhenNeitherLinkOpens) {
    window.pushDemoPage(button());
    ASSERT_TRUE(window.click(QStringLiteral("secondary-page-telegram-button")));
    // This launcher was given no answers, and the test relies on it failing both links in that
    // state.
    EXPECT_EQ(launcher.calls(), (std::vector<QString>{kAppLink, kWebLink}));
    EXPECT_TRUE(window.waitFor([this] { return dangerNoticeShown(); }));
}

TEST_F(TelegramButtonTest, APageClosedWhileTheLinkOpensGetsNoNotice) {
    // Holding the answer keeps the app link pending, so the page can go away in the middle of the
    // attempt.
    launcher.hold();
    window.pushDemoPage(button());
    ASSERT_TRUE(window.click(QStringLiteral("secondary-page-telegram-button")));
    services.navigator.pop();
    // Runs the pending deferred deletions now. Without this the popped page's objects could still
    // be alive when the answer arrives, and the test would not cover a button that is gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    launcher.release();
    window.waitForFrame();
    // The late failure must not continue the chain: no web link is tried and no notice appears,
    // unlike in the test above.
    EXPECT_EQ(launcher.calls(), std::vector<QString>{kAppLink});
    EXPECT_FALSE(services.notices.shown());
}

// The plug-in runs xdg-open from PATH; a recording one stands first there.
class TelegramThroughThePlugInTest : public testing::QtAppTest {
protected:
    QTemporaryDir folder;
    QByteArray path = qgetenv("PATH");

    void SetUp() override {
        // The script writes its argument count and then each argument on a line of its own to
        // `opened`. `arg()` fills only `%1`, so the `%s` stays for the shell's `printf`.
        QFile script(folder.filePath(QStringLiteral("xdg-open")));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '%1'\n")
                         .arg(folder.filePath(QStringLiteral("opened")))
                         .toUtf8());
        script.close();
        // The search through PATH needs an executable file, and a newly written one has no execute
        // permission.
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", folder.path().toUtf8() + ':' + path);
    }
    // The environment belongs to the whole process, so the saved PATH is put back for the tests
    // that run later.
    void TearDown() override { qputenv("PATH", path); }
};

TEST_F(TelegramThroughThePlugInTest, TheAppLinkArrivesAsTheOpenersOneArgument) {
    channel::LocalMessengerPair pair;
    plugins::UrlLauncherPlugin plugin(pair.host(), std::make_unique<plugins::XdgOpenUrlOpener>(),
                                      testing::eventLoopPoster());
    ui::UrlLauncherClient client(pair.app());
    ui::LanguageScope language(ui::AppLanguage::english);
    testing::FakeClock clock;
    ui::AppNoticeHost notices(clock);
    SupportTelegramButton subject({.language = &language, .launcher = &client, .notices = &notices});
    subject.press();
    QFile opened(folder.filePath(QStringLiteral("opened")));
    // The shell creates the file before `printf` fills it, so waiting for its existence alone
    // could read it empty.
    ASSERT_TRUE(spinUntil([&opened] { return opened.exists() && opened.size() > 0; }));
    ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(opened.readAll()), QStringLiteral("1\n") + kAppLink + QLatin1Char('\n'));
    EXPECT_FALSE(notices.shown());
}

} // namespace
} // namespace tarvo::app
