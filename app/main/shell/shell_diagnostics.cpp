/*
 * Keeps the diagnostics reporter in step with the session and sends log lines and incidents to the
 * best target at hand. The runtime's log is preferred for lines and the session's reporter for
 * incidents, with the start-up record as the fallback. Uploads and reporter incidents run in the
 * background on pointers they hold themselves, so they don't need the shell.
 */
#include "main/shell/shell_diagnostics.hpp"

#include "main/app_diagnostics.hpp"
#include "main/shell/shell_context.hpp"

#include "base/async/spawn.hpp"

namespace tarvo::app {

void ShellDiagnostics::initializeDiagnostics() {
    const auto &runtime = _shell.inputs.runtime;
    if (!runtime) {
        return;
    }
    // Signed out, the reporter is dropped here and in the runtime too, or the runtime would keep
    // the former session's as its active one.
    if (!_shell.inputs.session) {
        _shell.diagnosticsReporter.reset();
        runtime->clearActiveReporter();
        return;
    }
    const auto &session = *_shell.inputs.session;
    _shell.diagnosticsReporter = runtime->createReporter(_shell.inputs.buildNumber, _shell.inputs.version,
                                                         session.client, session.deviceToken);
    async::spawn(flushDiagnostics());
}

void ShellDiagnostics::logDiagnostic(const QString &event, const QString &level,
                                     const diagnostics::DiagnosticMetadata &metadata, std::exception_ptr error) const {
    // Stays null when there is neither a runtime nor a reporter; the line is then handed on
    // without a log.
    diagnostics::AppDiagnosticLog *log = nullptr;
    if (_shell.inputs.runtime) {
        log = &_shell.inputs.runtime->log();
    } else if (_shell.diagnosticsReporter) {
        log = &_shell.diagnosticsReporter->log();
    }
    const auto described = error ? std::optional<diagnostics::DiagnosticError>(error) : std::nullopt;
    recordAppDiagnostic(log, level, event, described, metadata);
}

void ShellDiagnostics::reportAppIncident(const QString &code, const diagnostics::DiagnosticError &error,
                                         diagnostics::DiagnosticMetadata metadata) const {
    if (const auto reporter = _shell.diagnosticsReporter) {
        // Works on copies: the arguments belong to the caller, and handOver may replace the
        // reporter while the recording runs.
        async::spawn([reporter, code, error, metadata = std::move(metadata)]() {
            return reporter->recordAppIncident(error, code, metadata);
        });
        return;
    }
    const StartupRecord record{_shell.inputs.version, _shell.inputs.buildNumber, _shell.inputs.runtime,
                               _shell.inputs.runtime ? &_shell.inputs.runtime->log() : nullptr};
    recordAppIncident(record, code, error, metadata);
}

QCoro::Task<void> ShellDiagnostics::flushDiagnostics() const {
    // The runtime is held by the task: the shell may go while the uploads run.
    const auto runtime = _shell.inputs.runtime;
    if (!runtime) {
        co_return;
    }
    // The runtime's flush never fails; the warning covers a runtime that does anyway.
    try {
        // No member is read from here on, since the shell may end during the wait.
        auto flushing = runtime->flush();
        co_await flushing;
    } catch (...) {
        recordAppDiagnostic(&runtime->log(), QStringLiteral("warn"), QStringLiteral("diagnostics_flush_failed"),
                            std::current_exception());
    }
}

} // namespace tarvo::app
