/*
 * Builds a settings page's inputs from plain fields, and the services for that page, so a test can
 * set up a state, drive the page and read what was called. SettingsCalls::inputs() copies the
 * plain fields as they stand, so they are set before the call. The record and the answers are
 * shared with the callbacks it builds, so a test can read the one and change the other afterwards.
 * SettingsScreen follows the same pattern for pages opened from the screen: its factories note the
 * inputs and return a demo page.
 */
#pragma once
// The account screen's inputs as the shell hands them, with every callback recorded. A callback
// answers at once unless the test holds it: then it waits for the promise the test settles.

#include "screen_test_kit.hpp"

#include "base/async/future.hpp"
#include "main/screens/settings/settings_page.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace tarvo::testing {

struct SettingsCalls {
    using CheckResult = std::optional<update::ClientUpdateCheckResult>;

    // Written at the start of a call, so a call that is held or about to throw is already counted.
    struct Record {
        std::vector<ui::AppLanguage> languages;
        int refreshes = 0;
        int signIns = 0;
        int logouts = 0;
        int checks = 0;
        std::vector<update::ClientUpdateCheckResult> installs;
        int cancels = 0;
        int supportOpened = 0;
    };

    // The answers; a held answer waits for the test.
    struct Answers {
        // An empty optional means not held. The callback looks here on each call, so a promise put
        // in after inputs() still holds the next logout.
        std::optional<async::Promise<void>> logout;
        std::optional<async::Promise<void>> language;
        std::optional<async::Promise<control::ControlUser>> refresh;
        std::optional<async::Promise<CheckResult>> check;
        std::optional<async::Promise<void>> install;
        // Answered at once when not held.
        CheckResult checkResult;
        // Thrown in place of checkResult, but only when check holds no promise: a held check ends
        // with what its promise gives.
        std::exception_ptr checkFailure;
        // Also applies after a held install: when the promise settles without an error and this is
        // set, the call still throws.
        std::exception_ptr installFailure;
        // Called with the chosen language before the wait ends (the shell tells the root view).
        std::function<void(ui::AppLanguage)> applyLanguage;
    };

    QString version = QStringLiteral("1.5.3");
    std::int64_t buildNumber = 42;
    ui::AppLanguage language = ui::AppLanguage::english;
    // Null means signed out: inputs() then leaves the session, the refresh and the logout unset,
    // whatever session says.
    std::shared_ptr<const control::ControlUser> user;
    // With a user: a session of that user (the device cell and the membership section need one).
    bool session = true;
    bool updates = true; // the check and install callbacks
    std::optional<update::UpdateDownloadProgress> progress;
    std::shared_ptr<const update::ClientUpdateCheckResult> availableUpdate;
    std::int64_t supportUnreadCount = 0;
    bool support = true;
    // Copies of a SettingsCalls share this pointer, so their calls add up in one record.
    std::shared_ptr<Record> record = std::make_shared<Record>();
    std::shared_ptr<Answers> answers = std::make_shared<Answers>();
    // What a refresh answers when it is not held; none: the account handed in.
    std::shared_ptr<std::optional<control::ControlUser>> refreshed = std::make_shared<std::optional<control::ControlUser>>();

    [[nodiscard]] app::SettingsPageInputs inputs() const {
        // The callbacks capture these copies instead of this, so they keep working when the
        // SettingsCalls they came from is gone.
        auto calls = record;
        auto held = answers;
        app::SettingsPageInputs built;
        built.version = version;
        built.buildNumber = buildNumber;
        built.language = language;
        built.onLanguageChanged = [calls, held](ui::AppLanguage chosen) -> QCoro::Task<void> {
            calls->languages.push_back(chosen);
            // Runs before the wait, so a test that holds the language sees the new one applied
            // while the callback is still pending.
            if (held->applyLanguage) {
                held->applyLanguage(chosen);
            }
            if (held->language) {
                auto waiting = held->language->future();
                co_await waiting;
            }
        };
        built.user = user;
        // A user with session false still reaches the page as built.user, but without tokens and
        // without the refresh and logout callbacks.
        if (user && session) {
            control::ControlSession signedIn;
            signedIn.user = *user;
            signedIn.accessToken = QStringLiteral("access-1");
            signedIn.deviceToken = QStringLiteral("device-1");
            built.session = signedIn;
            const auto fallback = *user;
            // The pointer is captured, not the account behind it: a test can fill refreshed after
            // inputs() and the next refresh returns that account. While it is empty, the user
            // copied at build time comes back.
            built.onRefreshAccount = [calls, held, fallback, answer = refreshed]() -> QCoro::Task<control::ControlUser> {
                ++calls->refreshes;
                if (held->refresh) {
                    auto waiting = held->refresh->future();
                    co_return co_await waiting;
                }
                co_return answer->value_or(fallback);
            };
            built.onLogout = [calls, held]() -> QCoro::Task<void> {
                ++calls->logouts;
                if (held->logout) {
                    auto waiting = held->logout->future();
                    co_await waiting;
                }
            };
        }
        built.onSignIn = [calls] { ++calls->signIns; };
        // Without updates both callbacks stay empty, yet the cancel callback, the progress and the
        // available update below are still handed over.
        if (updates) {
            built.onCheckForUpdate = [calls, held]() -> QCoro::Task<CheckResult> {
                ++calls->checks;
                if (held->check) {
                    auto waiting = held->check->future();
                    co_return co_await waiting;
                }
                if (held->checkFailure) {
                    std::rethrow_exception(held->checkFailure);
                }
                co_return held->checkResult;
            };
            built.onDownloadAndInstallUpdate = [calls, held](update::ClientUpdateCheckResult result) -> QCoro::Task<void> {
                calls->installs.push_back(std::move(result));
                if (held->install) {
                    auto waiting = held->install->future();
                    co_await waiting;
                }
                // Reads held again after the wait. A coroutine lambda's captures live in the
                // lambda object and not in the coroutine, so the callback must still exist when
                // the test settles the promise.
                if (held->installFailure) {
                    std::rethrow_exception(held->installFailure);
                }
            };
        }
        built.onCancelUpdate = [calls] { ++calls->cancels; };
        built.updateProgress = progress;
        built.updateCheckResult = availableUpdate;
        built.supportUnreadCount = supportUnreadCount;
        // An empty callback stands for no support; the unread count is passed either way.
        if (support) {
            built.onOpenSupport = [calls] { ++calls->supportOpened; };
        }
        return built;
    }
};

