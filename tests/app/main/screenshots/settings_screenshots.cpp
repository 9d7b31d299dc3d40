// Draws the account screen in the main window's frame, each listed state in Russian, Chinese and
// English at 470 × 780, 470 × 580 and 360 × 580, and saves them as "settings-<ru|zh|en>-<state>.png"
// (the smaller ones with "-470x580" or "-360x580"), with one sheet per state and size holding the
// three languages side by side, in the folder it is given:
//   tarvo_settings_screenshots OUTPUT_FOLDER
// Every frame gets the text checks of the screen lane; a fault exits 1.

#include "screen_inputs.hpp"
#include "settings_inputs.hpp"
#include "screenshot_files.hpp"

#include "base/errors/update_exceptions.hpp"

#include <QDir>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickStyle>

#include <cstdio>
#include <functional>

namespace {

using namespace tarvo;
using tarvo::testing::SettingsCalls;

// Each picture is built from nothing: main makes new services, inputs, page, frame and window for
// every state, size and language, so nothing carries over between frames. A state first fills the
// SettingsCalls, the page and frame are made from them, and its optional second step acts on the
// page once the window shows it. After the frames that let the screen settle, the picture is
// checked and saved, and the three languages are joined into a sheet. A fault only sets the exit
// status, so the remaining pictures are still made.
constexpr auto kDay = std::chrono::hours(24);

// Scrolls the install controls into view, as the screen does after a check found an update.
void revealInstallControls(app::SettingsPage &page, tarvo::testing::ScreenWindow &) {
    // Emits the signal directly instead of running a check, so the offered update comes from the
    // inputs alone.
    emit page.updates()->revealInstallButton();
}

// Scrolls to the end of the screen, where the download's progress shows.
void scrollToEnd(app::SettingsPage &, tarvo::testing::ScreenWindow &window) {
    // The content height is known only after a layout pass, so a frame has to go by before the end
    // is worked out.
    window.waitForFrame();
    QQuickItem *scroller = window.find(QStringLiteral("settings-scroller"));
    // The last scroll position is content height minus visible height: 1400 in 700 gives 700.
    // Content of 500 in 700 would give -200, which is raised to 0.
    scroller->setProperty("contentY", std::max(0.0, scroller->property("contentHeight").toDouble() - scroller->height()));
}

// The name becomes part of the file names, so it has to be unique in the list or a later state
// overwrites an earlier one.
struct State {
    const char *name;
    // The time comes from the services' own clock, so "30 days left" is measured against the clock
    // the page is given.
    std::function<void(SettingsCalls &, Instant now)> inputs;
    // What is done on the shown screen before the frame is taken.
    std::function<void(app::SettingsPage &, tarvo::testing::ScreenWindow &)> then;
};

// An active account with 30 days left. The update states call it first and add their own values to
// it.
void member(SettingsCalls &c, Instant now) { c.user = tarvo::testing::settingsUser(QStringLiteral("active"), now + 30 * kDay); }

std::vector<State> states() {
    // A quarter of the trial is used: 1.25 of 5 billion. The lambda below copies it, because the
    // lambda outlives this function.
    const control::RegistrationTrial running{5'000'000'000, 1'250'000'000};
    return {
        {"signed-out", [](SettingsCalls &, Instant) {}, {}},
        {"membership", member, {}},
        {"unpaid", [](SettingsCalls &c, Instant) { c.user = tarvo::testing::settingsUser(QStringLiteral("unpaid"), std::nullopt); }, {}},
        {"trial-running",
         [running](SettingsCalls &c, Instant now) {
             c.user = tarvo::testing::settingsUser(QStringLiteral("active"), now + kDay, running);
         },
         {}},
        {"trial-ended",
         [](SettingsCalls &c, Instant now) {
             // The end date is one day ahead, as in the running trial; only the second amount, now
             // equal to the first, makes this trial an ended one.
             c.user = tarvo::testing::settingsUser(QStringLiteral("active"), now + kDay,
                                            control::RegistrationTrial{5'000'000'000, 5'000'000'000});
         },
         {}},
        {"language-sheet", member, [](app::SettingsPage &page, tarvo::testing::ScreenWindow &) { page.showLanguagePicker(); }},
        {"sign-out-dialog", member, [](app::SettingsPage &page, tarvo::testing::ScreenWindow &) { page.confirmLogout(); }},
        {"update-available",
         [](SettingsCalls &c, Instant now) {
             member(c, now);
             c.availableUpdate = std::make_shared<const update::ClientUpdateCheckResult>(tarvo::testing::offeredUpdate());
         },
         revealInstallControls},
        {"downloading-42",
         [](SettingsCalls &c, Instant now) {
             member(c, now);
             c.availableUpdate = std::make_shared<const update::ClientUpdateCheckResult>(tarvo::testing::offeredUpdate());
             // 430 / 1024 is 41.99 %, which shows as 42 only when rounded; cutting off the
             // fraction would show 41.
             c.progress = update::UpdateDownloadProgress{430, 1024};
         },
         scrollToEnd},
        {"check-failed",
         [](SettingsCalls &c, Instant now) {
             member(c, now);
             // This only prepares the failure. It comes up when the step below runs the check and
             // waits for it to end.
             c.answers->checkFailure =
                 std::make_exception_ptr(ClientUpdateException(QStringLiteral("network"), QStringLiteral("down")));
         },
         [](app::SettingsPage &page, tarvo::testing::ScreenWindow &) { (void)tarvo::testing::awaitTask(page.checkForUpdate()); }},
    };
}

} // namespace

