/*
 * Marks the drops that the shell causes itself and brings the shown connection state in line with
 * the engine after a stop. The caller first raises the connection generation and opens the window,
 * then awaits the stop. The window is a single deadline in the shared shell state, read and
 * cleared in one step, so it excuses one drop.
 */
#include "main/shell/connection_stops.hpp"

#include "main/shell/shell_context.hpp"

#include <chrono>

namespace tarvo::app {

namespace {
constexpr Duration kExpectedDisconnectWindow = std::chrono::seconds(15);
}

void ConnectionStops::expectDisconnect() {
    auto &state = _shell.state;
    // Work that noted the old number sees the mismatch when it resumes; refreshControlNodes then
    // ends as cancelled.
    ++state._connectionGeneration;
    state._recoveringConnection = false;
    state._expectedDisconnectUntil = _shell.now() + kExpectedDisconnectWindow;
    if (state._guidanceNotice || state._guidanceAdvice) {
        _shell.connection.showConnectionGuidance(std::nullopt);
    }
}

bool ConnectionStops::takeExpectedDisconnect() {
    const auto until = std::exchange(_shell.state._expectedDisconnectUntil, std::nullopt);
    // A drop at exactly 15 s is already unexpected.
    return until && _shell.now() < *until;
}

QCoro::Task<void> ConnectionStops::stopAndSettle(bool raise) {
    const auto token = _shell.token();
    const auto engine = _shell.engine();
    std::exception_ptr failure;
    try {
        co_await engine->stop();
    } catch (...) {
        failure = std::current_exception();
    }
    // If the shell has gone during the stop, its state is left alone, but a failure can still be
    // rethrown below.
    if (token.isAlive()) {
        auto &state = _shell.state;
        if (engine->isRunning()) {
            state._connectionState = connection::ConnectionState::connected;
        } else {
            state._connectionState = connection::ConnectionState::disconnected;
            state._activePreparation.reset();
            state._connectedControlNodeId.reset();
        }
        _shell.viewUpdate();
        _shell.refreshNodesPage();
        _shell.tray.notifyTrayState();
        if (failure) {
            _shell.diagnostics.logDiagnostic(QStringLiteral("connection_stop_failed"), QStringLiteral("warn"), {},
                                             failure);
        }
    }
    if (failure && raise) {
        std::rethrow_exception(failure);
    }
}

} // namespace tarvo::app
