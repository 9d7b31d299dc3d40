/*
 * Forwards each upload to the control client's method of the same name and returns that method's
 * task as it is, so its completion or failure reaches the caller unchanged. The arguments are
 * moved on.
 */
#include "services/diagnostics/control_diagnostic_uploads.hpp"

namespace tarvo::diagnostics {

QCoro::Task<void> ControlDiagnosticUploads::uploadDiagnosticIncident(QString deviceToken, json::Json payload) {
    return _client->uploadDiagnosticIncident(std::move(deviceToken), std::move(payload));
}

QCoro::Task<void> ControlDiagnosticUploads::uploadAppIncident(QString deviceToken, json::Json payload) {
    return _client->uploadAppIncident(std::move(deviceToken), std::move(payload));
}

QCoro::Task<void> ControlDiagnosticUploads::uploadPublicAppIncident(json::Json payload) {
    return _client->uploadPublicAppIncident(std::move(payload));
}

QCoro::Task<void> ControlDiagnosticUploads::uploadConnectionResult(QString deviceToken, json::Json payload) {
    return _client->uploadConnectionResult(std::move(deviceToken), std::move(payload));
}

} // namespace tarvo::diagnostics
