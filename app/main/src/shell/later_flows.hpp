#pragma once

#include "async/future.hpp"
#include "control/control_session.hpp"
#include "domain/control/notification_models.hpp"
#include "domain/update/client_update_models.hpp"
#include "screens/app_section.hpp"

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>

namespace tarvo::app {

class ShellContext;

// The shell's operations that the payment page, the node list, the inbox, support and the update
// flow will carry out. Until then each one only records that it was asked, in order, so the
// shell's own flows can be followed and the views can be wired to their final actions.
class LaterFlows {
public:
    explicit LaterFlows(ShellContext &shell) : _shell(shell) {}

    [[nodiscard]] const QStringList &calls() const noexcept { return _calls; }

    // Payment: the page of plans for the session; completes when the user leaves it.
    [[nodiscard]] QCoro::Task<void> showPaymentPage(const control::ControlSession &session);
    // The user leaves the payment page.
    void closePaymentPage();
    [[nodiscard]] bool paymentPageShown() const noexcept { return _paymentPage.has_value(); }

    // Node list.
    void openNodes();

    // Inbox and support.
    void refreshNotificationsSilently(bool force);
    void restoreCachedInbox();
    void startSupportPolling();
    void refreshSupportSilently();
    void openNotifications();
    void openNotification(const control::ControlNotification &notification);
    void openSupport();
    // Closes every page above the main window.
    void popToFirstPage();
    void pushSupport(const std::optional<QString> &diagnosticId);

    // Update.
    void checkForUpdate(bool showPrompt, bool force);
    [[nodiscard]] QCoro::Task<std::optional<update::ClientUpdateCheckResult>> checkForUpdateForced();
    [[nodiscard]] QCoro::Task<void> downloadAndInstallUpdate(update::ClientUpdateCheckResult result);
    void cancelUpdate();

private:
    void _record(QString call) { _calls.append(std::move(call)); }

    ShellContext &_shell;
    QStringList _calls;
    std::optional<async::Promise<void>> _paymentPage;
};

} // namespace tarvo::app
