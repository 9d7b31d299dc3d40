// The account screen's update controls in a real window: each state of the update row, the
// version line and the release panel, the download's progress, the check run through the screen
// by the shell, and a platform without in-app updates.

#include "settings_inputs.hpp"

#include "base/errors/update_exceptions.hpp"
#include "ui/app_text.hpp"

#include <QQuickItem>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace tarvo::app {
namespace {

using testing::SettingsCalls;

// Drives the settings page in a test window and checks what its update controls show. A test sets
// answers and inputs on calls, opens the page, clicks items by their object name, then reads back
// texts, colours, visibility and the recorded calls. Plain fields of calls reach an open page only
// through rebuild(), while answers set through calls.answers are used by the next request without
// one. A promise among the answers keeps a check or an installation pending until the test settles
// it, which makes the states in between observable.
QString text(const char *key) { return ui::AppText::value(ui::AppLanguage::english, QString::fromLatin1(key)); }
QString build42() { return QStringLiteral("Build: 42"); }
// The line as shown: a sentence loses its period before the separator.
QString withBuild(const QString &status) { return status + QStringLiteral(" · ") + build42(); }

// The fraction becomes a whole percent, and a half goes up: 0.005 is 0.5 percent and gives 1,
// while 0.004 gives 0. For the same reason 0.995 already reads 100 before the download is
// complete.
TEST(DownloadPercentTest, RoundsHalvesUp) {
    EXPECT_EQ(downloadPercent(0.42), 42);
    EXPECT_EQ(downloadPercent(0.5), 50);
    EXPECT_EQ(downloadPercent(0.995), 100);
    EXPECT_EQ(downloadPercent(0.004), 0);
    EXPECT_EQ(downloadPercent(0.005), 1);
    EXPECT_EQ(downloadPercent(1), 100);
}

// services comes first because screen and window are built from it. Each test gets a fresh
// fixture, so changed answers and inputs never carry over to the next test.
class SettingsUpdatesTest : public ::testing::Test {
protected:
    testing::ScreenServices services;
    testing::SettingsScreen screen{services};
    // Before the window: its views go first.
    std::unique_ptr<SettingsPage> page;
    testing::ScreenWindow window{services};
    SettingsCalls calls;

