#pragma once

#include "domain/connection/connection_modes.hpp"
#include "domain/connection/connection_preparation.hpp"
#include "domain/node/node_profile.hpp"

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace tarvo::app {

class ShellContext;

// Keeps the shown connection in line with the engine: its reports, a core found running (adopted)
// or gone (reported and recovered), the automatic reconnection after an unexpected drop, and the
// exit region found for a node after a switch.
class ConnectionStateSync {
public:
    explicit ConnectionStateSync(ShellContext &shell) : _shell(shell) {}

    void handlePlatformConnectionState(connection::ConnectionState state);
    [[nodiscard]] QCoro::Task<void> restoreConnectionState();
    [[nodiscard]] QCoro::Task<void> recoverConnection(connection::ConnectionPreparation preparation,
                                                      std::optional<QString> controlNodeId);
    void reportUnexpectedDisconnect(const std::optional<QString> &controlNodeId,
                                    const std::optional<QString> &connectionLogPath, const QString &stage,
                                    const node::NodeProfile &profile);
    [[nodiscard]] QCoro::Task<void> updateExitRegion(connection::ConnectionPreparation preparation);

private:
    // The profile and node of the connection that was shown: the running one, else the selected card's.
    struct Shown {
        std::optional<node::NodeProfile> profile;
        std::optional<QString> nodeId;
    };
    [[nodiscard]] Shown _shown() const;
    [[nodiscard]] QCoro::Task<void> _synchronize();

    ShellContext &_shell;
};

} // namespace tarvo::app
