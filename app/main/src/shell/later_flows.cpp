#include "shell/later_flows.hpp"

#include "shell/shell_context.hpp"

namespace tarvo::app {

QCoro::Task<void> LaterFlows::toggleConnection() {
    _record(QStringLiteral("toggleConnection"));
    co_return;
}

QCoro::Task<void> LaterFlows::restoreConnectionState() {
    _record(QStringLiteral("restoreConnectionState"));
    co_return;
}

void LaterFlows::handlePlatformConnectionState(connection::ConnectionState state) {
    _record(QStringLiteral("handlePlatformConnectionState:") + connection::connectionStateName(state));
}

void LaterFlows::showConnectionGuidance(const std::optional<ConnectionAdvice> &advice) {
    _record(advice ? QStringLiteral("showConnectionGuidance") : QStringLiteral("clearConnectionGuidance"));
    _shell.state._guidanceAdvice = advice;
    if (!advice) {
        _shell.state._guidanceNotice.reset();
    }
}

void LaterFlows::setRouteMode(RouteMode mode) { _record(QStringLiteral("setRouteMode:") + connection::routeModeName(mode)); }

QCoro::Task<bool> LaterFlows::changeTrafficMode(bool tun) {
    _record(tun ? QStringLiteral("changeTrafficMode:tun") : QStringLiteral("changeTrafficMode:systemProxy"));
    co_return false;
}

void LaterFlows::openNodes() { _record(QStringLiteral("openNodes")); }

void LaterFlows::selectNode(int index) {
    _record(QStringLiteral("selectNode:%1").arg(index));
    if (index >= 0 && index < static_cast<int>(_shell.state._nodes.size()) && index != _shell.state._selectedIndex) {
        _shell.state._selectedIndex = index;
        _shell.viewUpdate();
    }
}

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
    _record(QStringLiteral("pushSupport:") + diagnosticId.value_or(QString()));
}

void LaterFlows::checkForUpdate(bool showPrompt, bool force) {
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
