#pragma once

#include "main/screens/settings/official_website.hpp"
#include "main/screens/settings/settings_account_view.hpp"
#include "main/screens/settings/settings_layout_metrics.hpp"
#include "main/screens/settings/settings_page_inputs.hpp"
#include "main/screens/settings/settings_pages.hpp"
#include "main/screens/settings/settings_update_controls.hpp"
#include "main/screens/settings/trial_membership_card.hpp"

#include "main/app_version_scope.hpp"
#include "base/time/clock.hpp"
#include "ui/app_lifecycle.hpp"
#include "ui/app_notice.hpp"
#include "ui/modal_presenter.hpp"
#include "ui/page_navigator.hpp"
#include "ui/screen_controller.hpp"
#include "ui/url_launcher_client.hpp"

#include <QTimeZone>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <memory>

namespace tarvo::app {

// An account date as the account screen writes it: the local date, YYYY-MM-DD.
[[nodiscard]] QString formatAccountDate(Instant instant, const QTimeZone &zone);

// The account screen: the title with the web site button, the account card with the membership
// banner or the trial card (or, signed out, the card that invites to sign in), the support entry,
// the preferences (language and updates) and the sign-out row. It keeps only view state: the
// language it shows, the account on display, which a refresh or the purchase page may replace
// until the shell hands a different account object, and the update controls' state. Every
// action runs through a callback of the shell or the session; each operation checks after every
// wait that the screen still exists, and a flag per operation makes a second start do nothing.
class SettingsPage : public ui::ScreenController {
    Q_OBJECT
    QML_NAMED_ELEMENT(SettingsPageController)
    QML_UNCREATABLE("Made by the shell.")
    Q_CLASSINFO("view", "qrc:/qt/qml/Tarvo/Screens/SettingsPage.qml")
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString websiteLabel READ websiteLabel CONSTANT)
    Q_PROPERTY(QString websiteTooltip READ websiteTooltip NOTIFY changed)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY changed)
    // The account card.
    Q_PROPERTY(QString userName READ userName NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(bool statusSuccess READ statusSuccess NOTIFY changed)
    Q_PROPERTY(QString validUntilCaption READ validUntilCaption NOTIFY changed)
    Q_PROPERTY(QString validUntilText READ validUntilText NOTIFY changed)
    Q_PROPERTY(QString deviceLimitCaption READ deviceLimitCaption NOTIFY changed)
    Q_PROPERTY(QString deviceCountText READ deviceCountText NOTIFY changed)
    Q_PROPERTY(bool devicesOpenable READ devicesOpenable NOTIFY changed)
    // Under the account card: "" (none), "banner" or "trial".
    Q_PROPERTY(QString membershipElement READ membershipElement NOTIFY changed)
    Q_PROPERTY(bool bannerEnabled READ bannerEnabled NOTIFY changed)
    Q_PROPERTY(QString bannerTitle READ bannerTitle NOTIFY changed)
    Q_PROPERTY(QString bannerDetail READ bannerDetail NOTIFY changed)
    Q_PROPERTY(QString bannerAction READ bannerAction NOTIFY changed)
    Q_PROPERTY(tarvo::app::TrialMembershipCard *trialCard READ trialCard NOTIFY changed)
    // The signed-out card.
    Q_PROPERTY(QString signedOutTitle READ signedOutTitle NOTIFY changed)
    Q_PROPERTY(QString signedOutLabel READ signedOutLabel NOTIFY changed)
    Q_PROPERTY(QString signInHint READ signInHint NOTIFY changed)
    Q_PROPERTY(QString signInText READ signInText NOTIFY changed)
    Q_PROPERTY(bool supportShown READ supportShown NOTIFY changed)
    Q_PROPERTY(QString supportTitle READ supportTitle NOTIFY changed)
    Q_PROPERTY(qint64 supportUnreadCount READ supportUnreadCount NOTIFY changed)
    Q_PROPERTY(QString preferencesCaption READ preferencesCaption NOTIFY changed)
    Q_PROPERTY(QString languageLabel READ languageLabel NOTIFY changed)
    Q_PROPERTY(QString languageName READ languageName NOTIFY changed)
    Q_PROPERTY(tarvo::app::SettingsUpdateControls *updates READ updates CONSTANT)
    Q_PROPERTY(bool logoutShown READ logoutShown NOTIFY changed)
    Q_PROPERTY(bool logoutEnabled READ logoutEnabled NOTIFY changed)
    Q_PROPERTY(QString accountCaption READ accountCaption NOTIFY changed)
    Q_PROPERTY(QString logoutText READ logoutText NOTIFY changed)

public:
    struct Services {
        const ui::LanguageScope *language = nullptr;
        const AppVersionScope *version = nullptr;
        ui::PageNavigator *navigator = nullptr;
        ui::ModalPresenter *modals = nullptr;
        ui::AppNoticeHost *notices = nullptr;
        ui::UrlLauncherClient *launcher = nullptr;
        Clock *clock = nullptr;
        const ui::AppLifecycle *lifecycle = nullptr;
        // Runs work once the window has drawn its next frame; none: on a later turn of the loop.
        std::function<void(std::function<void()>)> afterNextFrame;
        SettingsPages pages;
        QString websiteUrl = officialWebsiteUrl();
        // Account dates are written in this zone.
        QTimeZone zone = QTimeZone::systemTimeZone();
    };

    // Takes the language, the account and the update on display from `inputs` and starts one
    // account refresh (signed out there is nothing to refresh).
    SettingsPage(Services services, SettingsPageInputs inputs, QObject *parent = nullptr);
    ~SettingsPage() override;

    void setInputs(SettingsPageInputs inputs);
    [[nodiscard]] const SettingsPageInputs &inputs() const { return _inputs; }

    [[nodiscard]] QString title() const { return t(QStringLiteral("settings")); }
    [[nodiscard]] QString websiteLabel() const { return officialWebsiteHost(_services.websiteUrl); }
    [[nodiscard]] QString websiteTooltip() const { return t(QStringLiteral("official_website")); }
    [[nodiscard]] bool signedIn() const { return _user != nullptr; }
    [[nodiscard]] QString userName() const { return _user ? _user->username : QString(); }
    [[nodiscard]] QString statusText() const;
    [[nodiscard]] bool statusSuccess() const;
    [[nodiscard]] QString validUntilCaption() const { return t(QStringLiteral("valid_until")); }
    [[nodiscard]] QString validUntilText() const;
    [[nodiscard]] QString deviceLimitCaption() const { return t(QStringLiteral("device_limit")); }
    [[nodiscard]] QString deviceCountText() const;
    [[nodiscard]] bool devicesOpenable() const { return _inputs.session.has_value(); }
    [[nodiscard]] QString membershipElement() const;
    [[nodiscard]] bool bannerEnabled() const;
    [[nodiscard]] QString bannerTitle() const { return t(QStringLiteral("membership_service")); }
    [[nodiscard]] QString bannerDetail() const { return validUntilCaption() + QLatin1Char(' ') + validUntilText(); }
    [[nodiscard]] QString bannerAction() const;
    [[nodiscard]] TrialMembershipCard *trialCard() const { return _trialCard; }
    [[nodiscard]] QString signedOutTitle() const { return t(QStringLiteral("tarvo_account")); }
    [[nodiscard]] QString signedOutLabel() const { return t(QStringLiteral("account_logged_out")); }
    [[nodiscard]] QString signInHint() const { return t(QStringLiteral("account_login_hint")); }
    [[nodiscard]] QString signInText() const { return t(QStringLiteral("login_account")); }
    [[nodiscard]] bool supportShown() const { return static_cast<bool>(_inputs.onOpenSupport); }
    [[nodiscard]] QString supportTitle() const { return t(QStringLiteral("support_entry_title")); }
    [[nodiscard]] qint64 supportUnreadCount() const { return _inputs.supportUnreadCount; }
    [[nodiscard]] QString preferencesCaption() const { return t(QStringLiteral("preferences")); }
    [[nodiscard]] QString languageLabel() const { return t(QStringLiteral("language")); }
    [[nodiscard]] QString languageName() const;
    [[nodiscard]] SettingsUpdateControls *updates() const { return _updates; }
    [[nodiscard]] bool logoutShown() const { return _user && _inputs.onLogout; }
    [[nodiscard]] bool logoutEnabled() const { return !_loggingOut; }
    [[nodiscard]] QString accountCaption() const { return t(QStringLiteral("account_section")); }
    [[nodiscard]] QString logoutText() const { return t(QStringLiteral("logout_account")); }

    // The account on display and the language the screen shows.
    [[nodiscard]] const std::shared_ptr<const control::ControlUser> &user() const { return _user; }
    [[nodiscard]] ui::AppLanguage language() const { return _language; }
    [[nodiscard]] bool loggingOut() const { return _loggingOut; }
    [[nodiscard]] bool refreshingAccount() const { return _refreshingAccount; }

    // The sizes of the screen for the height available to it.
    Q_INVOKABLE tarvo::app::SettingsLayoutMetrics metricsFor(double height) const {
        return SettingsLayoutMetrics::forHeight(height);
    }

    Q_INVOKABLE void openOfficialWebsite();
    Q_INVOKABLE void signIn();
    Q_INVOKABLE void openDevices();
    Q_INVOKABLE void openSupport();
    Q_INVOKABLE void openPayments();
    Q_INVOKABLE void confirmLogout();
    Q_INVOKABLE void showLanguagePicker();

    // The update check, also run by the shell for the notification action "update".
    [[nodiscard]] QCoro::Task<void> checkForUpdate() { return _updates->checkForUpdate(); }
    // Reloads the account; a refresh while one runs is dropped and failures are ignored.
    [[nodiscard]] QCoro::Task<void> refreshManagedAccount();
    [[nodiscard]] QCoro::Task<void> changeLanguage(ui::AppLanguage chosen);

private:
    [[nodiscard]] SettingsUpdateControls::Inputs _updateInputs() const;
    [[nodiscard]] TextLookup _textLookup() const;
    [[nodiscard]] Instant _now() const;
    [[nodiscard]] SettingsAccountView _accountView() const;
    void _setUser(std::shared_ptr<const control::ControlUser> user);
    void _syncTrialCard();
    [[nodiscard]] TrialMembershipCard::Inputs _trialCardInputs();
    QCoro::Task<void> _openDevices();
    QCoro::Task<void> _openPayments();
    QCoro::Task<void> _confirmLogout();
    QCoro::Task<void> _openOfficialWebsite();
    QCoro::Task<void> _showLanguagePicker();

    Services _services;
    SettingsPageInputs _inputs;
    ui::AppLanguage _language;
    std::shared_ptr<const control::ControlUser> _user;
    bool _refreshingAccount = false;
    bool _loggingOut = false;
    SettingsUpdateControls *_updates;
    TrialMembershipCard *_trialCard = nullptr;
};

} // namespace tarvo::app
