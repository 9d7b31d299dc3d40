/*
 * Lets the newest request win by comparing generations after each wait. begin() lets a running
 * stop and the previous connect end before it issues an operation, and runConnect() records the
 * body's future so that a later begin() or stop() can wait for it. The serial ties the recorded
 * future and the current operation to the call that set them.
 */
#include "platforms/windows/connection_operations.hpp"

#include "base/errors/connection_exception.hpp"

namespace tarvo::platforms {

namespace {

// Keeps the stop's body (and what it captured) alive until its task has ended.
QCoro::Task<void> runStop(ConnectionOperations::StopBody body, std::optional<async::Future<void>> pendingConnect) {
    auto stopping = body(std::move(pendingConnect));
    co_await stopping;
}

} // namespace

bool ConnectionOperations::isCurrent(const ConnectionOperation &operation) const {
    return _operation && _operation->serial == operation.serial && !operation.cancellation.isCancelled();
}

QCoro::Task<ConnectionOperation> ConnectionOperations::begin(std::uint64_t noted) {
    if (*_pendingStop) {
        const async::Future<void> stopping = **_pendingStop;
        co_await stopping.settled();
    }
    if (!_generation.isCurrent(noted)) {
        throw ConnectionCancelled();
    }
    if (_operation) {
        _operation->cancellation.cancel();
    }
    if (_pendingConnect) {
        const async::Future<void> connecting = _pendingConnect->future;
        co_await connecting.settled();
    }
    // A newer request may have come during the wait: if noted is 3 and a stop has raised the
    // generation to 4, this call ends here without replacing the operation.
    if (!_generation.isCurrent(noted)) {
        throw ConnectionCancelled();
    }
    ConnectionOperation operation{++_serials,
                                  async::CancellationToken([] { return std::make_exception_ptr(ConnectionCancelled()); })};
    _operation = operation;
    co_return operation;
}

QCoro::Task<void> ConnectionOperations::runConnect(ConnectionOperation operation,
                                                   std::function<QCoro::Task<void>()> body,
                                                   std::function<bool()> keepsOperation) {
    operation.cancellation.throwIfCancelled();
    // Taken before the wait, because this object may be gone when the body ends; throwIfGone()
    // then leaves before a member is touched.
    const async::LivenessGuard::Token alive = _liveness.token();
    const async::Future<void> running = async::share(body());
    _pendingConnect = PendingConnect{operation.serial, running};
    // settled() does not pass on a failure, so the cleanup below runs either way; the last
    // co_await rethrows it.
    co_await running.settled();
    alive.throwIfGone();
    if (_pendingConnect && _pendingConnect->serial == operation.serial) {
        _pendingConnect.reset();
    }
    if (!keepsOperation() && _operation && _operation->serial == operation.serial) {
        _operation.reset();
    }
    co_await running;
}

async::Future<void> ConnectionOperations::stop(StopBody body) {
    _generation.advance();
    if (*_pendingStop) {
        return **_pendingStop;
    }
    if (_operation) {
        _operation->cancellation.cancel();
        _operation.reset();
    }
    std::optional<async::Future<void>> pendingConnect;
    if (_pendingConnect) {
        pendingConnect = _pendingConnect->future;
    }
    const async::Future<void> stopping = async::share(runStop(std::move(body), std::move(pendingConnect)));
    if (!stopping.isSettled()) {
        *_pendingStop = stopping;
        // The weak pointer makes the handler do nothing once this object and its slot are gone.
        stopping.onSettled([slot = std::weak_ptr(_pendingStop)] {
            if (const auto pending = slot.lock()) {
                pending->reset();
            }
        });
    }
    return stopping;
}

} // namespace tarvo::platforms
