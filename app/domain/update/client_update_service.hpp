#pragma once

#include "domain/update/client_update_models.hpp"
#include "domain/update/update_cancellation_token.hpp"

#include <QString>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>

namespace tarvo::update {

// Asks the control server whether a newer release exists and fetches its verified package.
class ClientUpdateService {
public:
    virtual ~ClientUpdateService() = default;

    // Reads or creates the installation id and asks the control server. Fails with
    // ClientUpdateException ("invalid_response", "timeout", "network"); control-server errors pass
    // as ControlApiException.
    virtual QCoro::Task<ClientUpdateCheckResult> check(QString version, std::int64_t buildNumber) = 0;

    // Downloads the offered package into `folder` and answers its path once size and SHA-256 have
    // been proved. Fails with UpdateCancelledException once `token` is cancelled and with
    // ClientUpdateException for the other failures.
    virtual QCoro::Task<QString> download(ClientUpdateCheckResult result, UpdateCancellationToken token,
                                          QString folder,
                                          std::function<void(UpdateDownloadProgress)> onProgress) = 0;
};

// Stages a verified package beside the installation and hands it over to the update helper.
class UpdateInstaller {
public:
    virtual ~UpdateInstaller() = default;

    // Validates and unpacks the package into a fresh staging folder, discarding an earlier one;
    // runs while the connection is still up. Fails with UpdateInstallException.
    virtual QCoro::Task<void> prepare(QString packagePath, ClientUpdateCheckResult result) = 0;
    // Starts the update helper on the prepared staging folder (preparing one now when there is
    // none), waits until it is ready and ends the program; answers only when ending it returned.
    // Fails with UpdateInstallException.
    virtual QCoro::Task<UpdateInstallationResult> install(QString packagePath, ClientUpdateCheckResult result) = 0;
    // Forgets the prepared staging folder and deletes it; a failed deletion is ignored. A prepare
    // that runs meanwhile deletes its folder when it finishes, and fails.
    virtual void discardPreparation() = 0;
};

} // namespace tarvo::update
