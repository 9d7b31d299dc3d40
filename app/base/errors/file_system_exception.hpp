#pragma once

#include "base/errors/app_exception.hpp"

namespace tarvo {

// A file-system operation that failed: what was done, to which path, and the system's reason.
class FileSystemException : public AppException {
public:
    FileSystemException(const QString &operation, const QString &path, const QString &reason)
        : AppException(operation + QStringLiteral(" failed for ") + path + QStringLiteral(": ") + reason),
          _path(path) {}
    [[nodiscard]] const char *typeName() const noexcept override { return "FileSystemException"; }
    [[nodiscard]] const QString &path() const noexcept { return _path; }

private:
    QString _path;
};

} // namespace tarvo
