#pragma once

#include "domain/update/client_update_models.hpp"
#include "domain/update/update_cancellation_token.hpp"
#include "base/http/http_client.hpp"

#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace tarvo::update {

// The limits of one package download. The product keeps these values; tests shorten them.
struct PackageDownloadLimits {
    std::int64_t largestPackage = 1073741824; // a package of exactly this size is allowed
    http::HttpTimeouts timeouts{.connect = std::chrono::seconds(15),
                                .open = std::chrono::seconds(20),
                                .response = std::chrono::seconds(30),
                                .bodyIdle = std::chrono::seconds(30),
                                .total = std::nullopt};
};

// Fetches the package an update check offered into a folder and hands back its path only once
// its size and SHA-256 match the release. The body streams through "<name>.part", which is created
// new (whatever lies at its path, a link included, is removed first, never followed) and is gone
// after every failure; a verified file of an earlier run is replaced only by a verified one.
class PackageDownload {
public:
    PackageDownload(std::shared_ptr<http::HttpClientFactory> transports, PackageDownloadLimits limits);

    // Touches nothing of this object after its first wait. Fails with ClientUpdateException, with UpdateCancelledException once `token` is cancelled
    // (a cancel aborts the open request at once), or unchanged for failures of the file system,
    // TLS and the HTTP protocol.
    [[nodiscard]] QCoro::Task<QString> run(ClientUpdateCheckResult result, UpdateCancellationToken token,
                                           QString folder,
                                           std::function<void(UpdateDownloadProgress)> onProgress) const;

private:
    std::shared_ptr<http::HttpClientFactory> _transports;
    PackageDownloadLimits _limits;
};

} // namespace tarvo::update
