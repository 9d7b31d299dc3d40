#include "main/screens/settings/settings_page.hpp"

#include "main/screens/settings/settings_language_sheet.hpp"

#include "base/async/spawn.hpp"
#include "ui/app_text_context.hpp"

#include <QDateTime>
#include <QPointer>

namespace tarvo::app {

QString formatAccountDate(Instant instant, const QTimeZone &zone) {
    const QDate date = QDateTime::fromMSecsSinceEpoch(instant.microseconds() / 1000, zone).date();
    return QStringLiteral("%1-%2-%3")
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

SettingsPage::SettingsPage(Services services, SettingsPageInputs inputs, QObject *parent)
    : ui::ScreenController(services.language, parent), _services(std::move(services)), _inputs(std::move(inputs)),
      _language(_inputs.language), _user(_inputs.user),
      _updates(new SettingsUpdateControls({.language = _services.language,
                                           .version = _services.version,
                                           .navigator = _services.navigator,
                                           .afterNextFrame = _services.afterNextFrame},
                                          _updateInputs(), this)) {
    _updates->setNotesLanguage(ui::appLanguageName(_language));
    _syncTrialCard();
    async::spawn(refreshManagedAccount());
}

SettingsPage::~SettingsPage() = default;

void SettingsPage::setInputs(SettingsPageInputs inputs) {
    const bool newUser = inputs.user != _inputs.user;
    _inputs = std::move(inputs);
    _updates->setInputs(_updateInputs());
    if (newUser) {
        _user = _inputs.user;
    }
    _syncTrialCard();
    emit changed();
}

SettingsUpdateControls::Inputs SettingsPage::_updateInputs() const {
    return {.version = _inputs.version,
            .buildNumber = _inputs.buildNumber,
            .onCheckForUpdate = _inputs.onCheckForUpdate,
            .onDownloadAndInstallUpdate = _inputs.onDownloadAndInstallUpdate,
            .onCancelUpdate = _inputs.onCancelUpdate,
            .updateProgress = _inputs.updateProgress,
            .availableUpdate = _inputs.updateCheckResult};
}

TextLookup SettingsPage::_textLookup() const {
    return [scope = QPointer<const ui::LanguageScope>(languageScope())](const QString &key) {
        return ui::AppTextContext(scope.data()).t(key);
    };
}

Instant SettingsPage::_now() const {
    return _services.clock != nullptr ? _services.clock->now() : Instant::fromMilliseconds(QDateTime::currentMSecsSinceEpoch());
}

SettingsAccountView SettingsPage::_accountView() const {
    return _user ? settingsAccountView(*_user, _now()) : SettingsAccountView{};
}

QString SettingsPage::statusText() const { return _user ? t(_accountView().statusKey) : QString(); }

bool SettingsPage::statusSuccess() const { return _user && _accountView().statusSuccess; }

QString SettingsPage::validUntilText() const {
    if (!_user || !_user->allowedUntil) {
        return t(QStringLiteral("not_set"));
    }
    return formatAccountDate(*_user->allowedUntil, _services.zone);
}

QString SettingsPage::deviceCountText() const {
    return text().tf(QStringLiteral("device_count"),
                     {{QStringLiteral("count"), QString::number(_user ? _user->deviceLimit : 0)}});
}

QString SettingsPage::membershipElement() const {
    if (!_user || !_inputs.session) {
        return {};
    }
    return _accountView().element == MembershipElement::trialCard ? QStringLiteral("trial") : QStringLiteral("banner");
}

bool SettingsPage::bannerEnabled() const { return _user && _accountView().bannerEnabled; }

QString SettingsPage::bannerAction() const { return _user ? t(_accountView().actionKey) : QString(); }

QString SettingsPage::languageName() const { return nativeLanguageName(_language); }

void SettingsPage::_setUser(std::shared_ptr<const control::ControlUser> user) {
    _user = std::move(user);
    _syncTrialCard();
    emit changed();
}

TrialMembershipCard::Inputs SettingsPage::_trialCardInputs() {
    const QPointer<SettingsPage> self(this);
    return {.user = _user,
            .validUntilText = validUntilText(),
            .t = _textLookup(),
            .onBuyMembership = [self] {
                if (self) {
                    self->openPayments();
                }
            },
            .onRefreshAccount = [self]() -> QCoro::Task<void> {
                if (self) {
                    auto refreshing = self->refreshManagedAccount();
                    co_await refreshing;
                }
            }};
}

void SettingsPage::_syncTrialCard() {
    // The card, and with it its timer, lives exactly as long as it is shown.
    if (membershipElement() != u"trial") {
        delete _trialCard;
        _trialCard = nullptr;
        return;
    }
    if (_trialCard == nullptr) {
        _trialCard = new TrialMembershipCard({.language = _services.language,
                                              .clock = _services.clock,
                                              .navigator = _services.navigator,
                                              .page = nullptr,
                                              .lifecycle = _services.lifecycle},
                                             _trialCardInputs(), this);
    } else {
        _trialCard->setInputs(_trialCardInputs());
    }
}

QCoro::Task<void> SettingsPage::refreshManagedAccount() {
    if (!_inputs.onRefreshAccount || _refreshingAccount) {
        co_return;
    }
    const QPointer<SettingsPage> self(this);
    _refreshingAccount = true;
    const auto onRefreshAccount = _inputs.onRefreshAccount;
    try {
        auto refreshing = onRefreshAccount();
        control::ControlUser user = co_await refreshing;
        if (self) {
            _setUser(std::make_shared<const control::ControlUser>(std::move(user)));
        }
    } catch (...) {
        // The account on display stays as it was; the screen reports nothing.
    }
    if (self) {
        _refreshingAccount = false;
    }
}

void SettingsPage::openOfficialWebsite() { async::spawn(_openOfficialWebsite()); }

QCoro::Task<void> SettingsPage::_openOfficialWebsite() {
    const QPointer<SettingsPage> self(this);
    bool opened = false;
    if (_services.launcher != nullptr) {
        try {
            auto launching = _services.launcher->launch(_services.websiteUrl);
            opened = co_await launching;
        } catch (const std::exception &) {
            // A failed launch is told like a refused one.
        }
    }
    if (!opened && self && _services.notices != nullptr) {
        _services.notices->showAppNotice(t(QStringLiteral("official_website_open_failed")), std::nullopt,
                                         ui::AppNoticeTone::danger);
    }
}

void SettingsPage::signIn() {
    if (_inputs.onSignIn) {
        async::invokeReportingErrors(_inputs.onSignIn);
    }
}

void SettingsPage::openSupport() {
    if (_inputs.onOpenSupport) {
        async::invokeReportingErrors(_inputs.onOpenSupport);
    }
}

void SettingsPage::openDevices() { async::spawn(_openDevices()); }

QCoro::Task<void> SettingsPage::_openDevices() {
    if (!_inputs.session || _services.navigator == nullptr || !_services.pages.devicePage) {
        co_return;
    }
    const auto latest = _user ? std::optional<control::ControlUser>(*_user) : std::nullopt;
    QObject *page = _services.pages.devicePage(
        DeviceManagementPageInputs::forAccountScreen(*_inputs.session, latest, _textLookup(), _inputs.onLogout));
    auto closed = _services.navigator->push(page, ui::viewOf(page));
    co_await closed;
}

void SettingsPage::openPayments() { async::spawn(_openPayments()); }

QCoro::Task<void> SettingsPage::_openPayments() {
    if (!_inputs.session || _services.navigator == nullptr || !_services.pages.paymentPage) {
        co_return;
    }
    const QPointer<SettingsPage> self(this);
    QObject *page = _services.pages.paymentPage({
        .session = *_inputs.session,
        .t = _textLookup(),
        .onAccountUpdated =
            [self](control::ControlUser user) {
                if (self) {
                    self->_setUser(std::make_shared<const control::ControlUser>(std::move(user)));
                }
            },
    });
    auto closed = _services.navigator->push(page, ui::viewOf(page));
    // However the page closes, its result is not used.
    co_await closed;
    if (self) {
        auto refreshing = refreshManagedAccount();
        co_await refreshing;
    }
}

void SettingsPage::confirmLogout() { async::spawn(_confirmLogout()); }

QCoro::Task<void> SettingsPage::_confirmLogout() {
    if (!_inputs.onLogout || _loggingOut || _services.modals == nullptr) {
        co_return;
    }
    const QPointer<SettingsPage> self(this);
    auto asking = _services.modals->confirm(this, {.title = t(QStringLiteral("logout_confirm_title")),
                                                   .message = t(QStringLiteral("logout_confirm_message")),
                                                   .confirmLabel = t(QStringLiteral("logout_confirm")),
                                                   .cancelLabel = t(QStringLiteral("cancel")),
                                                   .destructive = true,
                                                   .confirmKey = QStringLiteral("settings-logout-confirm-button"),
                                                   .cancelKey = QStringLiteral("settings-logout-cancel-button")});
    const bool yes = co_await asking;
    if (!yes || !self || !_inputs.onLogout) {
        co_return;
    }
    _loggingOut = true;
    emit changed();
    const auto onLogout = _inputs.onLogout;
    try {
        auto signingOut = onLogout();
        co_await signingOut;
    } catch (...) {
        // A failed sign-out goes on to the last-resort handler; the account stays shown.
        if (self) {
            _loggingOut = false;
            emit changed();
        }
        throw;
    }
    if (self) {
        _loggingOut = false;
        emit changed();
    }
}

void SettingsPage::showLanguagePicker() { async::spawn(_showLanguagePicker()); }

QCoro::Task<void> SettingsPage::_showLanguagePicker() {
    if (_services.modals == nullptr) {
        co_return;
    }
    const QPointer<SettingsPage> self(this);
    auto *sheet = new SettingsLanguageSheet(languageScope(), *_services.modals, _language);
    auto closed = _services.modals->present(this, ui::ModalKind::sheet, sheet, ui::viewOf(sheet));
    const ui::ViewResult chosen = co_await closed;
    if (!self || !chosen) {
        co_return;
    }
    auto changing = changeLanguage(static_cast<ui::AppLanguage>(chosen->toInt()));
    co_await changing;
}

QCoro::Task<void> SettingsPage::changeLanguage(ui::AppLanguage chosen) {
    if (chosen == _language || !_inputs.onLanguageChanged) {
        co_return;
    }
    const QPointer<SettingsPage> self(this);
    const auto onLanguageChanged = _inputs.onLanguageChanged;
    auto changing = onLanguageChanged(chosen);
    co_await changing;
    if (self) {
        _language = chosen;
        _updates->setNotesLanguage(ui::appLanguageName(chosen));
        emit changed();
    }
}

} // namespace tarvo::app