    void open() {
        // The new screen is shown before the one it replaces goes.
        auto opened = std::make_unique<SettingsPage>(screen.services, calls.inputs());
        // The page is still owned by the local pointer here. If it cannot be shown, the assertion
        // leaves open(), the new page is destroyed with that pointer, and the member keeps what it
        // had.
        ASSERT_TRUE(window.show(opened.get()));
        page = std::move(opened);
    }
    // Hands the open page a new set of inputs made from the current fields of calls, then waits
    // for a frame so that the items read afterwards show them.
    void rebuild() {
        page->setInputs(calls.inputs());
        window.waitForFrame();
    }
    // A successful click only means that the item was hit, not that the row reacted: it also
    // succeeds on the inert row. Tests therefore look at record->checks to learn whether a check
    // began.
    void check() {
        ASSERT_TRUE(window.click(QStringLiteral("settings-update-card")));
        window.waitForFrame();
    }
    [[nodiscard]] QColor lineColor() const {
        return window.find(QStringLiteral("settings-version-line"))->property("color").value<QColor>();
    }
    [[nodiscard]] QString rowLabel() const { return window.textOf(QStringLiteral("settings-update-card-label")); }
};

// One page goes through all the outcomes without being reopened, so each step starts from the
// state the previous one left. The order matters: the failed check is tried both with an update
// shown and with none.
TEST_F(SettingsUpdatesTest, EachCheckOutcomeShowsItsRowLineAndPanel) {
    open();
    // Idle, nothing known.
    EXPECT_EQ(rowLabel(), text("update_check"));
    EXPECT_TRUE(window.shown(QStringLiteral("settings-update-chevron")));
    EXPECT_EQ(window.textOf(QStringLiteral("settings-version-line")), build42());
    EXPECT_FALSE(window.shown(QStringLiteral("settings-release-panel")));
    EXPECT_FALSE(window.shown(QStringLiteral("settings-update-hint")));

    // Checking: the spinner, and a tap does nothing.
    calls.answers->check = async::Promise<SettingsCalls::CheckResult>();
    check();
    EXPECT_EQ(rowLabel(), text("update_checking"));
    EXPECT_TRUE(window.shown(QStringLiteral("settings-update-spinner")));
    EXPECT_FALSE(window.shown(QStringLiteral("settings-update-chevron")));
    // The promise is still unsettled, so this second press meets a running check and the count
    // stays at 1.
    check();
    EXPECT_EQ(calls.record->checks, 1);
    // No update service.
    calls.answers->check->complete(std::nullopt);
    // Waits for the page's own flag first, since the answer has to travel back through the pending
    // check; the frame after it lets the items follow.
    ASSERT_TRUE(window.waitFor([this] { return !page->updates()->checking(); }));
    window.waitForFrame();
    EXPECT_EQ(rowLabel(), text("update_check"));
    EXPECT_EQ(window.textOf(QStringLiteral("settings-version-line")), withBuild(QStringLiteral("The update server is not configured yet")));
    // QColor ignores the alpha byte of a plain RGB number, so the expected colour is opaque.
    EXPECT_EQ(lineColor(), QColor(0x91A1C6));
    // With the promise gone, the following checks are answered at once from checkResult or
    // checkFailure.
    calls.answers->check.reset();

    // An update: the panel with its notes and the enabled install button.
    calls.answers->checkResult = testing::offeredUpdate();
    check();
    EXPECT_EQ(window.textOf(QStringLiteral("settings-version-line")), withBuild(QStringLiteral("Version 2.0.0 is available")));
    EXPECT_TRUE(window.shown(QStringLiteral("settings-release-panel")));
    EXPECT_EQ(window.textOf(QStringLiteral("settings-release-notes")), testing::offeredUpdate().notesEn);
    EXPECT_TRUE(window.find(QStringLiteral("settings-install-button"))->isEnabled());
    EXPECT_EQ(window.textOf(QStringLiteral("settings-install-button-label")), text("update_download_install"));

    // A failed check while the update is shown: panel and version stay, the error stays hidden.
    calls.answers->checkFailure = std::make_exception_ptr(ClientUpdateException(QStringLiteral("network"), QStringLiteral("x")));
    // checkResult still holds the offered update, but a set checkFailure wins over it, so this
    // check does fail.
    check();
    EXPECT_TRUE(window.shown(QStringLiteral("settings-release-panel")));
    EXPECT_EQ(window.textOf(QStringLiteral("settings-version-line")), withBuild(QStringLiteral("Version 2.0.0 is available")));
    calls.answers->checkFailure = nullptr;

    // Up to date after an update was shown: the panel goes, the line in the success colour.
    calls.answers->checkResult = update::ClientUpdateCheckResult{};
    // A default-constructed result offers no update. Unlike the failed check before it, it
    // replaces the update that was shown.
    check();
    EXPECT_FALSE(window.shown(QStringLiteral("settings-release-panel")));
    EXPECT_EQ(window.textOf(QStringLiteral("settings-version-line")), withBuild(QStringLiteral("You are up to date")));
    EXPECT_EQ(lineColor(), QColor(0x65E8B7));

    // A failed check with nothing shown: its error text, muted.
    calls.answers->checkFailure = std::make_exception_ptr(ClientUpdateException(QStringLiteral("network"), QStringLiteral("x")));
    check();
    EXPECT_EQ(window.textOf(QStringLiteral("settings-version-line")),
              withBuild(QStringLiteral("Could not connect to the update server")));
    // The same muted colour as for the missing update service; of the outcomes here only being up
    // to date has its own colour.
    EXPECT_EQ(lineColor(), QColor(0x91A1C6));
}

// The missing callback has to be set before open(), which reads the inputs. The row keeps its
// usual label; only the absent chevron and the hint tell that it cannot be used.
TEST_F(SettingsUpdatesTest, WithoutACheckCallbackTheRowIsInertAndTheHintShows) {
    calls.updates = false;
    open();
    EXPECT_EQ(rowLabel(), text("update_check"));
    EXPECT_FALSE(window.shown(QStringLiteral("settings-update-chevron")));
    EXPECT_TRUE(window.shown(QStringLiteral("settings-update-hint")));
    EXPECT_EQ(window.textOf(QStringLiteral("settings-update-hint")), text("update_not_configured"));
    check();
    EXPECT_EQ(calls.record->checks, 0);
    // An update the shell found is still shown, without an install action.
    calls.availableUpdate = std::make_shared<const update::ClientUpdateCheckResult>(testing::offeredUpdate());
    rebuild();
    EXPECT_TRUE(window.shown(QStringLiteral("settings-release-panel")));
    EXPECT_FALSE(window.find(QStringLiteral("settings-install-button"))->isEnabled());
}

// The install promise stays unsettled through all the progress steps, so the page counts as
// installing until the test fails the promise at the end.
TEST_F(SettingsUpdatesTest, TheInstallControlsFollowTheDownloadProgress) {
    calls.availableUpdate = std::make_shared<const update::ClientUpdateCheckResult>(testing::offeredUpdate());
    calls.answers->install = async::Promise<void>();
    open();
    ASSERT_TRUE(window.click(QStringLiteral("settings-install-button")));
    ASSERT_EQ(calls.record->installs.size(), 1U);
    EXPECT_EQ(calls.record->installs.front(), testing::offeredUpdate());
    // Waiting before the first progress: indeterminate.
    const auto progress = [this] { return window.find(QStringLiteral("settings-update-progress")); };
    EXPECT_TRUE(window.shown(QStringLiteral("settings-update-progress")));
    // calls.progress is still empty, so there is neither a received size nor a total to compute a
    // fraction from.
    EXPECT_TRUE(progress()->property("indeterminate").toBool());
    EXPECT_EQ(window.textOf(QStringLiteral("settings-update-percent")), text("update_downloading"));
    EXPECT_EQ(window.textOf(QStringLiteral("settings-install-button-label")), text("update_downloading"));
    // A second press while it runs does nothing.
    ASSERT_TRUE(window.click(QStringLiteral("settings-install-button")));
    EXPECT_EQ(calls.record->installs.size(), 1U);

    struct Case {
        std::int64_t received;
        std::optional<std::int64_t> total;
        bool indeterminate;
        double value;
        QString percent;
    };
    // The bar takes the exact fraction and the text the rounded one: 995 of 1000 sets the bar to
    // 0.995 but reads 100%. Without a total there is no fraction, so the bar is indeterminate and
    // the text names the activity instead.
    const Case cases[] = {
        {512, 1024, false, 0.5, QStringLiteral("50%")},
        {0, std::nullopt, true, 0, text("update_downloading")},
        {995, 1000, false, 0.995, QStringLiteral("100%")},
        {4, 1000, false, 0.004, QStringLiteral("0%")},
        {1024, 1024, false, 1, QStringLiteral("100%")},
    };
    for (const Case &c : cases) {
        calls.progress = update::UpdateDownloadProgress{c.received, c.total};
        rebuild();
        EXPECT_EQ(progress()->property("indeterminate").toBool(), c.indeterminate) << c.received;
        EXPECT_DOUBLE_EQ(progress()->property("value").toDouble(), c.value) << c.received;
        EXPECT_EQ(window.textOf(QStringLiteral("settings-update-percent")), c.percent) << c.received;
    }
    ASSERT_TRUE(window.click(QStringLiteral("settings-update-cancel-button")));
    // Cancelling only calls back to the shell. The installation itself ends when its promise fails
    // below.
    EXPECT_EQ(calls.record->cancels, 1);
    // The cancelled download fails the installation: the button is enabled again.
    calls.progress.reset();
    rebuild();
    calls.answers->install->fail(std::make_exception_ptr(UpdateCancelledException()));
    ASSERT_TRUE(window.waitFor([this] { return !page->updates()->installing(); }));
    window.waitForFrame();
    EXPECT_TRUE(window.find(QStringLiteral("settings-install-button"))->isEnabled());
    EXPECT_EQ(window.textOf(QStringLiteral("settings-install-button-label")), text("update_download_install"));
    // The expected text is built from the same exception and language service, so the test does
    // not depend on the wording.
    EXPECT_EQ(page->updates()->updateMessage(),
              ui::AppTextContext(&services.language).errorText(std::make_exception_ptr(UpdateCancelledException())));
}

TEST_F(SettingsUpdatesTest, TheShellsCheckThroughTheScreenRunsOnceAndRevealsTheInstallButton) {
    calls.answers->check = async::Promise<SettingsCalls::CheckResult>();
    window.resize({470, 580});
    open();
    // The spy needs the page's controls, so it follows open(), and it must be in place before the
    // check completes or the signal would be missed.
    QSignalSpy reveals(page->updates(), &SettingsUpdateControls::revealInstallButton);
    auto first = page->checkForUpdate();
    auto second = page->checkForUpdate();
    // The second call finishes while the first still waits for its answer, which shows that it
    // neither starts a check nor joins the running one.
    testing::awaitTask(std::move(second));
    EXPECT_EQ(calls.record->checks, 1);
    calls.answers->check->complete(testing::offeredUpdate());
    testing::awaitTask(std::move(first));
    ASSERT_TRUE(window.waitFor([&reveals] { return reveals.count() == 1; }));
    // The button is scrolled into view once the animation has run.
    ASSERT_TRUE(window.waitFor([this] {
        const auto button = window.rectOf(QStringLiteral("settings-install-button"));
        return button.bottom() <= 580 && button.top() >= 0;
    }));
    window.resize({470, 780});
}

// Lack of support outweighs the other inputs: an available update is supplied, yet no panel
// appears. Build number 0 is printed like any other and not treated as absent.
TEST_F(SettingsUpdatesTest, WithoutUpdateSupportOnlyTheVersionAndBuildShow) {
    services.version.update(QStringLiteral("1.5.3"), false);
    calls.availableUpdate = std::make_shared<const update::ClientUpdateCheckResult>(testing::offeredUpdate());
    calls.buildNumber = 0;
    open();
    EXPECT_FALSE(window.shown(QStringLiteral("settings-update-card")));
    EXPECT_TRUE(window.shown(QStringLiteral("settings-version-row")));
    EXPECT_EQ(window.textOf(QStringLiteral("settings-version-row-label")), text("current_version"));
    EXPECT_FALSE(window.shown(QStringLiteral("settings-update-hint")));
    EXPECT_FALSE(window.shown(QStringLiteral("settings-release-panel")));
    EXPECT_EQ(window.textOf(QStringLiteral("settings-version-line")), QStringLiteral("Build: 0"));
}

} // namespace
} // namespace tarvo::app
