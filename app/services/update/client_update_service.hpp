#pragma once

#include "services/control/control_api_client.hpp"
#include "domain/update/client_update_service.hpp"
#include "services/update/installation_id_store.hpp"
#include "services/update/package_download.hpp"

#include <memory>

namespace tarvo::update {

// The update service of this installation: the check through the control server, and the
// verified download of the package it offers.
class ControlClientUpdateService final : public ClientUpdateService {
public:
    ControlClientUpdateService(std::shared_ptr<control::ControlApiClient> client, QString platform,
                               QString architecture, QString channel, InstallationIdStore installationIds,
                               std::shared_ptr<http::HttpClientFactory> transports,
                               PackageDownloadLimits limits = {});

    // An offered release counts only when its platform, architecture and channel are exactly
    // this service's. Parse failures of the answer become "invalid_response" with their message
    // (a value of the wrong type passes unchanged), time limits "timeout", socket failures
    // "network"; the control client's own errors pass unchanged.
    QCoro::Task<ClientUpdateCheckResult> check(QString version, std::int64_t buildNumber) override;

    QCoro::Task<QString> download(ClientUpdateCheckResult result, UpdateCancellationToken token, QString folder,
                                  std::function<void(UpdateDownloadProgress)> onProgress) override;

private:
    std::shared_ptr<control::ControlApiClient> _client;
    QString _platform;
    QString _architecture;
    QString _channel;
    InstallationIdStore _installationIds;
    PackageDownload _download;
};

} // namespace tarvo::update
