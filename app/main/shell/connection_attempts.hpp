#pragma once

#include "services/diagnostics/diagnostics_reporter.hpp"
#include "domain/node/node_profile.hpp"

#include <QString>

#include <exception>
#include <memory>
#include <optional>

namespace tarvo::app {

class ShellContext;

using Attempt = std::shared_ptr<diagnostics::ConnectionAttempt>;

// How an attempt failed: the connection log to attach, the error and the stage it failed in.
struct AttemptFailure {
    std::optional<QString> connectionLogPath;
    std::exception_ptr error;
    QString stage;
    std::optional<QString> errorCode = std::nullopt;
    std::optional<bool> restored = std::nullopt;
};

// Records every connection operation of the shell as a diagnostics attempt with named stages.
// Nothing here fails its caller: a failure of the record is a warning in the application log.
class ConnectionAttempts {
public:
    explicit ConnectionAttempts(ShellContext &shell) : _shell(shell) {}

    // None for a node without a control id or while no reporter runs.
    [[nodiscard]] Attempt begin(const node::NodeProfile &profile, const std::optional<QString> &controlNodeId,
                                const QString &operation, const std::optional<QString> &fromNodeId = std::nullopt,
                                const std::optional<QString> &routeMode = std::nullopt,
                                const std::optional<QString> &trafficMode = std::nullopt) const;
    void mark(const Attempt &attempt, const QString &stage, const QString &status = QStringLiteral("completed")) const;
    // Also closes the expected-disconnect window and forgets the last failed attempt.
    void succeed(const Attempt &attempt);
    // The attempt becomes the last failed one, which the home screen and support offer.
    void fail(const Attempt &attempt, AttemptFailure failure);
    void cancel(const Attempt &attempt, const QString &reason) const;

    // The code an error is recorded with.
    [[nodiscard]] static QString errorCode(const std::exception_ptr &error);

private:
    // Waits for an outcome write in the background; a failure is logged as `event`.
    template <typename Outcome> void _settle(Outcome outcome, QString event) const;

    ShellContext &_shell;
};

} // namespace tarvo::app
