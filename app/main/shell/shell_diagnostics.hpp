#pragma once

#include "services/diagnostics/diagnostic_models.hpp"

#include <QString>

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>

namespace tarvo::app {

class ShellContext;

// The shell's diagnostics: the reporter of the shown session, log lines and incidents. Nothing here
// reaches the user or fails its caller.
class ShellDiagnostics {
public:
    explicit ShellDiagnostics(ShellContext &shell) : _shell(shell) {}

    // Makes the reporter of the signed-in session (and the runtime's active one), or drops it while
    // signed out; then flushes.
    void initializeDiagnostics();
    void logDiagnostic(const QString &event, const QString &level = QStringLiteral("info"),
                       const diagnostics::DiagnosticMetadata &metadata = {},
                       std::exception_ptr error = nullptr) const;
    // Recorded in the background; never fails.
    void reportAppIncident(const QString &code, const diagnostics::DiagnosticError &error,
                           diagnostics::DiagnosticMetadata metadata = {}) const;
    // Uploads what is queued and ends when the uploads have; a failure is a warning line, never
    // an error of the task. Callers that do not wait spawn it.
    [[nodiscard]] QCoro::Task<void> flushDiagnostics() const;

private:
    ShellContext &_shell;
};

} // namespace tarvo::app
