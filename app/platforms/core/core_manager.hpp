#pragma once

#include "base/errors/app_exception.hpp"
#include "platforms/files/held_folder.hpp"
#include "platforms/process/process_runner.hpp"

#include <QCoro/QCoroTask>

#include <QString>

#include <memory>
#include <vector>

namespace tarvo::platforms {

// An installation of the proxy core that failed; the message is for the log and the failure notice.
class CoreInstallException : public AppException {
public:
    explicit CoreInstallException(QString message) : AppException(message), _message(std::move(message)) {}
    [[nodiscard]] const char *typeName() const noexcept override { return "CoreInstallException"; }
    [[nodiscard]] const QString &message() const noexcept { return _message; }

private:
    QString _message;
};

// The user's copy of the core as it was checked, held for its start: while this object lives, the
// checked files stay open, so on Windows they can be neither changed, nor replaced, nor deleted,
// and elsewhere the program started is a sealed in-memory copy of the very bytes that were hashed.
// Drop it once the core has started (and read its files).
class CheckedCore {
public:
    // `program` is what the process runner starts; `folder` the core's own folder.
    // Copies share the held files, which close with the last copy.
    CheckedCore(QString program, QString folder, std::vector<files::FileHandle> held)
        : _program(std::move(program)), _folder(std::move(folder)),
          _held(std::make_shared<const std::vector<files::FileHandle>>(std::move(held))) {}

    // The core's command line for a configuration: "run", "-c" and its path, in the core's folder.
    [[nodiscard]] ProcessCommand runCommand(const QString &configPath) const {
        return {_program, {QStringLiteral("run"), QStringLiteral("-c"), configPath}, _folder, {}};
    }

private:
    QString _program;
    QString _folder;
    std::shared_ptr<const std::vector<files::FileHandle>> _held;
};

// The user's copy of the proxy core and its rule sets, installed from the installation folder.
class CoreManager {
public:
    virtual ~CoreManager() = default;

    // The copy is complete and of the installation's resource edition.
    [[nodiscard]] virtual bool isInstalled() const = 0;
    // Copies the core and the rule sets from the installation folder.
    [[nodiscard]] virtual QCoro::Task<void> install() = 0;
    // The core program the connection starts.
    [[nodiscard]] virtual QString executablePath() const = 0;
    // Before every core start, connection or probe batch: opens the user's copy, checks it byte for
    // byte (SHA-256) against the installation folder's files, installing again when any differs,
    // and hands it over held, so that a program put in the user's folder by someone else never
    // runs in the core's place. Fails with CoreInstallException when even a fresh copy differs.
    [[nodiscard]] virtual QCoro::Task<CheckedCore> checkedCore() = 0;
};

} // namespace tarvo::platforms