// An account of the test's own.
inline std::shared_ptr<const control::ControlUser> settingsUser(const QString &status, std::optional<Instant> allowedUntil,
                                                                std::optional<control::RegistrationTrial> trial = {}) {
    control::ControlUser user;
    user.id = QStringLiteral("user-1");
    user.username = QStringLiteral("alice");
    user.status = status;
    user.deviceLimit = 3;
    user.allowedUntil = allowedUntil;
    user.trial = trial;
    return std::make_shared<const control::ControlUser>(user);
}

// An update check that offers version 2.0.0 with notes in each language.
inline update::ClientUpdateCheckResult offeredUpdate(std::int64_t size = 1024) {
    // Version 2.0.0 and build 200 lie above the SettingsCalls defaults of 1.5.3 and 42, so the
    // offer is newer than the running client; keep that order when changing either.
    update::ClientUpdateCheckResult result;
    result.updateAvailable = true;
    result.version = QStringLiteral("2.0.0");
    result.buildNumber = 200;
    result.notesEn = QStringLiteral("Faster connections and a new account screen.");
    result.notesRu = QStringLiteral("Быстрее подключение и новый экран аккаунта.");
    result.notesZh = QStringLiteral("连接更快，账号页面焕然一新。");
    update::ClientUpdateArtifact artifact;
    artifact.fileName = QStringLiteral("Tarvo-2.0.0.zip");
    artifact.size = size;
    // Has the form of a SHA-256 in hex, 64 digits, but is not computed from any file.
    artifact.sha256 = QString(64, QLatin1Char('a'));
    artifact.downloadUrl = QUrl(QStringLiteral("https://updates.test/Tarvo-2.0.0.zip"));
    result.artifact = artifact;
    return result;
}

// The account screen's services over the kit's: the device page and the purchase page are the
// kit's demo page, each recording what it was opened with.
struct SettingsScreen {
    struct Pushed {
        std::vector<app::DeviceManagementPageInputs> devicePages;
        std::vector<app::PaymentPageInputs> paymentPages;
    };

    // The services point into screen and the page factories keep a reference to it, so it must
    // outlive this object and any page using them. A null launcher or lifecycle is passed on as
    // null.
    SettingsScreen(ScreenServices &screen, ui::UrlLauncherClient *launcher = nullptr,
                   const ui::AppLifecycle *lifecycle = nullptr)
        : pushed(std::make_shared<Pushed>()) {
        // The factories share the record through this copy instead of capturing this, so a copied
        // or moved SettingsScreen still sees the pages they open.
        auto record = pushed;
        this->services = {
            .language = &screen.language,
            .version = &screen.version,
            .navigator = &screen.navigator,
            .modals = &screen.modals,
            .notices = &screen.notices,
            .launcher = launcher,
            .clock = &screen.clock,
            .lifecycle = lifecycle,
            .afterNextFrame = {},
            .pages = {.devicePage =
                          [record, &screen](app::DeviceManagementPageInputs inputs) -> QObject * {
                              record->devicePages.push_back(inputs);
                              return new DemoPage(&screen.language, screen.navigator, nullptr);
                          },
                      .paymentPage =
                          [record, &screen](app::PaymentPageInputs inputs) -> QObject * {
                              record->paymentPages.push_back(inputs);
                              return new DemoPage(&screen.language, screen.navigator, nullptr);
                          }},
            .websiteUrl = QStringLiteral("https://tarvo.example/"),
            .zone = QTimeZone(3 * 3600),
        };
    }

    // Filled in the constructor's body, once pushed, which is declared after it, has been created.
    app::SettingsPage::Services services;
    std::shared_ptr<Pushed> pushed;
};

} // namespace tarvo::testing
