// The trial card on the account screen in a real window: the running and ended forms from the
// account's numbers, and its refresh every 15 s while its page is uncovered and the application
// resumed, on the fake clock.

#include "settings_inputs.hpp"

#include "ui/app_text.hpp"

#include <QQuickItem>

#include <gtest/gtest.h>

namespace tarvo::app {
namespace {

using testing::SettingsCalls;
using testing::settingsUser;

QString text(const char *key) { return ui::AppText::value(ui::AppLanguage::english, QString::fromLatin1(key)); }

// `kTick` equals the card's refresh interval, so one step brings exactly one refresh. If the
// interval changes, this constant and the 14 s + 1 s split further down change with it.
constexpr auto kDay = std::chrono::hours(24);
constexpr auto kTick = std::chrono::seconds(15);

// The lifecycle stands before the screen because the screen takes its address. It starts resumed,
// so refreshes run unless a test pauses them.
class TrialCardTest : public ::testing::Test {
protected:
    testing::ScreenServices services;
    ui::ManualAppLifecycle lifecycle{true};
    testing::SettingsScreen screen{services, nullptr, &lifecycle};
    // Before the window: its views go first.
    std::unique_ptr<SettingsPage> page;
    testing::ScreenWindow window{services};
    SettingsCalls calls;

    // Limit and use are in bytes, and `until` counts from the fake clock's present, so a negative
    // value gives a trial that is already over. The user is set first because the page is built
    // from `calls.inputs()`.
    void open(const char *status, std::int64_t limit, std::int64_t used, Duration until = 30 * kDay) {
        calls.user = settingsUser(QString::fromLatin1(status), services.clock.now() + until,
                                  control::RegistrationTrial{limit, used});
        // The new screen is shown before the one it replaces goes.
        auto opened = std::make_unique<SettingsPage>(screen.services, calls.inputs());
        ASSERT_TRUE(window.show(opened.get()));
        page = std::move(opened);
    }
    // Advancing the fake clock makes the due timer fire without real waiting. The frame after it
    // lets the new values reach the items before a test reads their texts.
    void tick() {
        services.clock.advance(kTick);
        window.waitForFrame();
    }
    // Divides the bar's width by that of its parent item, which gives a share from 0 to 1 at every
    // window size. The share is what is left of the trial, not what is used.
    [[nodiscard]] double barShare() const {
        const auto bar = window.rectOf(QStringLiteral("settings-trial-bar"));
        const auto card = window.find(QStringLiteral("settings-trial-bar"))->parentItem();
        return bar.width() / card->width();
    }
};

TEST_F(TrialCardTest, ARunningTrialShowsWhatIsLeftAndUsed) {
    struct Case {
        std::int64_t limit;
        std::int64_t used;
        const char *amounts;
        double share;
        const char *used_;
    };
    // A GB is 10^9 bytes here: 1'000'000'000 less 250'000'000 used leaves 0.75 GB and a bar at
    // 0.75. 500'000 bytes are 0.0005 GB, which shows as "<0.001" instead of rounding to zero.
    // Whole amounts drop their decimals, while 10.25 keeps both.
    const Case cases[] = {
        {1'000'000'000, 250'000'000, "0.75 GB / 1 GB", 0.75, "0.25"},
        {1'000'000'000, 0, "1 GB / 1 GB", 1, "0"},
        {500'000, 0, "<0.001 GB / <0.001 GB", 1, "0"},
        {10'250'000'000, 0, "10.25 GB / 10.25 GB", 1, "0"},
    };
    for (const Case &c : cases) {
        open("active", c.limit, c.used);
        SCOPED_TRACE(c.amounts);
        EXPECT_TRUE(window.shown(QStringLiteral("settings-trial-card")));
        EXPECT_FALSE(window.shown(QStringLiteral("settings-renew-button")));
        EXPECT_EQ(window.textOf(QStringLiteral("settings-trial-title")), text("trial_active"));
        EXPECT_EQ(window.textOf(QStringLiteral("settings-trial-amounts")), QString::fromUtf8(c.amounts));
        EXPECT_NEAR(barShare(), c.share, 0.01);
        // Only the number is filled in; the unit comes from the translated sentence itself, which
        // the next test checks for each language.
        EXPECT_EQ(window.textOf(QStringLiteral("settings-trial-usage")),
                  text("trial_usage").replace(QStringLiteral("{used}"), QString::fromLatin1(c.used_)));
        EXPECT_TRUE(window.shown(QStringLiteral("settings-trial-buy-button")));
        EXPECT_FALSE(window.shown(QStringLiteral("settings-trial-ended-text")));
    }
    // Uses the page of the last case, which is still open. A depth of 1 means the button pushed
    // one page.
    ASSERT_TRUE(window.click(QStringLiteral("settings-trial-buy-button")));
    EXPECT_TRUE(window.waitFor([this] { return services.navigator.depth() == 1; }));
}

TEST_F(TrialCardTest, TheUsageLineWritesTheAmountsUnitInEachLanguage) {
    for (const ui::AppLanguage language : {ui::AppLanguage::russian, ui::AppLanguage::chinese, ui::AppLanguage::english}) {
        // Set before `open()`, so each page is built with its language already in place.
        services.language.setLanguage(language);
        open("active", 1'000'000'000, 250'000'000);
        SCOPED_TRACE(ui::appLanguageName(language).toStdString());
        EXPECT_TRUE(window.textOf(QStringLiteral("settings-trial-amounts")).endsWith(QStringLiteral(" GB")));
        EXPECT_TRUE(window.textOf(QStringLiteral("settings-trial-usage")).contains(QStringLiteral("0.25 GB")));
    }
}

TEST_F(TrialCardTest, AnEndedTrialSaysWhyAndOffersAMembership) {
    struct Case {
        const char *status;
        std::int64_t used;
        Duration until;
        const char *why;
    };
    // In the first row use equals the limit, so reaching it exactly already ends the trial
    // although 30 days remain. In the second the status alone ends it, with traffic and time left.
    // In the third the date is a day past while the status still says active.
    const Case cases[] = {
        {"active", 1'000'000'000, 30 * kDay, "trial_exhausted"},
        {"unpaid", 100, 30 * kDay, "trial_expired"},
        {"active", 100, -kDay, "trial_expired"},
    };
    for (const Case &c : cases) {
        open(c.status, 1'000'000'000, c.used, c.until);
        SCOPED_TRACE(c.why);
        EXPECT_EQ(window.textOf(QStringLiteral("settings-trial-title")), text("trial_ended"));
        EXPECT_EQ(window.textOf(QStringLiteral("settings-trial-ended-text")), text(c.why));
        EXPECT_FALSE(window.shown(QStringLiteral("settings-trial-amounts")));
        // The full-width purchase button in place of the header's.
        EXPECT_TRUE(window.shown(QStringLiteral("settings-trial-buy-button")));
        // The button's name is the same in both forms of the card, so its width tells them apart.
        EXPECT_GT(window.rectOf(QStringLiteral("settings-trial-buy-button")).width(),
                  window.rectOf(QStringLiteral("settings-trial-card")).width() * 0.8);
    }
}

TEST_F(TrialCardTest, RefreshesEvery15SecondsOnlyWhileUncoveredAndResumed) {
    open("active", 1'000'000'000, 0);
    EXPECT_EQ(calls.record->refreshes, 1); // at creation
    tick();
    EXPECT_EQ(calls.record->refreshes, 2);
    // 14 s after the last refresh nothing may happen yet; the one second that follows completes
    // the interval.
    services.clock.advance(std::chrono::seconds(14));
    EXPECT_EQ(calls.record->refreshes, 2);
    services.clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(calls.record->refreshes, 3);

    // The two ticks under the covering page are lost, not saved up: returning and waiting one
    // interval adds one refresh, from 3 to 4. The pause below follows the same rule, from 4 to 5.
    window.pushDemoPage(); // a page over the screen
    tick();
    tick();
    EXPECT_EQ(calls.record->refreshes, 3);
    services.navigator.pop();
    tick();
    EXPECT_EQ(calls.record->refreshes, 4);

    lifecycle.setResumed(false);
    tick();
    EXPECT_EQ(calls.record->refreshes, 4);
    lifecycle.setResumed(true);
    tick();
    EXPECT_EQ(calls.record->refreshes, 5);
}

TEST_F(TrialCardTest, ATickDuringASlowRefreshSendsNoSecondRequest) {
    // An uncompleted promise keeps the creation's refresh in flight until the test answers it. It
    // has to be in place before `open()`, which starts that request.
    calls.answers->refresh = async::Promise<control::ControlUser>();
    open("active", 1'000'000'000, 0);
    tick();
    tick();
    EXPECT_EQ(calls.record->refreshes, 1);
    // The answer is a copy of the user with 400'000'000 bytes used, so 1 GB less 0.4 GB must show
    // as 0.6 GB. This also proves that the late answer still reaches the card.
    auto used = *calls.user;
    used.trial->usedBytes = 400'000'000;
    calls.answers->refresh->complete(used);
    window.waitForFrame();
    EXPECT_EQ(window.textOf(QStringLiteral("settings-trial-amounts")), QStringLiteral("0.6 GB / 1 GB"));
}

TEST_F(TrialCardTest, AnEndDateThatPassesEndsTheTrialAtTheNextTick) {
    // The first tick comes at 15 s, with 5 s left, and the second at 30 s, 10 s past the end. The
    // status stays "active" throughout, so the date alone has to end the trial.
    open("active", 1'000'000'000, 0, std::chrono::seconds(20));
    EXPECT_EQ(window.textOf(QStringLiteral("settings-trial-title")), text("trial_active"));
    tick();
    EXPECT_EQ(window.textOf(QStringLiteral("settings-trial-title")), text("trial_active"));
    tick();
    EXPECT_EQ(window.textOf(QStringLiteral("settings-trial-title")), text("trial_ended"));
    EXPECT_EQ(window.textOf(QStringLiteral("settings-trial-ended-text")), text("trial_expired"));
}

} // namespace
} // namespace tarvo::app
