#pragma once

#include "services/control/control_session.hpp"
#include "domain/control/support_models.hpp"

#include <QString>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <optional>

namespace tarvo::app {

class ShellContext;

// The support conversation behind the badges: polled every 5 s while signed in, or as a guest
// whose support page left a guest token and conversation id, where the build names a control
// server; and the support chat page. A refresh that outlives a change of user or access token is
// dropped.
class SupportFlow {
public:
    explicit SupportFlow(ShellContext &shell) : _shell(shell) {}

    [[nodiscard]] QCoro::Task<control::SupportConversationSnapshot> refreshSupport();
    // Never fails: the last good snapshot stays.
    void refreshSupportSilently();
    void startSupportPolling();
    void pushSupport(std::optional<QString> diagnosticId);
    // The support page's report of its unread count.
    void setUnreadCount(std::int64_t unread);

private:
    [[nodiscard]] bool _reachable() const;
    [[nodiscard]] control::SupportConversationSnapshot _currentOrEmpty() const;
    // Whether `session` (none: a guest) is the shell's session now.
    [[nodiscard]] bool _isCurrentSession(const std::optional<control::ControlSession> &session) const;
    [[nodiscard]] QCoro::Task<control::SupportConversationSnapshot>
    _refresh(std::optional<control::ControlSession> session, int generation);

    ShellContext &_shell;
};

} // namespace tarvo::app
