/*
 * Works out the per-user and temporary folder paths, as QStrings with native separators. Where a
 * base folder comes from the plugins functions, their std::runtime_error becomes an empty
 * optional, so callers test for a value instead of catching. createTemporaryFolder reports failure
 * by throwing FileSystemException instead.
 */
#include "platforms/folders/app_folders.hpp"

#include "base/errors/file_system_exception.hpp"

#include "tarvo/plugins/application_support_folder.hpp"

#include <QDir>
#include <QTemporaryDir>
#include <QtGlobal>

#include <stdexcept>

namespace tarvo::platforms {
namespace {

const QString kCoreFolderName = QStringLiteral("NIVRA");

QString join(const QString &base, const QString &name) {
    return QDir::toNativeSeparators(QDir(base).filePath(name));
}

QString fromPath(const std::filesystem::path &path) {
    return QDir::toNativeSeparators(QString::fromStdU16String(path.u16string()));
}

} // namespace

std::optional<QString> applicationSupportFolder() {
    try {
        return fromPath(plugins::applicationSupportFolder());
    } catch (const std::runtime_error &) {
        return std::nullopt;
    }
}

std::optional<QString> diagnosticsFolder() {
    const auto support = applicationSupportFolder();
    // A missing support folder is passed on as none.
    return support ? std::optional(join(*support, QStringLiteral("diagnostics"))) : std::nullopt;
}

std::optional<QString> coreUserFolder() {
#ifdef _WIN32
    // The core folder follows %APPDATA% itself; without it there is no core folder.
    const QString appData = qEnvironmentVariable("APPDATA");
    // Joining onto an empty base would give a path relative to the working directory.
    if (appData.isEmpty()) {
        return std::nullopt;
    }
    return join(appData, kCoreFolderName);
#else
    try {
        return join(fromPath(plugins::userDataBaseFolder()), kCoreFolderName);
    } catch (const std::runtime_error &) {
        return std::nullopt;
    }
#endif
}

QString temporaryFolder() { return QDir::toNativeSeparators(QDir::tempPath()); }

QString createTemporaryFolder(const QString &prefix) {
    // QTemporaryDir replaces the six X's with random characters, so the prefix "job-" gives a name
    // like "job-a1B2c3".
    const QString pattern = QDir(QDir::tempPath()).filePath(prefix + QStringLiteral("XXXXXX"));
    QTemporaryDir folder(pattern);
    if (!folder.isValid()) {
        throw FileSystemException(QStringLiteral("creating a temporary folder"), QDir::toNativeSeparators(pattern),
                                  folder.errorString());
    }
    // By default the destructor deletes the folder, and the returned path would name nothing.
    folder.setAutoRemove(false);
    return QDir::toNativeSeparators(folder.path());
}

} // namespace tarvo::platforms
