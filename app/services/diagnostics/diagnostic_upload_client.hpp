#pragma once

#include "base/json/json_readers.hpp"

#include <QString>

#include <QCoro/QCoroTask>

namespace tarvo::diagnostics {

// The control server's four diagnostics uploads, as the reporter routes records to them. Each
// completes only when the server has confirmed the record; any failure is thrown (a
// ControlApiException for answers and transport failures alike).
class DiagnosticUploadClient {
public:
    virtual ~DiagnosticUploadClient() = default;

    virtual QCoro::Task<void> uploadDiagnosticIncident(QString deviceToken, json::Json payload) = 0;
    // Refused authentication fails with HTTP status 401 or 403.
    virtual QCoro::Task<void> uploadAppIncident(QString deviceToken, json::Json payload) = 0;
    virtual QCoro::Task<void> uploadPublicAppIncident(json::Json payload) = 0;
    virtual QCoro::Task<void> uploadConnectionResult(QString deviceToken, json::Json payload) = 0;
};

} // namespace tarvo::diagnostics
