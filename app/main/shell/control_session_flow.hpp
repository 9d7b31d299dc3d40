#pragma once

#include "services/control/control_session.hpp"
#include "domain/connection/connection_preparation.hpp"
#include "domain/control/lease_models.hpp"

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>
#include <vector>

namespace tarvo::app {

class ShellContext;

// One entry of a node list as the shell applies it: a directory entry, with the share link when
// it came with a lease.
struct NodeListEntry {
    control::ControlNodeSummary summary;
    std::optional<QString> config;

    [[nodiscard]] static std::vector<NodeListEntry> of(const std::vector<control::ControlNodeSummary> &nodes);
    [[nodiscard]] static std::vector<NodeListEntry> of(const std::vector<control::ControlLeaseNode> &nodes);
};

// The shell's side of the control protocol for the shown session: the node directory signed out,
// the account's node list polled while signed in, the lease of a connection with its renewal, the
// reactions when the server withdraws permission, and the sign-out. Every reply is applied only
// while the session that asked for it is still the shown one.
class ControlSessionFlow {
public:
    explicit ControlSessionFlow(ShellContext &shell) : _shell(shell) {}

    [[nodiscard]] QCoro::Task<void> syncManagedSession();
    void startControlPolling();
    [[nodiscard]] QCoro::Task<void> pollControlServer();
    // The lease of a connect or a recovery; fails with the reason the connection may not start.
    [[nodiscard]] QCoro::Task<void> refreshControlNodes(std::optional<int> generation = std::nullopt);
    // Builds every card first: a share link that does not parse fails and changes nothing.
    [[nodiscard]] QCoro::Task<void> applyControlNodes(std::vector<NodeListEntry> entries, bool authoritative = false);
    [[nodiscard]] connection::ConnectionPreparation
    attachNativeLeaseGuard(connection::ConnectionPreparation preparation,
                           std::optional<QString> controlNodeId = std::nullopt) const;
    void startLeaseRenewal();
    void stopLeaseRenewal();
    [[nodiscard]] QCoro::Task<void> renewControlLease();
    [[nodiscard]] QCoro::Task<void> handleControlDenial(std::optional<QString> reason);
    [[nodiscard]] QCoro::Task<void> stopForControlReason(std::optional<QString> reason);
    [[nodiscard]] QCoro::Task<void> disconnectForControlPolicy();
    [[nodiscard]] QCoro::Task<void> logoutManagedAccount();
    [[nodiscard]] QString controlReasonText(const QString &reason) const;
    // The shell is live, no sign-out runs, and it shows a session of the same user and access token.
    [[nodiscard]] bool isCurrentNotificationSession(const control::ControlSession &session) const;

private:
    [[nodiscard]] bool _currentPoll(int generation, const control::ControlSession &session) const;

    ShellContext &_shell;
};

} // namespace tarvo::app
