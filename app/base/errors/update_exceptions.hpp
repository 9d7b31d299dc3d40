#pragma once

#include "base/errors/app_exception.hpp"

namespace tarvo {

// A failed update check or download, with a code the screens map to a text; the message is a
// text for the log.
class ClientUpdateException : public AppException {
public:
    ClientUpdateException(QString code, QString message);
    [[nodiscard]] const char *typeName() const noexcept override { return "ClientUpdateException"; }
    [[nodiscard]] const QString &code() const noexcept { return _code; }
    [[nodiscard]] const QString &message() const noexcept { return _message; }

private:
    QString _code;
    QString _message;
};

// The user (or the shell) cancelled the download: code "cancelled".
class UpdateCancelledException : public ClientUpdateException {
public:
    UpdateCancelledException();
    [[nodiscard]] const char *typeName() const noexcept override {
        return "UpdateCancelledException";
    }
};

// Unpacking, staging or handing over a release failed; the message is for the log only.
class UpdateInstallException : public AppException {
public:
    explicit UpdateInstallException(QString message);
    [[nodiscard]] const char *typeName() const noexcept override { return "UpdateInstallException"; }
    [[nodiscard]] const QString &message() const noexcept { return _message; }

private:
    QString _message;
};

} // namespace tarvo
