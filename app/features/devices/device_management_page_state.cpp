#include "features/devices/device_management_page_state.hpp"

#include "base/async/spawn.hpp"
#include "base/errors/control_api_exception.hpp"
#include "ui/app_text_context.hpp"

#include <QDir>

#include <algorithm>
#include <utility>

namespace tarvo::app {
namespace {

using control::ControlDevice;

// Whether a call failed because the server no longer accepts the session.
bool isUnauthorized(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const ControlApiException &failure) {
        return failure.httpStatus() == 401;
    } catch (...) {
        return false;
    }
}

// The page's text for a failure of one of its calls.
QString errorKeyOf(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const ControlApiException &failure) {
        if (failure.code() == QLatin1String("device_limit_reached")) {
            return QStringLiteral("device_quota_full");
        }
        if (failure.code() == QLatin1String("forbidden")) {
            return QStringLiteral("device_remove_forbidden");
        }
    } catch (...) {
    }
    return QStringLiteral("device_request_failed");
}

// A name from the server set apart from the sentence around it: direction marks in the name (a
// right-to-left override left open) then turn the name alone.
QString directionIsolated(const QString &name) {
    return QChar(0x2068) + name + QChar(0x2069);
}

// A name short enough that the sentence around it is always shown whole: the dialog cuts its
// message after a few lines, and it is the name that may lose its end, never the question.
QString shortenedName(const QString &name) {
    constexpr qsizetype kLongest = 40;
    if (name.size() <= kLongest) {
        return name;
    }
    // Never half of a character outside the basic plane.
    const qsizetype kept = name.at(kLongest - 2).isHighSurrogate() ? kLongest - 2 : kLongest - 1;
    return name.left(kept) + QChar(0x2026);
}

} // namespace

DeviceManagementPageState::DeviceManagementPageState(DeviceManagementPageInputs inputs,
                                                     DeviceManagementPageServices services, QObject *parent)
    : ui::ScreenController(services.language, parent), _inputs(std::move(inputs)), _services(std::move(services)),
      _devices(new DeviceListModel({_lookup(), _services.zone,
                                    QDir(_services.assetFolder).filePath(QStringLiteral("device_platforms"))},
                                   this)) {
    if (_services.language) {
        connect(_services.language, &ui::LanguageScope::languageChanged, _devices, &DeviceListModel::retranslate);
    }
    // A list that gains or loses rows changes the count, the ring and what the list shows.
    connect(_devices, &QAbstractItemModel::rowsInserted, this, &DeviceManagementPageState::changed);
    connect(_devices, &QAbstractItemModel::rowsRemoved, this, &DeviceManagementPageState::changed);
    async::spawn(_load());
}

DeviceManagementPageState::~DeviceManagementPageState() = default;

const std::optional<QString> &DeviceManagementPageState::currentDeviceId() const noexcept {
    return _devices->currentDeviceId();
}

bool DeviceManagementPageState::hasSlot() const noexcept {
    return !_loading && !_errorKey && _devices->rowCount() < _inputs.user.deviceLimit;
}

QString DeviceManagementPageState::errorText() const { return _errorKey ? _t(*_errorKey) : QString(); }

bool DeviceManagementPageState::quotaSummaryShown() const noexcept {
    return _devices->rowCount() > 0 || (!_loading && !_errorKey);
}

QString DeviceManagementPageState::slotCount() const {
    return QStringLiteral("%1 / %2").arg(_devices->rowCount()).arg(_inputs.user.deviceLimit);
}

qreal DeviceManagementPageState::slotFill() const noexcept {
    if (_inputs.user.deviceLimit < 1) {
        return 0;
    }
    return std::clamp(static_cast<qreal>(_devices->rowCount()) / static_cast<qreal>(_inputs.user.deviceLimit),
                      qreal(0), qreal(1));
}

QString DeviceManagementPageState::slotsAnnouncement() const {
    return ui::fillPlaceholders(_t(QStringLiteral("device_slots")),
                                {{QStringLiteral("used"), QString::number(_devices->rowCount())},
                                 {QStringLiteral("limit"), QString::number(_inputs.user.deviceLimit)}});
}

QString DeviceManagementPageState::quotaNoticeText() const {
    return _t(hasSlot() ? QStringLiteral("device_quota_available") : QStringLiteral("device_quota_full"));
}

QString DeviceManagementPageState::quotaNoticeTone() const {
    return hasSlot() ? QStringLiteral("success") : QStringLiteral("warning");
}

QString DeviceManagementPageState::listContent() const {
    if (_devices->rowCount() > 0) {
        return QStringLiteral("devices");
    }
    if (_loading) {
        return QStringLiteral("loading");
    }
    return _errorKey ? QString() : QStringLiteral("empty");
}

QString DeviceManagementPageState::_t(const QString &key) const {
    return _inputs.t ? _inputs.t(key) : key;
}

DeviceTextLookup DeviceManagementPageState::_lookup() const {
    return [this](const QString &key) { return _t(key); };
}

void DeviceManagementPageState::back() {
    if (!backEnabled()) {
        return;
    }
    if (_inputs.onBack) {
        async::invokeReportingErrors(_inputs.onBack);
    } else {
        emit closeRequested();
    }
}

