/*
 * Lets code that knows only DiagnosticUploadClient upload through a control server client.
 */
#pragma once

#include "services/control/control_api_client.hpp"
#include "services/diagnostics/diagnostic_upload_client.hpp"

#include <memory>

namespace tarvo::diagnostics {

// The diagnostics uploads of a control server client.
class ControlDiagnosticUploads final : public DiagnosticUploadClient {
public:
    explicit ControlDiagnosticUploads(std::shared_ptr<control::ControlApiClient> client) : _client(std::move(client)) {}

    QCoro::Task<void> uploadDiagnosticIncident(QString deviceToken, json::Json payload) override;
    QCoro::Task<void> uploadAppIncident(QString deviceToken, json::Json payload) override;
    QCoro::Task<void> uploadPublicAppIncident(json::Json payload) override;
    QCoro::Task<void> uploadConnectionResult(QString deviceToken, json::Json payload) override;

private:
    // Shared ownership keeps the client alive as long as this object; every upload dereferences
    // it, so it must not be null.
    std::shared_ptr<control::ControlApiClient> _client;
};

} // namespace tarvo::diagnostics
