#pragma once

#include "base/async/cancellation_token.hpp"
#include "base/async/future.hpp"
#include "base/async/generation.hpp"
#include "base/async/liveness_guard.hpp"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tarvo::platforms {

// One connect or switch: its cancellation fails every wait it guards at once with the
// connection's cancellation advice. Copies refer to the same operation.
struct ConnectionOperation {
    std::uint64_t serial = 0;
    async::CancellationToken cancellation;
};

// Orders a connection's connects, switches and stops on the one event loop: a generation counter
// raised by every request, one operation per connect or switch, the connect or switch in flight
// and the stop in flight, which later stops share. The newest request wins; every earlier one
// fails with ConnectionCancelled.
class ConnectionOperations {
public:
    // The stop's own work, given the connect or switch that was in flight when it began (the body
    // waits for it after its first steps).
    using StopBody = std::function<QCoro::Task<void>(std::optional<async::Future<void>> pendingConnect)>;

    ConnectionOperations() = default;
    ConnectionOperations(const ConnectionOperations &) = delete;
    ConnectionOperations &operator=(const ConnectionOperations &) = delete;

    // A new connect or switch request: raises the generation and returns it.
    std::uint64_t request() { return _generation.advance(); }
    [[nodiscard]] std::uint64_t generation() const noexcept { return _generation.current(); }

    // The operation for the request of generation `noted`: waits for a stop in flight, cancels the
    // current operation and waits for the connect in flight to end (ignoring its failure); fails
    // with ConnectionCancelled once a newer request came.
    [[nodiscard]] QCoro::Task<ConnectionOperation> begin(std::uint64_t noted);

    // Runs `body` as the connect or switch in flight and passes on its outcome. Afterwards the
    // operation stays current only while `keepsOperation()` holds (a verified core runs).
    [[nodiscard]] QCoro::Task<void> runConnect(ConnectionOperation operation, std::function<QCoro::Task<void>()> body,
                                               std::function<bool()> keepsOperation);

    // A stop: raises the generation; a stop in flight is shared (the same future), otherwise the
    // current operation is cancelled and `body` runs as the new stop.
    [[nodiscard]] async::Future<void> stop(StopBody body);

    [[nodiscard]] const std::optional<ConnectionOperation> &current() const noexcept { return _operation; }
    // `operation` is still the current one and not cancelled.
    [[nodiscard]] bool isCurrent(const ConnectionOperation &operation) const;
    [[nodiscard]] bool connectInFlight() const noexcept { return _pendingConnect.has_value(); }
    [[nodiscard]] bool stopInFlight() const noexcept { return _pendingStop->has_value(); }
    [[nodiscard]] std::optional<async::Future<void>> pendingStop() const { return *_pendingStop; }

private:
    struct PendingConnect {
        std::uint64_t serial;
        async::Future<void> future;
    };

    async::Generation _generation;
    std::uint64_t _serials = 0;
    std::optional<ConnectionOperation> _operation;
    std::optional<PendingConnect> _pendingConnect;
    // Shared with the stop's completion handler, which clears it.
    std::shared_ptr<std::optional<async::Future<void>>> _pendingStop =
        std::make_shared<std::optional<async::Future<void>>>();
    async::LivenessGuard _liveness;
};

} // namespace tarvo::platforms
