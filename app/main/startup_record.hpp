#pragma once

#include "services/diagnostics/app_diagnostic_log.hpp"
#include "services/diagnostics/diagnostics_runtime.hpp"

#include <QString>

#include <cstdint>
#include <memory>

namespace tarvo::app {

// What the entry knows about this run, shared by the last-resort hooks and the start-up task. The
// hooks read it when they fire, so an error raised before diagnostics exist is recorded nowhere.
struct StartupRecord {
    QString version = QStringLiteral("1.5.3");
    std::int64_t buildNumber = 0;
    std::shared_ptr<platforms::DiagnosticsRuntime> runtime;
    diagnostics::AppDiagnosticLog *log = nullptr; // the runtime's, which lives as long as it
};

} // namespace tarvo::app
