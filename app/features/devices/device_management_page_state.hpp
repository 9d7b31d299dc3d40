#pragma once

#include <QObject>
#include <QString>
#include <QTimeZone>
#include <QtQml/qqmlregistration.h>

#include "features/devices/device_list_model.hpp"
#include "features/devices/device_management_page_inputs.hpp"

#include "base/async/liveness_guard.hpp"
#include "ui/app_notice.hpp"
#include "ui/language_scope.hpp"
#include "ui/modal_presenter.hpp"
#include "ui/screen_controller.hpp"

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <optional>

namespace tarvo::app {

// What the page needs of the window around it.
struct DeviceManagementPageServices {
    // Where the confirmation of a removal is asked; without it nothing is removed.
    ui::ModalPresenter *modals = nullptr;
    // Where the short notice "device_removed" appears outside recovery mode.
    ui::AppNoticeHost *notices = nullptr;
    // The interface language; the page's texts are read again when it changes. May be none.
    const ui::LanguageScope *language = nullptr;
    // Last-active times are shown in this zone, and a device never seen sorts as 1970-01-01 00:00 in it.
    QTimeZone zone = QTimeZone::systemTimeZone();
    // The engine's asset folder, which holds the system tiles' pictures in "device_platforms".
    QString assetFolder;
};

// The device management page: the account's registered devices with this computer first, how many
// of the account's slots they use, and the removal of the others after a confirmation. In recovery
// mode it also offers to continue the sign-in once a slot is free. It loads at once when created
// and lives as long as the page is shown; every step after a wait checks that it still exists.
// Nothing it exposes to the view throws.
class DeviceManagementPageState : public ui::ScreenController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened by the account screen or the sign-in gate.")
    Q_CLASSINFO("view", "qrc:/qt/qml/Tarvo/Devices/DeviceManagementPage.qml")
    Q_PROPERTY(tarvo::app::DeviceListModel *devices READ devices CONSTANT)
    Q_PROPERTY(bool recovering READ recovering CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool continuing READ continuing NOTIFY changed)
    Q_PROPERTY(QString removingId READ removingIdText NOTIFY changed)
    // Refresh, pull-down and the remove controls are enabled while the page is not busy.
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool hasSlot READ hasSlot NOTIFY changed)
    Q_PROPERTY(bool backEnabled READ backEnabled NOTIFY changed)
    Q_PROPERTY(bool continueEnabled READ continueEnabled NOTIFY changed)
    Q_PROPERTY(bool refreshSpinning READ refreshSpinning NOTIFY changed)
    Q_PROPERTY(QString error READ errorText NOTIFY changed) // empty: none
    Q_PROPERTY(bool quotaSummaryShown READ quotaSummaryShown NOTIFY changed)
    Q_PROPERTY(QString slotCount READ slotCount NOTIFY changed)
    Q_PROPERTY(qreal slotFill READ slotFill NOTIFY changed)
    Q_PROPERTY(QString slotsAnnouncement READ slotsAnnouncement NOTIFY changed)
    Q_PROPERTY(bool quotaNoticeShown READ quotaNoticeShown NOTIFY changed)
    Q_PROPERTY(QString quotaNoticeText READ quotaNoticeText NOTIFY changed)
    Q_PROPERTY(QString quotaNoticeTone READ quotaNoticeTone NOTIFY changed) // "success" or "warning"
    // What the list shows below the summary: "devices", "loading", "empty" or "" (an error alone).
    Q_PROPERTY(QString listContent READ listContent NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString backTooltip READ backTooltip NOTIFY changed)
    Q_PROPERTY(QString refreshText READ refreshText NOTIFY changed)
    Q_PROPERTY(QString slotsUsedLabel READ slotsUsedLabel NOTIFY changed)
    Q_PROPERTY(QString registeredHeading READ registeredHeading NOTIFY changed)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
    Q_PROPERTY(QString continueText READ continueText NOTIFY changed)
    Q_PROPERTY(QString currentBadge READ currentBadge NOTIFY changed)

