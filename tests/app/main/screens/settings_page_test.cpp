// The account screen with its controller in a real window: the layout metrics, what each kind of
// account shows, sign-out, the account on display across rebuilds and refreshes, the pages it
// pushes, the web site button, and the language choice.

#include "event_loop_poster.hpp"
#include "settings_inputs.hpp"

#include "main/screens/settings/settings_account_view.hpp"
#include "main/screens/settings/settings_layout_metrics.hpp"
#include "main/screens/settings/settings_page.hpp"
#include "base/async/spawn.hpp"
#include "base/errors/control_api_exception.hpp"
#include "ui/app_text.hpp"

#include "tarvo/plugins/url_launcher_plugin.hpp"
#include "tarvo/plugins/xdg_open_url_opener.hpp"

#include <QFile>
#include <QQuickItem>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarvo::app {
namespace {

using testing::SettingsCalls;
using testing::settingsUser;
using Answer = testing::FakeUrlLauncher::Answer;

// Gives the English caption only. Tests that switch the language read AppText for the other
// language directly.
QString text(const char *key) { return ui::AppText::value(ui::AppLanguage::english, QString::fromLatin1(key)); }

constexpr auto kDay = std::chrono::hours(24);

// The metrics run along t, which is (height - 580) / 100 held between 0 and 1. At 629 t is 0.49,
// so pageTop is 12 + 0.49 * 15 = 19.35 and the section gap 16 + 0.49 * 10 = 20.9. The summary does
// not scale: it turns inline at t 0.5, that is at 630. A height that is not given counts as the
// largest.
TEST(SettingsLayoutMetricsTest, SizesFollowTheAvailableHeightBetween580And680) {
    struct Case {
        std::optional<double> height;
        double t;
        double pageTop;
        double accountSectionGap;
        bool inlineSummary;
    };
    const Case cases[] = {
        {400, 0, 12, 16, false},   {580, 0, 12, 16, false},   {629, 0.49, 19.35, 20.9, false},
        {630, 0.5, 19.5, 21, true}, {680, 1, 27, 26, true},     {900, 1, 27, 26, true},
        {std::nullopt, 1, 27, 26, true},
    };
    for (const Case &c : cases) {
        const auto m = SettingsLayoutMetrics::forHeight(c.height);
        const QString name = c.height ? QString::number(*c.height) : QStringLiteral("unbounded");
        EXPECT_DOUBLE_EQ(m.t, c.t) << name.toStdString();
        EXPECT_DOUBLE_EQ(m.pageTop, c.pageTop) << name.toStdString();
        EXPECT_DOUBLE_EQ(m.accountSectionGap, c.accountSectionGap) << name.toStdString();
        EXPECT_EQ(m.summaryInline, c.inlineSummary) << name.toStdString();
    }
    // The remaining sizes are pinned at the two ends of the scale, t 0 and t 1.
    const auto smallest = SettingsLayoutMetrics::forHeight(580);
    const auto largest = SettingsLayoutMetrics::forHeight(680);
    EXPECT_DOUBLE_EQ(smallest.membershipHeight, 58);
    EXPECT_DOUBLE_EQ(largest.membershipHeight, 70);
    EXPECT_DOUBLE_EQ(smallest.settingsRowHeight, 52);
    EXPECT_DOUBLE_EQ(largest.settingsRowHeight, 62);
    EXPECT_DOUBLE_EQ(largest.glowDiameter, 390);
}

// Checks the decision on its own, with no window and a fixed now. The order of the expected values
// is the label's key, whether it is a good state, the element shown, whether that element is
// enabled, and the action's key.
TEST(SettingsAccountViewTest, EachKindOfAccountGetsItsLabelElementAndAction) {
    const Instant now = Instant::fromMilliseconds(1'767'225'600'000);
    const auto future = now + 30 * kDay;
    const auto past = now - kDay;
    // Usage equal to the limit, as in the second trial, counts as used up.
    const control::RegistrationTrial left{1'000'000'000, 250'000'000};
    const control::RegistrationTrial used{1'000'000'000, 1'000'000'000};
    struct Case {
        const char *name;
        const char *status;
        std::optional<Instant> until;
        std::optional<control::RegistrationTrial> trial;
        SettingsAccountView expected;
    };
    using E = MembershipElement;
    // The end date matters for an active account: a past one makes it unavailable, and a missing
    // one keeps it active but disables the banner, as there is nothing to renew. A trial brings
    // the card for active and unpaid accounts, while pending and rejected ones keep the banner. A
    // used-up trial makes an active account unavailable even with its end date still ahead. An
    // unknown status such as frozen is treated like pending.
    const Case cases[] = {
        {"active member", "active", future, {}, {"account_active", true, E::banner, true, "renew_membership"}},
        {"active, no end", "active", {}, {}, {"account_active", true, E::banner, false, "renew_membership"}},
        {"active, ended", "active", past, {}, {"account_unavailable", false, E::banner, true, "renew_membership"}},
        {"unpaid", "unpaid", {}, {}, {"account_unpaid", false, E::banner, true, "buy_membership"}},
        {"pending", "pending", future, {}, {"account_unavailable", false, E::banner, true, "renew_membership"}},
        {"pending trial", "pending", future, left, {"account_unavailable", false, E::banner, true, "renew_membership"}},
        {"disabled", "disabled", future, {}, {"account_unavailable", false, E::banner, false, "renew_membership"}},
        {"rejected trial", "rejected", future, left, {"account_unavailable", false, E::banner, false, "renew_membership"}},
        {"other status", "frozen", future, {}, {"account_unavailable", false, E::banner, true, "renew_membership"}},
        {"running trial", "active", future, left, {"account_active", true, E::trialCard, true, "renew_membership"}},
        {"used-up trial", "active", future, used, {"account_unavailable", false, E::trialCard, true, "renew_membership"}},
        {"unpaid trial", "unpaid", future, left, {"account_unpaid", false, E::trialCard, true, "buy_membership"}},
    };
    for (const Case &c : cases) {
        const auto user = settingsUser(QString::fromLatin1(c.status), c.until, c.trial);
        // Compares the whole view at once, so a change to any of its values fails the case.
        EXPECT_EQ(settingsAccountView(*user, now), c.expected) << c.name;
    }
}

TEST(SettingsAccountDateTest, WritesTheLocalDate) {
    // 2025-03-06 22:30 UTC is already 7 March three hours east.
    const Instant instant = Instant::fromMilliseconds(1'741'300'200'000);
    // The zone is given as seconds east of UTC. Three hours on, 22:30 becomes 01:30 of the next
    // day, so the date depends on the zone passed in and not on the machine's own.
    EXPECT_EQ(formatAccountDate(instant, QTimeZone(3 * 3600)), QStringLiteral("2025-03-07"));
    EXPECT_EQ(formatAccountDate(instant, QTimeZone(0)), QStringLiteral("2025-03-06"));
}

// The tests play the shell through calls: they change its fields, and open() or rebuild() turns
// them into fresh inputs. Callbacks come back as counts in calls.record, and calls.answers holds
// promises that keep a call waiting until the test completes it. rebuild() keeps the page and its
// state, while open() makes a new page.
class SettingsPageTest : public ::testing::Test {
protected:
    testing::ScreenServices services;
    testing::FakeUrlLauncher launcher;
    ui::ManualAppLifecycle lifecycle{true};
    testing::SettingsScreen screen{services, &launcher.client(), &lifecycle};
    // Before the window: its views go first.
    std::unique_ptr<SettingsPage> page;
    testing::ScreenWindow window{services};
    SettingsCalls calls;

    void open() {
        // The new screen is shown before the one it replaces goes.
        auto opened = std::make_unique<SettingsPage>(screen.services, calls.inputs());
        ASSERT_TRUE(window.show(opened.get()));
        page = std::move(opened);
    }
    void rebuild() {
        page->setInputs(calls.inputs());
        window.waitForFrame();
    }
    // The services' clock is the one the page reads, so end dates built from it stay in the future
    // or the past whatever the real time is.
    [[nodiscard]] Instant now() const { return services.clock.now(); }
    // A missing item gives an invalid colour, which equals none of the expected ones, so the check
    // fails instead of reading through a null pointer.
    [[nodiscard]] QColor colorOf(const QString &key) const {
        const QQuickItem *item = window.find(key);
        return item != nullptr ? item->property("color").value<QColor>() : QColor();
    }
    // Opacity lies between 0 and 1, so -1 marks a missing item and cannot match an expected value.
    [[nodiscard]] double opacityOf(const QString &key) const {
        const QQuickItem *item = window.find(key);
        return item != nullptr ? item->opacity() : -1;
    }
};

// Follows the view's decisions into the real window: the status colour shows whether the state is
// a good one, and half opacity shows a disabled banner.
TEST_F(SettingsPageTest, ShowsEachKindOfAccountAsTheTableSays) {
    const control::RegistrationTrial left{1'000'000'000, 250'000'000};
    struct Case {
        const char *name;
        const char *status;
        // An offset rather than a date, because the clock belongs to the fixture and is read only
        // when the loop runs.
        std::optional<Duration> until; // from now
        std::optional<control::RegistrationTrial> trial;
        const char *statusKey;
        bool success;
        bool trialCard;
        double bannerOpacity;
        const char *action;
    };
    const Case cases[] = {
        {"active member", "active", 30 * kDay, {}, "account_active", true, false, 1, "renew_membership"},
        {"active, no end", "active", {}, {}, "account_active", true, false, 0.5, "renew_membership"},
        {"active, ended", "active", -kDay, {}, "account_unavailable", false, false, 1, "renew_membership"},
        {"unpaid", "unpaid", {}, {}, "account_unpaid", false, false, 1, "buy_membership"},
        {"pending trial", "pending", 30 * kDay, left, "account_unavailable", false, false, 1, "renew_membership"},
        {"disabled", "disabled", 30 * kDay, left, "account_unavailable", false, false, 0.5, "renew_membership"},
        {"rejected", "rejected", 30 * kDay, {}, "account_unavailable", false, false, 0.5, "renew_membership"},
        {"other", "frozen", 30 * kDay, {}, "account_unavailable", false, false, 1, "renew_membership"},
        {"running trial", "active", 30 * kDay, left, "account_active", true, true, 0, ""},
    };
    // Only the first case opens the page; the rest go through rebuild(). One page therefore has to
    // change from form to form, and something left over from the case before would show.
    bool first = true;
    for (const Case &c : cases) {
        // Makes a new account object for the case. Handing over the old object again would leave
        // the account on display unchanged.
        calls.user = settingsUser(QString::fromLatin1(c.status),
                                  c.until ? std::optional<Instant>(now() + *c.until) : std::nullopt, c.trial);
        if (first) {
            open();
            first = false;
        } else {
            rebuild();
        }
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(window.shown(QStringLiteral("settings-account-card")));
        EXPECT_EQ(window.textOf(QStringLiteral("settings-account-status")), text(c.statusKey));
        EXPECT_EQ(colorOf(QStringLiteral("settings-account-status")), QColor(c.success ? 0x65E8B7 : 0xFF7B8B));
        EXPECT_EQ(window.shown(QStringLiteral("settings-trial-card")), c.trialCard);
        EXPECT_EQ(window.shown(QStringLiteral("settings-renew-button")), !c.trialCard);
        // With the trial card there is no banner, so the opacity 0 and the empty action in that
        // row are never compared.
        if (!c.trialCard) {
            EXPECT_DOUBLE_EQ(opacityOf(QStringLiteral("settings-renew-button")), c.bannerOpacity);
            EXPECT_EQ(window.textOf(QStringLiteral("settings-banner-action")), text(c.action));
        }
        EXPECT_TRUE(window.shown(QStringLiteral("settings-logout-row")));
    }
}

TEST_F(SettingsPageTest, TheBannerOpensThePurchasePageOnlyWhenEnabledAndRefreshesOnceAfterIt) {
    // Active without an end date is the case whose banner is shown but disabled.
    calls.user = settingsUser(QStringLiteral("active"), std::nullopt);
    open();
    EXPECT_EQ(calls.record->refreshes, 1); // at creation
    EXPECT_EQ(window.textOf(QStringLiteral("settings-banner-detail")), text("valid_until") + u' ' + text("not_set"));
    EXPECT_EQ(window.textOf(QStringLiteral("settings-valid-until")), text("not_set"));
    // The click itself succeeds, since the banner is visible; what must not happen is a page being
    // pushed.
    ASSERT_TRUE(window.click(QStringLiteral("settings-renew-button")));
    EXPECT_EQ(services.navigator.depth(), 0);

    calls.user = settingsUser(QStringLiteral("unpaid"), std::nullopt);
    rebuild();
    ASSERT_TRUE(window.click(QStringLiteral("settings-renew-button")));
    ASSERT_TRUE(window.waitFor([this] { return services.navigator.depth() == 1; }));
    ASSERT_EQ(screen.pushed->paymentPages.size(), 1U);
    // The purchase page receives the account on display and the screen's own caption lookup.
    EXPECT_EQ(screen.pushed->paymentPages.front().session.user, *calls.user);
    EXPECT_EQ(screen.pushed->paymentPages.front().t(QStringLiteral("renew_membership")), text("renew_membership"));
    // The page reports the account it reloaded: shown at once.
    auto paid = *calls.user;
    paid.status = QStringLiteral("active");
    paid.allowedUntil = now() + 30 * kDay;
    screen.pushed->paymentPages.front().onAccountUpdated(paid);
    window.waitForFrame();
    EXPECT_EQ(window.textOf(QStringLiteral("settings-account-status")), text("account_active"));
    // The reported account was taken as it is, with no request to confirm it.
    EXPECT_EQ(calls.record->refreshes, 1);
    // Left without paying: one refresh all the same.
    *calls.refreshed = *calls.user;
    // Leaving the page starts the refresh, and its answer has the last word: the account just
    // reported as active goes back to unpaid because the refresh still returns the unpaid one.
    services.navigator.pop();
    ASSERT_TRUE(window.waitFor([this] { return calls.record->refreshes == 2; }));
    window.waitForFrame();
    EXPECT_EQ(window.textOf(QStringLiteral("settings-account-status")), text("account_unpaid"));
}

// A missing user is what signed out means to the page; calls.user is left unset here. The support
// card does not depend on an account but on calls.support alone, which the second half switches
// on.
TEST_F(SettingsPageTest, SignedOutShowsTheSignInCardOnlyAndRefreshesNothing) {
    calls.support = false;
    open();
    EXPECT_TRUE(window.shown(QStringLiteral("settings-account-card")));
    EXPECT_TRUE(window.shown(QStringLiteral("settings-login-button")));
    for (const char *key : {"settings-logout-row", "settings-renew-button", "settings-trial-card",
                            "settings-device-management", "settings-support-card"}) {
        EXPECT_FALSE(window.shown(QString::fromLatin1(key))) << key;
    }
    // With no account there is nothing to refresh, so even the usual refresh at creation is left
    // out.
    EXPECT_EQ(calls.record->refreshes, 0);
    ASSERT_TRUE(window.click(QStringLiteral("settings-login-button")));
    EXPECT_EQ(calls.record->signIns, 1);

    calls.support = true;
    rebuild();
    EXPECT_TRUE(window.shown(QStringLiteral("settings-support-card")));
    ASSERT_TRUE(window.click(QStringLiteral("settings-support-card")));
    EXPECT_EQ(calls.record->supportOpened, 1);
}

TEST_F(SettingsPageTest, TheSupportEntryShowsTheUnreadCountFromOne) {
    calls.user = settingsUser(QStringLiteral("active"), now() + kDay);
    open();
    // Without unread messages the badge is hidden, not shown with a zero.
    EXPECT_FALSE(window.shown(QStringLiteral("settings-support-badge")));
    calls.supportUnreadCount = 4;
    rebuild();
    EXPECT_TRUE(window.shown(QStringLiteral("settings-support-badge")));
    EXPECT_EQ(window.textOf(QStringLiteral("settings-support-badge-text")), QStringLiteral("4"));
}

TEST_F(SettingsPageTest, TheDeviceCellOpensTheDevicePageOnlyWithASession) {
    calls.user = settingsUser(QStringLiteral("active"), now() + kDay);
    // An account without a session can still be shown, but the parts that need the session's
    // tokens are left out. The device limit belongs to the account and stays visible.
    calls.session = false;
    open();
    EXPECT_FALSE(window.shown(QStringLiteral("settings-device-management")));
    EXPECT_FALSE(window.shown(QStringLiteral("settings-renew-button"))); // no membership section either
    EXPECT_EQ(window.textOf(QStringLiteral("settings-device-count")), QStringLiteral("3 devices"));

    // Same account object, now with a session, so the rebuild only adds the missing parts.
    calls.session = true;
    rebuild();
    // A refresh replaced the account: the page gets the account on display.
    auto refreshed = *calls.user;
    refreshed.deviceLimit = 5;
    *calls.refreshed = refreshed;
    auto refreshing = page->refreshManagedAccount();
    testing::awaitTask(std::move(refreshing));
    window.waitForFrame();
    EXPECT_EQ(window.textOf(QStringLiteral("settings-device-count")), QStringLiteral("5 devices"));
    ASSERT_TRUE(window.click(QStringLiteral("settings-device-management")));
    ASSERT_TRUE(window.waitFor([this] { return services.navigator.depth() == 1; }));
    ASSERT_EQ(screen.pushed->devicePages.size(), 1U);
    const auto &inputs = screen.pushed->devicePages.front();
    // The device page must get the refreshed account with the limit of 5, not the older one still
    // held by calls.user.
    EXPECT_EQ(inputs.user, refreshed);
    EXPECT_EQ(inputs.accessToken, QStringLiteral("access-1"));
    EXPECT_EQ(inputs.currentDeviceToken, QStringLiteral("device-1"));
    // Opened from the settings the device page is not part of a sign-in, so it gets neither of
    // these two callbacks.
    EXPECT_FALSE(inputs.onContinueLogin);
    EXPECT_FALSE(inputs.onBack);
    EXPECT_EQ(inputs.t(QStringLiteral("device_limit")), text("device_limit"));
    // A 401 on the page signs out through the screen's sign-out action, without asking.
    ASSERT_TRUE(inputs.onUnauthorized);
    testing::awaitTask(inputs.onUnauthorized());
    EXPECT_EQ(calls.record->logouts, 1);
}

TEST_F(SettingsPageTest, SignOutAsksThenAwaitsTheShellWithTheRowInert) {
    calls.user = settingsUser(QStringLiteral("active"), now() + kDay);
    // A promise without an answer keeps the sign-out running, so the state in between can be
    // examined until complete() is called further down.
    calls.answers->logout = async::Promise<void>();
    open();
    // Cancel and dismiss sign nothing out.
    ASSERT_TRUE(window.click(QStringLiteral("settings-logout-row")));
    ASSERT_TRUE(window.shown(QStringLiteral("settings-logout-cancel-button")));
    ASSERT_TRUE(window.click(QStringLiteral("settings-logout-cancel-button")));
    EXPECT_EQ(services.modals.depth(), 0);
    ASSERT_TRUE(window.click(QStringLiteral("settings-logout-row")));
    window.pressKey(Qt::Key_Escape);
    services.modals.pop();
    window.waitForFrame();
    EXPECT_EQ(calls.record->logouts, 0);
    // Backing out of the question leaves the row usable, so it can be asked again.
    EXPECT_TRUE(page->logoutEnabled());

    ASSERT_TRUE(window.click(QStringLiteral("settings-logout-row")));
    // The cast checks that the top modal really is the confirmation dialog before its texts are
    // read.
    auto *dialog = qobject_cast<ui::ConfirmationDialog *>(services.modals.top());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->title(), text("logout_confirm_title"));
    EXPECT_EQ(dialog->message(), text("logout_confirm_message"));
    EXPECT_EQ(dialog->confirmLabel(), text("logout_confirm"));
    EXPECT_TRUE(dialog->destructive());
    ASSERT_TRUE(window.click(QStringLiteral("settings-logout-confirm-button")));
    EXPECT_EQ(calls.record->logouts, 1);
    // The shell has been called once and the flag stays up until its promise is done. The row's
    // inertness and the guard in confirmLogout() both rest on this flag.
    EXPECT_TRUE(page->loggingOut());
    // A second press while it runs opens nothing, neither on the inert row nor through the controller.
    ASSERT_TRUE(window.click(QStringLiteral("settings-logout-row")));
    EXPECT_EQ(services.modals.depth(), 0);
    // Goes around the row to show that the controller refuses too, and does not rely on the row
    // being inert.
    page->confirmLogout();
    window.waitForFrame();
    EXPECT_EQ(services.modals.depth(), 0);
    EXPECT_EQ(calls.record->logouts, 1);
    // The end of the sign-out only clears the flag. The sign-in card appears when the shell hands
    // over inputs without an account, as the next step does.
    calls.answers->logout->complete();
    ASSERT_TRUE(window.waitFor([this] { return !page->loggingOut(); }));
    // Signed out, the shell hands no account any more.
    calls.user.reset();
    rebuild();
    EXPECT_TRUE(window.shown(QStringLiteral("settings-login-button")));
    EXPECT_FALSE(window.shown(QStringLiteral("settings-logout-row")));
}

TEST_F(SettingsPageTest, AFailedSignOutClearsTheFlagAndKeepsTheAccount) {
    std::vector<std::exception_ptr> uncaught;
    // The sink holds a reference to the local vector, so it must be replaced before the test ends.
    async::setUncaughtErrorSink([&uncaught](std::exception_ptr error) { uncaught.push_back(error); });
    calls.user = settingsUser(QStringLiteral("active"), now() + kDay);
    calls.answers->logout = async::Promise<void>();
    open();
    ASSERT_TRUE(window.click(QStringLiteral("settings-logout-row")));
    ASSERT_TRUE(window.click(QStringLiteral("settings-logout-confirm-button")));
    // The failure arrives after the dialog has closed. The page must clear its flag all the same,
    // or the row would stay inert for good.
    calls.answers->logout->fail(std::make_exception_ptr(ControlApiException("network_error", "down")));
    ASSERT_TRUE(window.waitFor([this] { return !page->loggingOut(); }));
    async::setUncaughtErrorSink({});
    EXPECT_EQ(uncaught.size(), 1U); // handed on to the last-resort handler
    EXPECT_TRUE(window.shown(QStringLiteral("settings-logout-row")));
    EXPECT_EQ(window.textOf(QStringLiteral("settings-user-name")), QStringLiteral("alice"));
}

// The account is told apart by its object and not by its contents. The shell rebuilds often with
// the object it already gave, and that must not undo a refresh, while a new object means the shell
// has newer data even when the values are equal to the old ones.
TEST_F(SettingsPageTest, TheSameAccountObjectKeepsARefreshedAccountAndADifferentOneReplacesIt) {
    calls.user = settingsUser(QStringLiteral("active"), now() + kDay);
    open();
    auto renamed = *calls.user;
    renamed.username = QStringLiteral("alice-refreshed");
    *calls.refreshed = renamed;
    testing::awaitTask(page->refreshManagedAccount());
    window.waitForFrame();
    EXPECT_EQ(window.textOf(QStringLiteral("settings-user-name")), QStringLiteral("alice-refreshed"));
    rebuild(); // the same object
    EXPECT_EQ(window.textOf(QStringLiteral("settings-user-name")), QStringLiteral("alice-refreshed"));
    calls.user = settingsUser(QStringLiteral("active"), now() + kDay); // equal data, another object
    rebuild();
    EXPECT_EQ(window.textOf(QStringLiteral("settings-user-name")), QStringLiteral("alice"));
}

TEST_F(SettingsPageTest, ARefreshWhileOneRunsIsDroppedAndAFailureKeepsTheAccount) {
    calls.user = settingsUser(QStringLiteral("active"), now() + kDay);
    // Keeps the refresh started at creation open, so the explicit call below meets one that is
    // still running.
    calls.answers->refresh = async::Promise<control::ControlUser>();
    open();
    EXPECT_EQ(calls.record->refreshes, 1);
    // The dropped call finishes at once rather than waiting for the running one; otherwise this
    // line would hang, since the promise fails only two steps later.
    testing::awaitTask(page->refreshManagedAccount());
    EXPECT_EQ(calls.record->refreshes, 1);
    calls.answers->refresh->fail(std::make_exception_ptr(ControlApiException("internal_error", "x", 500)));
    ASSERT_TRUE(window.waitFor([this] { return !page->refreshingAccount(); }));
    EXPECT_EQ(window.textOf(QStringLiteral("settings-user-name")), QStringLiteral("alice"));
}

// A refusal and an error from the launcher look the same to the user: both give the danger notice,
// and success gives none.
TEST_F(SettingsPageTest, TheWebSiteButtonOpensTheSiteAndWarnsWhenItCannot) {
    struct Case {
        Answer answer;
        bool notice;
    };
    for (const Case c : {Case{Answer::opened, false}, Case{Answer::refused, true}, Case{Answer::error, true}}) {
        // A fresh host for the case, so a notice from the round before cannot be mistaken for a
        // new one.
        ui::AppNoticeHost notices(services.clock);
        screen.services.notices = &notices;
        open();
        launcher.answer(QStringLiteral("https://tarvo.example/"), c.answer);
        ASSERT_TRUE(window.click(QStringLiteral("settings-website-button")));
        window.waitForFrame();
        EXPECT_EQ(notices.shown(), c.notice);
        if (c.notice) {
            EXPECT_EQ(notices.text(), text("official_website_open_failed"));
            EXPECT_EQ(notices.tone(), QStringLiteral("danger"));
        }
        // The page uses the notice host, a local of this loop body, so it has to go first.
        page.reset();
    }
    // One launch per round, failures included: a refused or failed one is not tried again.
    EXPECT_EQ(launcher.calls(), std::vector<QString>(3, QStringLiteral("https://tarvo.example/")));
}

TEST_F(SettingsPageTest, TheWebSiteButtonMovesUnderTheTitleWhenTheLineIsNarrow) {
    open();
    // The position in the usual width is kept as the measure for the narrow layout.
    const auto wide = window.rectOf(QStringLiteral("settings-website-button"));
    window.resize({230, 700});
    // Beside the title at the line's end, then under it at the start.
    EXPECT_GT(wide.left(), 470 / 2);
    // Waited for, as the new layout needs frames to settle. At a width of 230 the button has to
    // start in the left quarter and lie more than 24 below its former top, which a small shift
    // within the line would not reach.
    EXPECT_TRUE(window.waitFor([&] {
        const auto narrow = window.rectOf(QStringLiteral("settings-website-button"));
        return narrow.left() < 230 / 4 && narrow.top() > wide.top() + 24;
    }));
    window.resize({470, 780});
}

// In a window wide enough for the captions (a narrower one stacks them where they would be cut).
TEST_F(SettingsPageTest, TheCellsStackBelow630AndStandSideBySideFrom630) {
    calls.user = settingsUser(QStringLiteral("active"), now() + kDay);
    open();
    // The two heights on either side of the step at which the layout metrics turn the summary
    // inline.
    for (const auto &[height, inlineCells] : {std::pair{629, false}, std::pair{630, true}}) {
        window.resize({1000, height});
        // Side by side, the value starts a third into its cell; stacked, at the cell's start.
        EXPECT_TRUE(window.waitFor([&, inlineCells = inlineCells] {
            const auto value = window.rectOf(QStringLiteral("settings-valid-until"));
            const auto card = window.rectOf(QStringLiteral("settings-account-card"));
            // An eighth of the card's width lies between the two possible starting points, so the
            // comparison tells the forms apart without fixing exact positions.
            return (value.left() > card.left() + card.width() / 8) == inlineCells;
        })) << height;
    }
    window.resize({470, 780});
}

// The account card's captions are whole in every language and size: side by side with their values
// while both captions fit their share of the cell, else each above its value. A wide window keeps
// the one-line form.
TEST_F(SettingsPageTest, TheAccountCaptionsAreWholeAndStackWhereTheOneLineFormWouldCutThem) {
    calls.user = settingsUser(QStringLiteral("active"), now() + 30 * kDay);
    open();
    // The caption's item is named after its value with -caption added. Stacked means that the
    // caption ends at or above the value's top; side by side, the two overlap in height.
    const auto stacked = [this](const char *value) {
        const QRectF caption = window.rectOf(QString::fromLatin1(value) + QStringLiteral("-caption"));
        return caption.bottom() <= window.rectOf(QString::fromLatin1(value)).top();
    };
    // The usual size, the same width below the height where cells go inline, and a window wide
    // enough for the one-line form.
    for (const QSize size : {QSize(470, 780), QSize(470, 580), QSize(1000, 780)}) {
        window.resize(size);
        for (const auto language : {ui::AppLanguage::russian, ui::AppLanguage::chinese, ui::AppLanguage::english}) {
            services.language.setLanguage(language);
            // Two frames, as the new language changes the captions' widths and those widths in
            // turn decide between the two forms.
            ASSERT_TRUE(window.waitForFrame());
            ASSERT_TRUE(window.waitForFrame());
            SCOPED_TRACE(QStringLiteral("%1 at %2x%3")
                             .arg(ui::appLanguageCode(language))
                             .arg(size.width())
                             .arg(size.height())
                             .toStdString());
            for (const char *key : {"settings-valid-until-caption", "settings-valid-until",
                                    "settings-device-count-caption", "settings-device-count"}) {
                const QQuickItem *label = window.find(QString::fromLatin1(key));
                ASSERT_NE(label, nullptr) << key;
                // The truncated property of a QML Text is true when the text was elided or cut at
                // its line limit.
                EXPECT_FALSE(label->property("truncated").toBool())
                    << key << ": " << label->property("text").toString().toStdString();
            }
            // Both cells take one form.
            EXPECT_EQ(stacked("settings-valid-until"), stacked("settings-device-count"));
            // At 580 the height alone calls for stacking, however short the captions are.
            if (size.height() == 580) {
                EXPECT_TRUE(stacked("settings-valid-until")) << "the short window stacks, as before";
            }
            // Only English at the wide size is required to stay on one line. Elsewhere either form
            // passes as long as both cells agree and nothing is cut.
            if (size.width() == 1000 && language == ui::AppLanguage::english) {
                EXPECT_FALSE(stacked("settings-valid-until")) << "where the captions fit they stand beside the values";
            }
        }
    }
    services.language.setLanguage(ui::AppLanguage::english);
    window.resize({470, 780});
}

// On the narrowest window the banner's action and the support card's title are shown whole in
// every language: the longer Russian ones go on to a second line.
TEST_F(SettingsPageTest, TheBannerActionAndTheSupportTitleAreWholeAtTheNarrowestSize) {
    calls.user = settingsUser(QStringLiteral("active"), now() + kDay);
    open();
    // Both the width and the height are at their smallest here.
    window.resize({360, 580});
    for (const auto language : {ui::AppLanguage::russian, ui::AppLanguage::chinese, ui::AppLanguage::english}) {
        services.language.setLanguage(language);
        ASSERT_TRUE(window.waitForFrame());
        for (const char *key : {"settings-banner-action", "support-card-title"}) {
            const QQuickItem *label = window.find(QString::fromLatin1(key));
            ASSERT_NE(label, nullptr) << key;
            // A second line does not count as truncation, so wrapping is allowed; losing part of
            // the text is not.
            EXPECT_FALSE(label->property("truncated").toBool())
                << key << " in " << ui::appLanguageCode(language).toStdString() << ": "
                << label->property("text").toString().toStdString();
        }
    }
    services.language.setLanguage(ui::AppLanguage::english);
    window.resize({470, 780});
}

// The choice goes to the shell first. The page changes its own language only when the shell's
// promise is done, so a slow change does not leave the screen half switched.
TEST_F(SettingsPageTest, TheLanguageSheetMarksTheCurrentLanguageAndAChangeIsAwaited) {
    calls.user = settingsUser(QStringLiteral("active"), now() + kDay);
    calls.answers->language = async::Promise<void>();
    // Stands in for the shell's part of the change, so that the captions read from the services
    // switch as well.
    calls.answers->applyLanguage = [this](ui::AppLanguage language) { services.language.setLanguage(language); };
    open();
    EXPECT_EQ(window.textOf(QStringLiteral("settings-language-name")), QStringLiteral("English"));
    ASSERT_TRUE(window.click(QStringLiteral("settings-language-menu")));
    ASSERT_TRUE(window.shown(QStringLiteral("settings-language-sheet")));
    const auto current = window.rectOf(QStringLiteral("settings-language-current"));
    // The mark is checked by place: its centre has to lie inside the English row.
    EXPECT_TRUE(window.rectOf(QStringLiteral("settings-language-english")).contains(current.center()));
    for (const char *key : {"settings-language-russian", "settings-language-chinese"}) {
        EXPECT_TRUE(window.shown(QString::fromLatin1(key))) << key;
    }
    // The language shown: the sheet closes and nothing is called.
    ASSERT_TRUE(window.click(QStringLiteral("settings-language-english")));
    EXPECT_EQ(services.modals.depth(), 0);
    EXPECT_TRUE(calls.record->languages.empty());

    ASSERT_TRUE(window.click(QStringLiteral("settings-language-menu")));
    ASSERT_TRUE(window.click(QStringLiteral("settings-language-russian")));
    ASSERT_EQ(calls.record->languages, std::vector<ui::AppLanguage>{ui::AppLanguage::russian});
    EXPECT_EQ(page->language(), ui::AppLanguage::english); // until the shell is done
    // Completing the promise lets the page go on from its wait and take over Russian.
    calls.answers->language->complete();
    ASSERT_TRUE(window.waitFor([this] { return page->language() == ui::AppLanguage::russian; }));
    window.waitForFrame();
    // The language is named in its own words, while the label beside it is translated.
    EXPECT_EQ(window.textOf(QStringLiteral("settings-language-name")), QStringLiteral("Русский"));
    EXPECT_EQ(window.textOf(QStringLiteral("settings-language-menu-label")),
              ui::AppText::value(ui::AppLanguage::russian, QStringLiteral("language")));
    EXPECT_EQ(window.textOf(QStringLiteral("settings-account-status")),
              ui::AppText::value(ui::AppLanguage::russian, QStringLiteral("account_active")));
}

// Goes through the page's waits one at a time: set it up, destroy the page in the middle, deliver
// the answers, then let the clock run. A callback or timer that still reached for the page would
// crash or change the counts.
TEST_F(SettingsPageTest, AScreenDiscardedWhileItWaitsLeavesTheAnswersAndTheTimerHarmless) {
    // The section is switched away while each wait runs; the answers that come later, and the
    // trial card's ticks, must touch nothing of the screen.
    const control::RegistrationTrial trial{.limitBytes = 1'000'000'000, .usedBytes = 0};
    enum class Wait { signOut, signOutDialog, refresh, language, updateCheck };
    for (const Wait wait : {Wait::signOut, Wait::signOutDialog, Wait::refresh, Wait::language, Wait::updateCheck}) {
        // New promises and a new record for the round, so the counts start from zero and no
        // promise is completed twice.
        calls = SettingsCalls();
        calls.user = settingsUser(QStringLiteral("active"), now() + kDay, trial);
        calls.answers->logout = async::Promise<void>();
        calls.answers->language = async::Promise<void>();
        calls.answers->check = async::Promise<SettingsCalls::CheckResult>();
        // Held back only in the refresh round. A refresh left running in the others would blur
        // which wait the page was destroyed in.
        if (wait == Wait::refresh) {
            calls.answers->refresh = async::Promise<control::ControlUser>();
        }
        open();
        ASSERT_EQ(page->membershipElement(), QStringLiteral("trial"));
        switch (wait) {
        case Wait::signOut:
        case Wait::signOutDialog:
            page->confirmLogout(); // the row lies below the fold with the trial card
            window.waitForFrame();
            if (wait == Wait::signOut) {
                ASSERT_TRUE(window.click(QStringLiteral("settings-logout-confirm-button")));
                ASSERT_TRUE(page->loggingOut());
            }
            break;
        case Wait::refresh:
            // This is the refresh from creation, kept open by the promise set above.
            ASSERT_TRUE(page->refreshingAccount());
            break;
        case Wait::language:
            ASSERT_TRUE(window.click(QStringLiteral("settings-language-menu")));
            ASSERT_TRUE(window.click(QStringLiteral("settings-language-russian")));
            break;
        case Wait::updateCheck:
            // Spawned without an owner, so the check is still under way after the page is gone.
            async::spawn(page->checkForUpdate());
            break;
        }
        // Taken while the page still exists, because the refresh at creation has already been
        // counted.
        const int refreshes = calls.record->refreshes;
        page.reset();
        window.waitForFrame();
        // The dialog lives on the modal stack and can outlast the page. If it is still there,
        // confirming it must not sign out, which the count of 0 below checks; if it went with the
        // page, there is nothing to click.
        if (wait == Wait::signOutDialog && services.modals.depth() > 0) {
            ASSERT_TRUE(window.click(QStringLiteral("settings-logout-confirm-button")));
        }
        // The promises are completed in every round, also those nobody waits for. Only the refresh
        // has to be tested first, as it is set in one round.
        calls.answers->logout->complete();
        calls.answers->language->complete();
        calls.answers->check->complete(std::nullopt);
        if (calls.answers->refresh) {
            calls.answers->refresh->complete(*calls.user);
        }
        // Thirty seconds cover two of the trial card's 15 s ticks, so a timer left behind would
        // raise the refresh count.
        services.clock.advance(std::chrono::seconds(30));
        window.waitForFrame();
        EXPECT_EQ(calls.record->refreshes, refreshes) << static_cast<int>(wait);
        // Only the round that confirmed before the page went has called the shell, and that one
        // call is not repeated.
        EXPECT_EQ(calls.record->logouts, wait == Wait::signOut ? 1 : 0) << static_cast<int>(wait);
        // The modal stack belongs to the fixture, so a dialog left open would cover the next
        // round's page.
        while (services.modals.depth() > 0) {
            services.modals.pop();
        }
    }
}

TEST_F(SettingsPageTest, ANameAndReleaseNotesWithMarkupAppearLiterally) {
    // A copy, because the shared account is const and its name has to be changed.
    control::ControlUser user = *settingsUser(QStringLiteral("active"), now() + kDay);
    user.username = QStringLiteral("<b>bold</b> &amp;");
    calls.user = std::make_shared<const control::ControlUser>(user);
    auto update = testing::offeredUpdate();
    update.notesEn = QStringLiteral("<i>new</i> <a href=\"x\">link</a>");
    calls.availableUpdate = std::make_shared<const update::ClientUpdateCheckResult>(update);
    open();
    EXPECT_EQ(window.textOf(QStringLiteral("settings-user-name")), user.username);
    // The text property returns the source string whatever the format, so the comparison above
    // would pass for rich text as well. The format shows that the tags are really drawn as
    // characters.
    EXPECT_EQ(window.find(QStringLiteral("settings-user-name"))->property("textFormat").toInt(), Qt::PlainText);
    EXPECT_EQ(window.textOf(QStringLiteral("settings-release-notes")), update.notesEn);
    EXPECT_EQ(window.find(QStringLiteral("settings-release-notes"))->property("textFormat").toInt(), Qt::PlainText);
}

// The launcher plug-in runs xdg-open from PATH; a recording one stands first there.
TEST(SettingsWebsiteThroughThePlugInTest, TheSiteArrivesAsTheOpenersOneArgument) {
    QTemporaryDir folder;
    const QByteArray path = qgetenv("PATH");
    QFile script(folder.filePath(QStringLiteral("xdg-open")));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The script writes the number of its arguments and then the arguments, one to a line, into
    // the file named opened.
    script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '%1'\n")
                     .arg(folder.filePath(QStringLiteral("opened")))
                     .toUtf8());
    // Closed before it is run: the content has to be on disk, and Linux refuses to execute a file
    // that is open for writing.
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The folder goes in front, so this xdg-open is found before an installed one, and the old
    // path remains for other programs.
    qputenv("PATH", folder.path().toUtf8() + ':' + path);

    testing::ScreenServices services;
    // The two ends of a channel within the process: the plug-in answers on the host side and the
    // client used by the page calls from the app side.
    channel::LocalMessengerPair pair;
    plugins::UrlLauncherPlugin plugin(pair.host(), std::make_unique<plugins::XdgOpenUrlOpener>(),
                                      testing::eventLoopPoster());
    ui::UrlLauncherClient client(pair.app());
    testing::SettingsScreen screen(services, &client);
    // With default calls no user is set, so the page is signed out and sends no account request.
    SettingsPage page(screen.services, SettingsCalls().inputs());
    page.openOfficialWebsite();
    QFile opened(folder.filePath(QStringLiteral("opened")));
    // The page is never shown in this window; it is here for waitFor(), which lets the launch and
    // its answer proceed.
    testing::ScreenWindow window(services);
    // The shell creates the file before printf fills it, so existence alone would let the test
    // read it too early.
    EXPECT_TRUE(window.waitFor([&opened] { return opened.exists() && opened.size() > 0; }));
    // Put back before the checks that follow, so that a failing one cannot leave the changed path
    // to later tests.
    qputenv("PATH", path);
    ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
    // The leading 1 is the argument count: the address arrived whole, with no option or second
    // argument beside it.
    EXPECT_EQ(QString::fromUtf8(opened.readAll()), QStringLiteral("1\nhttps://tarvo.example/\n"));
    EXPECT_FALSE(services.notices.shown());
}

} // namespace
} // namespace tarvo::app
