#pragma once

#include "main/startup_record.hpp"

#include "services/diagnostics/diagnostic_models.hpp"

#include <QString>

#include <optional>

// The entry's two ways of writing diagnostics; both do nothing without diagnostics and never throw.
namespace tarvo::app {

// One line of the application log: "error" and "warn" lines of their level, any other level an
// info line.
void recordAppDiagnostic(diagnostics::AppDiagnosticLog *log, const QString &level, const QString &event,
                         const std::optional<diagnostics::DiagnosticError> &error = std::nullopt,
                         const diagnostics::DiagnosticMetadata &metadata = {},
                         const std::optional<QString> &stackTrace = std::nullopt) noexcept;

// An application incident through the diagnostics runtime; without one, an error line with the code
// as its event.
void recordAppIncident(const StartupRecord &record, const QString &code, const diagnostics::DiagnosticError &error,
                       const diagnostics::DiagnosticMetadata &metadata = {},
                       const QString &severity = QStringLiteral("error"),
                       const std::optional<QString> &stackTrace = std::nullopt) noexcept;

} // namespace tarvo::app
