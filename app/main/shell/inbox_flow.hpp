#pragma once

#include "services/control/control_session.hpp"
#include "domain/control/notification_models.hpp"

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace tarvo::app {

class ShellContext;

// The notification inbox of the signed-in account: loaded from the account's cache until the
// server first answers, refreshed at most every 300 s by the polls and at once when forced, kept
// with the read marks the user set here, stored per account in the order the inboxes were shown,
// and the notification centre with the actions of its messages. Concurrent refreshes and
// mark-all-reads are joined.
class InboxFlow {
public:
    explicit InboxFlow(ShellContext &shell) : _shell(shell) {}

    [[nodiscard]] QCoro::Task<void> restoreNotificationCache();
    [[nodiscard]] QCoro::Task<control::ControlNotificationInbox> refreshNotifications(bool force);
    // Never fails: the last good inbox stays.
    void refreshNotificationsSilently(bool force = false);
    void setNotificationInbox(control::ControlNotificationInbox inbox);
    // After the notification centre has told the server.
    void setNotificationRead(const QString &messageId);
    [[nodiscard]] QCoro::Task<control::ControlNotificationInbox> markAllNotificationsRead();
    void pushNotificationCenter(std::optional<control::ControlNotification> initialMessage = std::nullopt);
    [[nodiscard]] QCoro::Task<void> handleNotificationAction(control::ControlNotification notification);
    // A change of user or access token: a running refresh or mark-all-read stays with the session
    // it was started for, and the next ones start their own.
    void leaveSession();

private:
    // `generation`: the session's, which the work's end compares before it clears its slot.
    [[nodiscard]] QCoro::Task<control::ControlNotificationInbox> _refresh(control::ControlSession session,
                                                                          int generation);
    [[nodiscard]] QCoro::Task<control::ControlNotificationInbox> _markAllRead(control::ControlSession session,
                                                                              int generation);
    [[nodiscard]] QCoro::Task<void> _afterNextFrame() const;
    // Closes every pushed page and shows the account section.
    void _showAccount();

    ShellContext &_shell;
    int _generation = 0; // +1 at each change of user or access token
};

} // namespace tarvo::app
