/*
 * Operations append a line to the call list: the name, then a colon and the argument where there
 * is one. Only the payment page also keeps state, a promise held while the page counts as shown;
 * showPaymentPage waits on it and closePaymentPage ends the wait.
 */
#include "shell/later_flows.hpp"

#include "shell/shell_context.hpp"

namespace tarvo::app {

QCoro::Task<void> LaterFlows::showPaymentPage(const control::ControlSession &session) {
    _record(QStringLiteral("showPaymentPage:") + session.user.id);
    // The wait is on a local future, so closePaymentPage can empty the member before the coroutine
    // resumes.
    const auto left = _paymentPage.emplace().future();
    co_await left;
}

void LaterFlows::closePaymentPage() {
    // Taken out before completing, so paymentPageShown() is already false when the waiter goes on,
    // and a second close does nothing.
    if (auto page = std::exchange(_paymentPage, std::nullopt)) {
        page->complete();
    }
}

void LaterFlows::openNodes() { _record(QStringLiteral("openNodes")); }

void LaterFlows::refreshNotificationsSilently(bool force) {
    _record(force ? QStringLiteral("refreshNotificationsSilently:force") : QStringLiteral("refreshNotificationsSilently"));
}

void LaterFlows::restoreCachedInbox() { _record(QStringLiteral("restoreCachedInbox")); }
void LaterFlows::startSupportPolling() { _record(QStringLiteral("startSupportPolling")); }
void LaterFlows::refreshSupportSilently() { _record(QStringLiteral("refreshSupportSilently")); }
void LaterFlows::openNotifications() { _record(QStringLiteral("openNotifications")); }

void LaterFlows::openNotification(const control::ControlNotification &notification) {
    _record(QStringLiteral("openNotification:") + notification.id);
}

void LaterFlows::openSupport() { _record(QStringLiteral("openSupport")); }
void LaterFlows::popToFirstPage() { _record(QStringLiteral("popToFirstPage")); }

void LaterFlows::pushSupport(const std::optional<QString> &diagnosticId) {
    // Without an id the record is just "pushSupport:".
    _record(QStringLiteral("pushSupport:") + diagnosticId.value_or(QString()));
}

void LaterFlows::checkForUpdate(bool showPrompt, bool force) {
    // checkForUpdate(false, true) records "checkForUpdate:silent:force".
    _record(QStringLiteral("checkForUpdate:%1:%2").arg(showPrompt ? u"prompt" : u"silent", force ? u"force" : u"cached"));
}

QCoro::Task<std::optional<update::ClientUpdateCheckResult>> LaterFlows::checkForUpdateForced() {
    checkForUpdate(false, true);
    co_return std::nullopt;
}

QCoro::Task<void> LaterFlows::downloadAndInstallUpdate(update::ClientUpdateCheckResult) {
    _record(QStringLiteral("downloadAndInstallUpdate"));
    co_return;
}

void LaterFlows::cancelUpdate() { _record(QStringLiteral("cancelUpdate")); }

} // namespace tarvo::app
