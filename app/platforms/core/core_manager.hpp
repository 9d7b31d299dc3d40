#pragma once

#include "errors/app_exception.hpp"

#include <QCoro/QCoroTask>

#include <QString>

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
    // Before every core start: checks the user's copy byte for byte (SHA-256) against the
    // installation folder's files and installs again when any differs, so a program put in the
    // user's folder by someone else never runs in the core's place.
    [[nodiscard]] virtual QCoro::Task<void> verifyBeforeStart() = 0;
};

} // namespace tarvo::platforms
