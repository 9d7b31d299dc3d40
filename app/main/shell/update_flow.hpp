#pragma once

#include "main/shell/update_views.hpp"

#include "base/async/single_flight.hpp"
#include "domain/connection/connection_preparation.hpp"
#include "domain/update/client_update_models.hpp"

#include <QString>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <memory>
#include <optional>

namespace tarvo::app {

class ShellContext;

// The in-app update: the check (cached for 30 minutes unless forced; a check asked for while one
// runs joins it), the prompt at most once per shell, and the download and installation with its
// progress overlay. A connection that runs is stopped only after the package is verified, staged
// and the user agreed; when the hand-over fails after that stop, the old connection is started
// again under a new lease.
class UpdateFlow {
public:
    explicit UpdateFlow(ShellContext &shell) : _shell(shell) {}
    UpdateFlow(const UpdateFlow &) = delete;
    UpdateFlow &operator=(const UpdateFlow &) = delete;
    ~UpdateFlow();

    // The automatic check (`showPrompt`) swallows its failure; the account screen's check passes
    // it on. None without an update service.
    [[nodiscard]] QCoro::Task<std::optional<update::ClientUpdateCheckResult>> checkForUpdate(bool force,
                                                                                          bool showPrompt);
    // The automatic check with its prompt, waited for by nobody.
    void checkInBackground();
    void scheduleUpdatePrompt(update::ClientUpdateCheckResult result);
    void showUpdatePrompt(update::ClientUpdateCheckResult result);
    [[nodiscard]] QCoro::Task<void> downloadAndInstallUpdate(update::ClientUpdateCheckResult result);
    void cancelUpdate();

    // "-" for no size; whole kilobytes rounded up below 1 MB, else megabytes with one decimal.
    [[nodiscard]] static QString formatBytes(std::int64_t bytes);

private:
    [[nodiscard]] QCoro::Task<update::ClientUpdateCheckResult> _check();
    [[nodiscard]] QCoro::Task<bool> _confirmUpdateDisconnect();
    [[nodiscard]] QCoro::Task<void> _promptAndInstall(update::ClientUpdateCheckResult result);
    // Stops the connection for the update; true when no verified core runs afterwards.
    [[nodiscard]] QCoro::Task<void> _stopForUpdate(bool &stopped);
    [[nodiscard]] QCoro::Task<void> _restartAfterUpdate(connection::ConnectionPreparation preparation,
                                                        std::optional<QString> controlNodeId);
    void _showProgressOverlay(const update::ClientUpdateCheckResult &result);
    void _hideProgressOverlay();
    void _setProgress(std::optional<update::UpdateDownloadProgress> progress);
    [[nodiscard]] QString _versionLine(const update::ClientUpdateCheckResult &result) const;

    ShellContext &_shell;
    async::SingleFlight<update::ClientUpdateCheckResult> _checks;
    std::unique_ptr<UpdateProgressOverlay> _overlay;
};

} // namespace tarvo::app