int main(int argc, char **argv) {
    // Animations advance a fixed step per frame instead of following real time, so a sheet has
    // opened equally far after the same number of frames. It is set before the application object
    // exists so that Qt finds it.
    qputenv("QSG_FIXED_ANIMATION_STEP", "1");
    QGuiApplication application(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    // Checked after QGuiApplication is made, because that removes Qt's own options, such as
    // -platform, from argc.
    if (argc != 2) {
        std::fprintf(stderr, "usage: tarvo_settings_screenshots OUTPUT_FOLDER\n");
        return 2;
    }
    const QDir output(QString::fromLocal8Bit(argv[1]));
    // An existing folder counts as success, so a second run overwrites its pictures.
    if (!QDir().mkpath(output.path())) {
        return 1;
    }
    int status = 0;
    for (const State &state : states()) {
        for (const QSize size : {QSize(470, 780), QSize(470, 580), QSize(360, 580)}) {
            const QString suffix =
                size == QSize(470, 780) ? QString() : QStringLiteral("-%1x%2").arg(size.width()).arg(size.height());
            std::vector<QImage> languages;
            for (const ui::AppLanguage language :
                 {ui::AppLanguage::russian, ui::AppLanguage::chinese, ui::AppLanguage::english}) {
                // The order of these locals matters: they are destroyed in reverse, so the window
                // goes first, then the frame and the page, and last the services they point to.
                tarvo::testing::ScreenServices services;
                services.language.setLanguage(language);
                tarvo::testing::SettingsScreen screen(services);
                SettingsCalls calls;
                calls.language = language;
                calls.supportUnreadCount = 2;
                state.inputs(calls, services.clock.now());
                app::SettingsPage page(screen.services, calls.inputs());
                app::CompactLayout frame({.language = &services.language,
                                          .version = &services.version,
                                          .navigator = &services.navigator,
                                          .modals = &services.modals});
                tarvo::testing::FrameCalls frameCalls;
                frameCalls.section = app::AppSection::settings;
                frameCalls.content = &page;
                // Follows the account in the inputs, so the signed-out state also gets a
                // signed-out frame.
                frameCalls.signedIn = calls.user != nullptr;
                frameCalls.languageName = ui::appLanguageName(language);
                frame.setInputs(frameCalls.inputs());
                tarvo::testing::ScreenWindow window(services, size);
                const bool shown = window.show(&frame);
                if (state.then) {
                    state.then(page, window);
                }
                for (int frameCount = 0; frameCount < 30; ++frameCount) { // sheets and dialogs settle
                    window.waitForFrame();
                }
                const QString file = output.filePath(
                    QStringLiteral("settings-%1-%2%3.png").arg(services.language.code(), QLatin1String(state.name), suffix));
                // The languages list is passed along to gather the three pictures for the sheet
                // saved after this loop.
                if (!tarvo::testing::saveCheckedScreenshot(window, shown, file, languages)) {
                    status = 1;
                }
            }
            const QString sheet = output.filePath(
                QStringLiteral("settings-%1%2-sheet.png").arg(QLatin1String(state.name), suffix));
            if (!tarvo::testing::sideBySide(languages).save(sheet)) {
                status = 1;
            }
        }
    }
    return status;
}
