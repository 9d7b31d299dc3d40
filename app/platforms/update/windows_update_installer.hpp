#pragma once

#include "domain/update/client_update_service.hpp"
#include "base/time/clock.hpp"
#include "platforms/files/held_folder.hpp"
#include "platforms/update/release_package.hpp"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tarvo::platforms {

// The operations of the installer that reach outside the program, replaceable for tests.
struct UpdateInstallerOperations {
    // A new, uniquely named folder in the temporary folder for the helper's copy.
    std::function<QString()> createHelperDir;
    // The folder of the running host program.
    std::function<QString()> installDir;
    // The update helper program in a folder.
    std::function<QString(const QString &folder)> updaterExe;
    // Ends the process.
    std::function<void()> exitApp;
    // Starts a program detached from this one; fails when it cannot be started.
    std::function<void(const QString &program, const QStringList &arguments, const QString &workingFolder)>
        startDetached;

    [[nodiscard]] static UpdateInstallerOperations defaults();
};

// A staging folder prepared for the hand-over and the token that names it.
struct PreparedWindowsUpdate {
    QString stagingFolder;
    QString token;
};

// Checks and unpacks a verified release package into a staging folder beside the installation
// while the connection still runs, and then hands it over to the update helper, which swaps the
// folders once this program has ended.
class WindowsUpdateInstaller final : public update::UpdateInstaller {
public:
    WindowsUpdateInstaller(UpdateInstallerOperations operations, std::shared_ptr<Clock> clock,
                           ReleasePackageLimits limits = {});
    ~WindowsUpdateInstaller() override;

    QCoro::Task<void> prepare(QString packagePath, update::ClientUpdateCheckResult result) override;
    QCoro::Task<update::UpdateInstallationResult> install(QString packagePath, update::ClientUpdateCheckResult result) override;
    void discardPreparation() override;

    // The release id reduced to letters, digits, "_" and "-" (at most 48 of them); the time in
    // milliseconds when there is none.
    [[nodiscard]] static QString _safeReleasePart(const std::optional<QString> &releaseId, Instant now);
    // The release part, the time in microseconds and this process's id, joined by "-".
    [[nodiscard]] QString newUpdateToken(const std::optional<QString> &releaseId) const;
    [[nodiscard]] static QString _preparationKey(const QString &packagePath,
                                                 const update::ClientUpdateCheckResult &result);

private:
    static void _validateBasic(const QString &packagePath, const update::ClientUpdateCheckResult &result);
    // Makes the staging folder `stagingFolder` new beside the installation and holds it from then on.
    [[nodiscard]] static files::HeldFolder _createStagingDirectory(const QString &stagingFolder);
    [[nodiscard]] QCoro::Task<void> _extractAndValidate(QString packagePath, update::ClientUpdateCheckResult result,
                                                        files::HeldFolder staging);
    // Creates the staging folder for a new token, unpacks into it and writes the token marker;
    // deletes the folder again when that fails.
    [[nodiscard]] QCoro::Task<PreparedWindowsUpdate> _stage(QString packagePath, update::ClientUpdateCheckResult result,
                                                            QString installationFolder);
    static void _writeTokenMarker(const files::HeldFolder &staging, const QString &token);
    [[nodiscard]] std::optional<PreparedWindowsUpdate> _takePreparedStaging(const QString &packagePath,
                                                                            const update::ClientUpdateCheckResult &result);
    [[nodiscard]] QCoro::Task<void> _handOver(QString packagePath, update::ClientUpdateCheckResult result);
    [[nodiscard]] static QCoro::Task<void> _waitForHelperReady(QString readyFile, QString token,
                                                               std::shared_ptr<Clock> clock);
    [[nodiscard]] QString _installationFolder() const;

    UpdateInstallerOperations _operations;
    std::shared_ptr<Clock> _clock;
    ReleasePackageLimits _limits;
    // The preparation state: empty, or the prepared staging folder with its key and token.
    std::optional<QString> _preparedStaging;
    std::optional<QString> _preparedKey;
    std::optional<QString> _preparedToken;
    // Counts the discards, so that a preparation that finishes after a discard (or after a later
    // prepare, which discards) deletes its folder instead of keeping it.
    std::uint64_t _preparation = 0;
    // Expires with the installer. Its work may still run then: after a suspension it uses only
    // what it copied, and a preparation that nobody can take any more is deleted.
    std::shared_ptr<const bool> _lifetime = std::make_shared<const bool>(true);
};

// The installer with the default operations, on the system clock.
[[nodiscard]] std::shared_ptr<update::UpdateInstaller> createUpdateInstaller();

} // namespace tarvo::platforms