void DeviceManagementPageState::refresh() {
    if (!busy()) {
        async::spawn(_load());
    }
}

void DeviceManagementPageState::remove(const QString &deviceId) { async::spawn(_remove(deviceId)); }

void DeviceManagementPageState::continueLogin() { async::spawn(_continueLogin()); }

QCoro::Task<void> DeviceManagementPageState::_load() {
    const auto alive = _guard.token();
    _loading = true;
    _errorKey.reset();
    emit changed();
    // Kept here: the calls outlive the page when it goes while they wait.
    const auto client = _inputs.client;
    const QString accessToken = _inputs.accessToken;
    const auto deviceToken = _inputs.currentDeviceToken;
    std::exception_ptr failure;
    try {
        std::optional<QString> currentId;
        if (deviceToken) {
            auto binding = client->bindDeviceSession(accessToken, *deviceToken);
            currentId = (co_await binding).id;
        }
        auto listing = client->listDevices(accessToken);
        auto listed = activeDevices(co_await listing);
        if (!alive) {
            co_return;
        }
        sortDevices(listed, currentId, _services.zone);
        _devices->setDevices(std::move(listed), std::move(currentId));
    } catch (...) {
        failure = std::current_exception();
    }
    auto shown = _shownAfter(this, alive, failure);
    if (!co_await shown) {
        co_return;
    }
    _loading = false;
    emit changed();
}

QCoro::Task<bool> DeviceManagementPageState::_shownAfter(DeviceManagementPageState *page,
                                                        async::LivenessGuard::Token alive,
                                                        std::exception_ptr failure) {
    if (!alive) {
        co_return false;
    }
    if (!failure) {
        co_return true;
    }
    auto handling = page->_handleError(failure);
    co_return co_await handling;
}

QCoro::Task<bool> DeviceManagementPageState::_handleError(std::exception_ptr error) {
    const auto alive = _guard.token();
    const QString key = errorKeyOf(error);
    if (isUnauthorized(error) && _inputs.onUnauthorized) {
        // Copied into this frame: signing out may take the page, and this action with it, away.
        const auto signOut = _inputs.onUnauthorized;
        try {
            auto signingOut = signOut();
            co_await signingOut;
        } catch (...) {
            async::reportUncaughtError(std::current_exception());
        }
        if (!alive) {
            co_return false;
        }
    }
    _errorKey = key;
    emit changed();
    co_return true;
}

QCoro::Task<void> DeviceManagementPageState::_remove(QString deviceId) {
    const ControlDevice *device = _devices->find(deviceId);
    // One question at a time: a key press reaches a focused remove control under the dialog.
    if (busy() || _confirming || !device || deviceId == currentDeviceId()) {
        co_return;
    }
    const auto alive = _guard.token();
    const QString name = deviceDisplayName(*device, _lookup());
    ui::ConfirmationRequest question{
        .title = _t(QStringLiteral("device_remove_title")),
        .message = ui::fillPlaceholders(_t(QStringLiteral("device_remove_confirm")),
                                        {{QStringLiteral("name"), directionIsolated(shortenedName(name))}}),
        .confirmLabel = _t(QStringLiteral("device_remove")),
        .cancelLabel = _t(QStringLiteral("cancel")),
        .destructive = true};
    bool confirmed = false;
    if (_services.modals) {
        _confirming = true;
        try {
            auto asking = _services.modals->confirm(this, std::move(question));
            confirmed = co_await asking;
        } catch (...) {
            async::reportUncaughtError(std::current_exception());
        }
    }
    if (!alive) {
        co_return;
    }
    _confirming = false;
    if (!confirmed || busy()) {
        co_return;
    }
    _removingId = deviceId;
    _errorKey.reset();
    emit changed();
    const auto client = _inputs.client;
    std::exception_ptr failure;
    try {
        auto removal = client->removeDevice(_inputs.accessToken, deviceId);
        co_await removal;
    } catch (...) {
        failure = std::current_exception();
    }
    auto shown = _shownAfter(this, alive, failure);
    if (!co_await shown) {
        co_return;
    }
    if (!failure) {
        _devices->remove(deviceId);
        if (!recovering() && _services.notices) {
            _services.notices->showAppNotice(_t(QStringLiteral("device_removed")));
        }
    }
    _removingId.reset();
    emit changed();
}

QCoro::Task<void> DeviceManagementPageState::_continueLogin() {
    if (!recovering() || busy() || !hasSlot() || _errorKey) {
        co_return;
    }
    const auto alive = _guard.token();
    _continuing = true;
    emit changed();
    // Copied into this frame: on success the gate takes the page, and this action with it, away.
    const auto continueLogin = _inputs.onContinueLogin;
    std::exception_ptr failure;
    try {
        auto continuing = continueLogin();
        co_await continuing;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive) {
        co_return;
    }
    if (failure && !isUnauthorized(failure)) {
        // The fresh list and the error show together. An ended session is signed out at once:
        // the reload would be refused too, and sign the user out a second time.
        auto reload = _load();
        co_await reload;
    }
    auto shown = _shownAfter(this, alive, failure);
    if (!co_await shown) {
        co_return;
    }
    _continuing = false;
    emit changed();
}

} // namespace tarvo::app
