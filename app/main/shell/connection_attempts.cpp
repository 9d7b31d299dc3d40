/*
 * Opens a diagnostics attempt for a connection operation, marks its stages and closes it as
 * succeeded, failed or cancelled. An operation calls begin once, hands the result to mark as it
 * goes on, and ends with one of the three closing calls. The attempt may be null, and each of
 * these methods accepts that, so the connection flow needs no checks of its own. The closing
 * writes run in the background through _settle, and their failures end up in the log.
 */
#include "main/shell/connection_attempts.hpp"

#include "main/shell/shell_context.hpp"

#include "base/async/spawn.hpp"
#include "base/errors/connection_exception.hpp"
#include "base/errors/control_api_exception.hpp"
#include "base/errors/update_exceptions.hpp"
#include "services/subscription/subscription_exception.hpp"

namespace tarvo::app {

namespace {

// Blank text counts as absent, but text that is kept comes back untrimmed: " a " stays " a ".
std::optional<QString> unlessBlank(const std::optional<QString> &text) {
    return text && !text->trimmed().isEmpty() ? text : std::nullopt;
}

std::optional<QString> unlessBlank(const QString &text) {
    return text.trimmed().isEmpty() ? std::nullopt : std::optional(text);
}

} // namespace

// The outcome and the event name are moved into the task, since the caller returns before the
// write has ended.
template <typename Outcome> void ConnectionAttempts::_settle(Outcome outcome, QString event) const {
    const auto token = _shell.token();
    async::spawn([this, token, outcome = std::move(outcome), event = std::move(event)]() mutable -> QCoro::Task<void> {
        try {
            co_await outcome;
        } catch (...) {
            // Once the shell has gone there is no log to reach through _shell, so the failure is
            // dropped.
            if (token.isAlive()) {
                _shell.diagnostics.logDiagnostic(event, QStringLiteral("warn"), {}, std::current_exception());
            }
        }
    });
}

// The metadata is filled before the early returns, so the log entries for a local node or an
// absent reporter still say which operation and host they concern. Null is an ordinary result
// here, not an error.
Attempt ConnectionAttempts::begin(const node::NodeProfile &profile, const std::optional<QString> &controlNodeId,
                                  const QString &operation, const std::optional<QString> &fromNodeId,
                                  const std::optional<QString> &routeMode,
                                  const std::optional<QString> &trafficMode) const {
    diagnostics::DiagnosticMetadata metadata{{QStringLiteral("operation"), operation},
                                             {QStringLiteral("nodeHost"), profile.host()},
                                             {QStringLiteral("nodePort"), profile.port()}};
    if (const auto sni = unlessBlank(profile.connection().sni)) {
        metadata.emplace_back(QStringLiteral("sni"), *sni);
    }
    metadata.emplace_back(QStringLiteral("profileFingerprint"), profile.id());
    if (const auto from = unlessBlank(fromNodeId)) {
        metadata.emplace_back(QStringLiteral("fromNodeId"), *from);
    }
    // An absent id and one of spaces only both become empty, which marks the node as local.
    const QString nodeId = controlNodeId.value_or(QString()).trimmed();
    if (nodeId.isEmpty()) {
        _shell.diagnostics.logDiagnostic(QStringLiteral("diagnostics_attempt_local_only"), QStringLiteral("info"),
                                         metadata);
        return nullptr;
    }
    const auto reporter = _shell.diagnosticsReporter;
    if (!reporter) {
        _shell.diagnostics.logDiagnostic(QStringLiteral("diagnostics_attempt_reporter_unavailable"),
                                         QStringLiteral("info"), metadata);
        return nullptr;
    }
    const auto &connection = profile.connection();
    try {
        // A route or traffic mode passed by the caller wins; otherwise the shell's current one is
        // recorded.
        return reporter->beginConnection({
            .nodeId = nodeId,
            .protocol = unlessBlank(profile.protocol()).value_or(QStringLiteral("unknown")),
            .routeMode = routeMode.value_or(connection::routeModeName(_shell.state._routeMode)),
            .security = unlessBlank(connection.security),
            .trafficMode = trafficMode.value_or(connection::trafficModeName(_shell.state._trafficMode)),
            .transport = unlessBlank(connection.transport),
            .metadata = std::move(metadata),
        });
    } catch (...) {
        // A reporter that throws costs only the record: the caller gets null and goes on
        // connecting.
        _shell.diagnostics.logDiagnostic(QStringLiteral("diagnostics_attempt_begin_failed"), QStringLiteral("warn"), {},
                                         std::current_exception());
        return nullptr;
    }
}

void ConnectionAttempts::mark(const Attempt &attempt, const QString &stage, const QString &status) const {
    if (!attempt) {
        return;
    }
    // Marking happens in the middle of a connection, so an exception from it must not end the
    // operation being recorded.
    try {
        attempt->markStage(stage, std::nullopt, status);
    } catch (...) {
        _shell.diagnostics.logDiagnostic(QStringLiteral("diagnostics_stage_failed"), QStringLiteral("warn"),
                                         {{QStringLiteral("stage"), stage}}, std::current_exception());
    }
}

// The state is cleared even for a null attempt, since a local connection that succeeds also makes
// the last failure obsolete.
void ConnectionAttempts::succeed(const Attempt &attempt) {
    auto &state = _shell.state;
    state._expectedDisconnectUntil.reset();
    // The view is redrawn only if there was a failed attempt to forget.
    if (state._lastFailedDiagnosticId) {
        state._lastFailedDiagnosticId.reset();
        _shell.viewUpdate();
    }
    if (attempt) {
        _settle(attempt->succeed(), QStringLiteral("diagnostics_success_write_failed"));
    }
}

// A null attempt changes nothing, so the id of an earlier failed attempt stays in the state.
void ConnectionAttempts::fail(const Attempt &attempt, AttemptFailure failure) {
    if (!attempt) {
        return;
    }
    _shell.state._lastFailedDiagnosticId = attempt->attemptId();
    _shell.viewUpdate();
    diagnostics::DiagnosticMetadata metadata;
    // Written only when the caller knows it: a failed switch passes whether a connection still
    // runs, a failed connect leaves it out.
    if (failure.restored) {
        metadata.emplace_back(QStringLiteral("restored"), *failure.restored);
    }
    // A code given by the caller wins. The argument of value_or is evaluated in either case, so
    // failure.error must always hold an exception.
    const QString code = failure.errorCode.value_or(errorCode(failure.error));
    _settle(attempt->fail(failure.connectionLogPath, failure.error, code, failure.stage, std::move(metadata)),
            QStringLiteral("diagnostics_failure_write_failed"));
}

void ConnectionAttempts::cancel(const Attempt &attempt, const QString &reason) const {
    if (attempt) {
        _settle(attempt->cancel(reason), QStringLiteral("diagnostics_cancel_write_failed"));
    }
}

// Rethrows the error to sort it by type; the pointer must not be null. Handlers are tried from top
// to bottom, so the specific types have to stand above the general AppException.
QString ConnectionAttempts::errorCode(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const ControlApiException &e) {
        return e.code();
    } catch (const ClientUpdateException &e) {
        return e.code();
    } catch (const subscription::SubscriptionException &e) {
        return subscription::subscriptionErrorName(e.error());
    } catch (const ConnectionException &) {
        return QStringLiteral("connection_error");
    } catch (const UpdateInstallException &) {
        return QStringLiteral("update_install_error");
    } catch (const StateException &) {
        return QStringLiteral("state_error");
    } catch (const AppException &e) {
        // The type name serves as the code when no handler above has matched; an empty name
        // becomes unknown_error.
        const QString name = QString::fromUtf8(e.typeName());
        return name.isEmpty() ? QStringLiteral("unknown_error") : name;
    } catch (...) {
        return QStringLiteral("unknown_error");
    }
}

} // namespace tarvo::app
