#pragma once

// The held folders of the user's files for Qt code: paths as QString, and failures as the
// application's FileSystemException.

#include "platforms/files/held_folder.hpp"

#include "base/errors/file_system_exception.hpp"

#include <QString>

#include <filesystem>
#include <utility>

namespace tarvo::platforms::files {

[[nodiscard]] inline std::filesystem::path toPath(const QString &path) {
    return std::filesystem::path(path.toStdU16String());
}

[[nodiscard]] inline QString fromPath(const std::filesystem::path &path) {
    return QString::fromStdU16String(path.u16string());
}

// Runs `work`, passing a refused or failed file access on as a FileSystemException.
template <typename Work>
decltype(auto) reportingFileErrors(Work &&work) {
    try {
        return std::forward<Work>(work)();
    } catch (const FileAccessError &error) {
        throw FileSystemException(QString::fromStdString(error.operation()), fromPath(error.path()),
                                  QString::fromStdString(error.reason()));
    }
}

} // namespace tarvo::platforms::files
