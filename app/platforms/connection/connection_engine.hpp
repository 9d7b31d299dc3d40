/*
 * Passes each connection request straight to the one backend it owns and hands back what that
 * returns. It keeps no connection state and does no locking or checking of its own, so order and
 * overlap of calls are for the backend to deal with.
 */
#pragma once

#include "platforms/connection/connection_backend.hpp"

#include <memory>

namespace tarvo::platforms {

// The shell's one door to a connection, over the backend of the running platform.
class ConnectionEngine {
public:
    // `backend` must not be null: every method dereferences it without a check.
    explicit ConnectionEngine(std::unique_ptr<ConnectionBackend> backend) : _backend(std::move(backend)) {}

    // The shell reads the guidance and the active connection here.
    [[nodiscard]] ConnectionBackend &backend() noexcept { return *_backend; }

    // Like the other task methods this is no coroutine: it returns the backend's own task, so the
    // caller awaits the backend directly and a failure inside that task arrives unchanged.
    [[nodiscard]] QCoro::Task<connection::ConnectionPreparation>
    prepare(std::optional<QString> clientCountryCode, node::NodeProfile profile, connection::ConnectionRouteMode routeMode,
            connection::ConnectionTrafficMode trafficMode) {
        // The by-value arguments are moved on, since this call has no further use for them.
        return _backend->prepare(std::move(clientCountryCode), std::move(profile), routeMode, trafficMode);
    }
    [[nodiscard]] QCoro::Task<void> startAndApplyTrafficCapture(connection::ConnectionPreparation preparation) {
        return _backend->startAndApplyTrafficCapture(std::move(preparation));
    }
    [[nodiscard]] QCoro::Task<void> switchNode(connection::ConnectionPreparation current,
                                              connection::ConnectionPreparation next) {
        return _backend->switchNode(std::move(current), std::move(next));
    }
    [[nodiscard]] QCoro::Task<void> updateRouteMode(connection::ConnectionRouteMode routeMode) {
        return _backend->updateRouteMode(routeMode);
    }
    [[nodiscard]] QCoro::Task<void> stop() { return _backend->stop(); }
    [[nodiscard]] QCoro::Task<bool> synchronizeStatus() { return _backend->synchronizeStatus(); }
    [[nodiscard]] QCoro::Task<bool> recoverStaleTrafficCapture() { return _backend->recoverStaleTrafficCapture(); }
    [[nodiscard]] async::Broadcast<connection::ConnectionState> &statusChanges() { return _backend->statusChanges(); }
    [[nodiscard]] QCoro::Task<void> clearNativeLeaseGuard() { return _backend->clearNativeLeaseGuard(); }
    // A verified core runs.
    [[nodiscard]] bool isRunning() const { return _backend->isRunning(); }

private:
    // Owned here, so a reference got from backend() is good only while this engine lives.
    std::unique_ptr<ConnectionBackend> _backend;
};

} // namespace tarvo::platforms
