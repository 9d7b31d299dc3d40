#include "windows/sing_box_core_manager.hpp"

#include "core/core_manager.hpp"
#include "errors/file_system_exception.hpp"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <filesystem>
#include <system_error>

namespace tarvo::platforms {
namespace {

const QStringList ruleSetFiles = {QStringLiteral("geosite-cn.srs"), QStringLiteral("geoip-cn.srs"),
                                  QStringLiteral("geosite-ru.srs"), QStringLiteral("geoip-ru.srs")};

QString join(const QString &folder, const QString &name) {
    return QDir::toNativeSeparators(QDir(folder).filePath(name));
}

void createFolder(const QString &folder) {
    if (!QDir().mkpath(folder)) {
        throw FileSystemException(QStringLiteral("creating the folder"), folder, QStringLiteral("mkpath failed"));
    }
}

void copyReplacing(const QString &from, const QString &to) {
    const std::filesystem::path target(to.toStdU16String());
    std::error_code error;
    // A link in the user's folder is replaced itself: copying through it would overwrite whatever
    // it points at and leave the core to be started from there.
    if (std::error_code statusError; std::filesystem::is_symlink(std::filesystem::symlink_status(target, statusError))) {
        std::filesystem::remove(target, error);
    }
    if (!error) {
        std::filesystem::copy_file(std::filesystem::path(from.toStdU16String()), target,
                                   std::filesystem::copy_options::overwrite_existing, error);
    }
    if (error) {
        throw FileSystemException(QStringLiteral("copying ") + from, to, QString::fromStdString(error.message()));
    }
}

// Copies each named file of `from` into `to`; `missing` names the release component a lacking file is.
void copyAll(const QStringList &names, const QString &from, const QString &to, const QString &missing) {
    createFolder(to);
    for (const QString &name : names) {
        const QString source = join(from, name);
        if (!QFileInfo(source).isFile()) {
            throw CoreInstallException(missing + name);
        }
        copyReplacing(source, join(to, name));
    }
}

std::optional<QByteArray> sha256Of(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file)) {
        return std::nullopt;
    }
    return hash.result();
}

bool sameContent(const QString &installed, const QString &shipped) {
    const auto installedHash = sha256Of(installed);
    return installedHash && installedHash == sha256Of(shipped);
}

} // namespace

CoreFileSet CoreFileSet::windows() {
    return {{QStringLiteral("sing-box.exe"), QStringLiteral("wintun.dll")}, ruleSetFiles};
}

CoreFileSet CoreFileSet::standIn() { return {{QStringLiteral("sing-box")}, ruleSetFiles}; }

SingBoxCoreManager::SingBoxCoreManager(QString installationFolder, std::optional<QString> applicationFolder,
                                       CoreFileSet files)
    : _installationFolder(std::move(installationFolder)), _applicationFolder(std::move(applicationFolder)),
      _files(std::move(files)) {}

const QString &SingBoxCoreManager::applicationFolder() const {
    if (!_applicationFolder || _applicationFolder->isEmpty()) {
        throw CoreInstallException(QStringLiteral("无法确定当前用户的 AppData 目录。"));
    }
    return *_applicationFolder;
}

QString SingBoxCoreManager::coreFolder() const { return join(applicationFolder(), QStringLiteral("core")); }
QString SingBoxCoreManager::rulesFolder() const { return join(applicationFolder(), QStringLiteral("rules")); }
QString SingBoxCoreManager::markerPath() const { return join(applicationFolder(), QLatin1String(markerName)); }
QString SingBoxCoreManager::executablePath() const { return join(coreFolder(), _files.coreFiles.front()); }

bool SingBoxCoreManager::isInstalled() const {
    const QString core = coreFolder();
    const QString rules = rulesFolder();
    for (const QString &name : _files.coreFiles) {
        if (!QFileInfo(join(core, name)).isFile()) {
            return false;
        }
    }
    for (const QString &name : _files.ruleSets) {
        if (!QFileInfo(join(rules, name)).isFile()) {
            return false;
        }
    }
    QFile marker(markerPath());
    if (!marker.open(QIODevice::ReadOnly)) {
        return false;
    }
    return QString::fromUtf8(marker.readAll()).trimmed() == QLatin1String(resourceVersion);
}

CoreInstallation SingBoxCoreManager::install() const {
    copyAll(_files.coreFiles, join(_installationFolder, QStringLiteral("core")), coreFolder(),
            QStringLiteral("发布包缺少核心组件："));
    copyAll(_files.ruleSets, join(_installationFolder, QStringLiteral("rules")), rulesFolder(),
            QStringLiteral("发布包缺少规则集："));
    QSaveFile marker(markerPath());
    if (!marker.open(QIODevice::WriteOnly) || marker.write(resourceVersion) < 0 || !marker.commit()) {
        throw FileSystemException(QStringLiteral("writing"), markerPath(), marker.errorString());
    }
    return {};
}

bool SingBoxCoreManager::matchesInstallation() const {
    const auto allMatch = [](const QStringList &names, const QString &installed, const QString &shipped) {
        for (const QString &name : names) {
            if (!sameContent(join(installed, name), join(shipped, name))) {
                return false;
            }
        }
        return true;
    };
    return allMatch(_files.coreFiles, coreFolder(), join(_installationFolder, QStringLiteral("core"))) &&
           allMatch(_files.ruleSets, rulesFolder(), join(_installationFolder, QStringLiteral("rules")));
}

} // namespace tarvo::platforms
