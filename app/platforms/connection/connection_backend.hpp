#pragma once

#include "base/async/broadcast.hpp"
#include "domain/connection/connection_modes.hpp"
#include "domain/connection/connection_preparation.hpp"
#include "domain/node/node_profile.hpp"
#include "base/errors/connection_exception.hpp"

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace tarvo::platforms {

// A connection of the running platform: prepares, starts and verifies it, keeps it healthy, moves
// it to another node or route mode and stops it again, restoring the capture of traffic.
class ConnectionBackend {
public:
    using AdviceOrNone = std::optional<ConnectionAdvice>;

    virtual ~ConnectionBackend() = default;

    // Restores proxy settings that an earlier run left behind; true when it restored.
    [[nodiscard]] virtual QCoro::Task<bool> recoverStaleTrafficCapture() = 0;
    // `disconnecting` and `disconnected` at every stop.
    [[nodiscard]] virtual async::Broadcast<connection::ConnectionState> &statusChanges() = 0;
    // An advice while the backend waits for the user, none when that wait ends.
    [[nodiscard]] virtual async::Broadcast<AdviceOrNone> &guidance() = 0;
    [[nodiscard]] virtual QCoro::Task<connection::ConnectionPreparation>
    prepare(std::optional<QString> clientCountryCode, node::NodeProfile profile, connection::ConnectionRouteMode routeMode,
            connection::ConnectionTrafficMode trafficMode) = 0;
    // Completes once the connection is verified and its health checks run.
    [[nodiscard]] virtual QCoro::Task<void> startAndApplyTrafficCapture(connection::ConnectionPreparation preparation) = 0;
    [[nodiscard]] virtual std::optional<connection::ConnectionPreparation> activeConnection() const = 0;
    // Waits for a stop in flight, then tells whether a verified core runs.
    [[nodiscard]] virtual QCoro::Task<bool> synchronizeStatus() = 0;
    [[nodiscard]] virtual QCoro::Task<void> switchNode(connection::ConnectionPreparation current,
                                                      connection::ConnectionPreparation next) = 0;
    [[nodiscard]] virtual QCoro::Task<void> updateRouteMode(connection::ConnectionRouteMode routeMode) = 0;
    [[nodiscard]] virtual QCoro::Task<void> clearNativeLeaseGuard() = 0;
    // Concurrent stops share one.
    [[nodiscard]] virtual QCoro::Task<void> stop() = 0;
    [[nodiscard]] virtual bool isRunning() const = 0;
};

} // namespace tarvo::platforms