public:
    DeviceManagementPageState(DeviceManagementPageInputs inputs, DeviceManagementPageServices services,
                              QObject *parent = nullptr);
    ~DeviceManagementPageState() override;

    [[nodiscard]] DeviceListModel *devices() const noexcept { return _devices; }
    [[nodiscard]] const std::optional<QString> &currentDeviceId() const noexcept;
    [[nodiscard]] bool recovering() const noexcept { return static_cast<bool>(_inputs.onContinueLogin); }
    [[nodiscard]] bool loading() const noexcept { return _loading; }
    [[nodiscard]] bool continuing() const noexcept { return _continuing; }
    [[nodiscard]] const std::optional<QString> &removingId() const noexcept { return _removingId; }
    [[nodiscard]] QString removingIdText() const { return _removingId.value_or(QString()); }
    [[nodiscard]] bool busy() const noexcept { return _loading || _continuing || _removingId.has_value(); }
    [[nodiscard]] bool hasSlot() const noexcept;
    [[nodiscard]] bool backEnabled() const noexcept { return !_continuing && !_removingId; }
    [[nodiscard]] bool continueEnabled() const noexcept { return !busy() && hasSlot() && !_errorKey; }
    [[nodiscard]] bool refreshSpinning() const noexcept { return _loading && _devices->rowCount() > 0; }
    [[nodiscard]] const std::optional<QString> &errorKey() const noexcept { return _errorKey; }
    [[nodiscard]] QString errorText() const;
    [[nodiscard]] bool quotaSummaryShown() const noexcept;
    [[nodiscard]] QString slotCount() const;
    [[nodiscard]] qreal slotFill() const noexcept;
    [[nodiscard]] QString slotsAnnouncement() const;
    [[nodiscard]] bool quotaNoticeShown() const noexcept { return recovering() && !_loading && !_errorKey; }
    [[nodiscard]] QString quotaNoticeText() const;
    [[nodiscard]] QString quotaNoticeTone() const;
    [[nodiscard]] QString listContent() const;
    [[nodiscard]] QString title() const { return _t(QStringLiteral("device_management")); }
    [[nodiscard]] QString backTooltip() const { return _t(QStringLiteral("device_back")); }
    [[nodiscard]] QString refreshText() const { return _t(QStringLiteral("device_refresh")); }
    [[nodiscard]] QString slotsUsedLabel() const { return _t(QStringLiteral("device_slots_used")); }
    [[nodiscard]] QString registeredHeading() const { return _t(QStringLiteral("device_registered")); }
    [[nodiscard]] QString emptyText() const { return _t(QStringLiteral("device_empty")); }
    [[nodiscard]] QString continueText() const { return _t(QStringLiteral("device_continue_login")); }
    [[nodiscard]] QString currentBadge() const { return _t(QStringLiteral("device_current")); }

    // The back control: runs the opener's back action, else asks to close the page.
    Q_INVOKABLE void back();
    // The refresh control, the error's refresh button and the pull-down: loads again unless busy.
    Q_INVOKABLE void refresh();
    // The remove control of a device: asks for confirmation, then removes it.
    Q_INVOKABLE void remove(const QString &deviceId);
    // Recovery mode's continue button.
    Q_INVOKABLE void continueLogin();

signals:
    // Back was pressed without a back action: whoever pushed the page takes it away.
    void closeRequested();

private:
    [[nodiscard]] QCoro::Task<void> _load();
    [[nodiscard]] QCoro::Task<void> _remove(QString deviceId);
    [[nodiscard]] QCoro::Task<void> _continueLogin();
    // After a call: whether the page is still shown, once the call's failure (if any) is shown.
    // Static: the page may be gone when it is called.
    [[nodiscard]] static QCoro::Task<bool> _shownAfter(DeviceManagementPageState *page,
                                                       async::LivenessGuard::Token alive, std::exception_ptr failure);
    // Shows the text of `error` (after signing out on a 401); answers whether the page is still shown.
    [[nodiscard]] QCoro::Task<bool> _handleError(std::exception_ptr error);
    [[nodiscard]] QString _t(const QString &key) const;
    [[nodiscard]] DeviceTextLookup _lookup() const;

    DeviceManagementPageInputs _inputs;
    DeviceManagementPageServices _services;
    DeviceListModel *_devices;
    std::optional<QString> _errorKey;
    std::optional<QString> _removingId;
    bool _loading = true;
    bool _continuing = false;
    bool _confirming = false; // a removal's confirmation is shown
    async::LivenessGuard _guard;
};

} // namespace tarvo::app
