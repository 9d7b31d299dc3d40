/*
 * Writes log lines and incidents as spawned tasks, without handing the caller a result to wait
 * for. Incidents go to the diagnostics runtime when there is one and otherwise fall back to the
 * plain log.
 */
#include "main/app_diagnostics.hpp"

#include "base/async/spawn.hpp"

namespace tarvo::app {

void recordAppDiagnostic(diagnostics::AppDiagnosticLog *log, const QString &level, const QString &event,
                         const std::optional<diagnostics::DiagnosticError> &error,
                         const diagnostics::DiagnosticMetadata &metadata,
                         const std::optional<QString> &stackTrace) noexcept {
    if (log == nullptr) {
        return;
    }
    // Both functions are noexcept, so an exception that left them would end the program through
    // std::terminate.
    try {
        if (level == QLatin1String("error")) {
            async::spawn(log->error(event, error, metadata, stackTrace));
        } else if (level == QLatin1String("warn")) {
            async::spawn(log->warn(event, error, metadata, stackTrace));
        } else {
            // info takes the metadata before the error, the other way round from error and warn.
            async::spawn(log->info(event, metadata, error, stackTrace));
        }
    } catch (...) {
        // A diagnostic that cannot be written is lost, never the caller's problem.
    }
}

void recordAppIncident(const StartupRecord &record, const QString &code, const diagnostics::DiagnosticError &error,
                       const diagnostics::DiagnosticMetadata &metadata, const QString &severity,
                       const std::optional<QString> &stackTrace) noexcept {
    try {
        if (record.runtime) {
            async::spawn(record.runtime->recordAppIncident(record.buildNumber, record.version, error, code, metadata,
                                                           stackTrace, severity));
            return;
        }
        // The severity has no place in a log line: a "fatal" incident is written at the level
        // "error" here.
        recordAppDiagnostic(record.log, QStringLiteral("error"), code, error, metadata, stackTrace);
    } catch (...) {
        // As above.
    }
}

} // namespace tarvo::app
