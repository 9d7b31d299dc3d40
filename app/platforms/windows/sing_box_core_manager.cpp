/*
 * Installs the core program and rule sets from the installation folder into the user's application
 * folder and returns a core whose files match the shipped ones. checkedCopy() starts with the
 * quick look of isInstalled(), then openIfCurrent() compares digests and collects open handles for
 * the result. If either says no, install() copies everything again and the comparison is repeated
 * once. Outside Windows the program is started from a sealed in-memory copy, on Windows from the
 * installed file.
 */
#include "platforms/windows/sing_box_core_manager.hpp"

#include "platforms/core/file_digest.hpp"
#include "base/errors/file_system_exception.hpp"
#include "platforms/files/qt_held_folder.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <tuple>

#ifndef _WIN32
#include <cerrno>

#include <fcntl.h>
#include <sys/mman.h>
#endif

namespace tarvo::platforms {
namespace {

const QStringList ruleSetFiles = {QStringLiteral("geosite-cn.srs"), QStringLiteral("geoip-cn.srs"),
                                  QStringLiteral("geosite-ru.srs"), QStringLiteral("geoip-ru.srs")};

QString join(const QString &folder, const QString &name) {
    return QDir::toNativeSeparators(QDir(folder).filePath(name));
}

using files::FileHandle;
using files::HeldFolder;
using files::toPath;

// Copies each named file of `from` into `to`, each created new (a link in its place is replaced
// itself, never written through); `missing` names the release component a lacking file is.
void copyAll(const QStringList &names, const QString &from, const HeldFolder &to, const QString &missing) {
    for (const QString &name : names) {
        const QString source = join(from, name);
        if (!QFileInfo(source).isFile()) {
            throw CoreInstallException(missing + name);
        }
        QFile in(source);
        if (!in.open(QIODevice::ReadOnly)) {
            throw FileSystemException(QStringLiteral("reading"), source, in.errorString());
        }
        FileHandle out = to.createNew(toPath(name));
        while (!in.atEnd()) {
            const QByteArray chunk = in.read(qint64{1} << 20);
            // An empty chunk alone does not tell an error from the end of the file, so the error
            // state decides; otherwise a read failure could pass for a complete copy.
            if (chunk.isEmpty() && in.error() != QFileDevice::NoError) {
                throw FileSystemException(QStringLiteral("reading"), source, in.errorString());
            }
            out.writeAll(chunk.constData(), static_cast<std::size_t>(chunk.size()));
        }
    }
}

#ifndef _WIN32
// An in-memory copy of a program, sealed once written so that nothing can change it any more, and
// started through its descriptor: the program that runs is exactly the bytes that were hashed,
// whatever happens to the user's file meanwhile.
class SealedCopy {
public:
    explicit SealedCopy(const QString &name) {
        const QByteArray label = name.toUtf8();
        int fd = ::memfd_create(label.constData(), MFD_CLOEXEC | MFD_ALLOW_SEALING | memfdExec);
        // Kernels that do not know the MFD_EXEC flag reject the call with EINVAL, so it is tried
        // again without the flag; other errors are reported below.
        if (fd < 0 && errno == EINVAL) {
            fd = ::memfd_create(label.constData(), MFD_CLOEXEC | MFD_ALLOW_SEALING); // before MFD_EXEC existed
        }
        if (fd < 0) {
            throw FileSystemException(QStringLiteral("creating the sealed copy of"), name,
                                      QString::fromLocal8Bit(std::strerror(errno)));
        }
        // The path names the descriptor, for example /proc/self/fd/7 for descriptor 7, so it leads
        // to the copy only while the handle stays open.
        _copy = FileHandle(fd, toPath(QStringLiteral("/proc/self/fd/%1").arg(fd)));
    }

    [[nodiscard]] ChunkSink sink() {
        return [this](const char *data, std::size_t size) { _copy.writeAll(data, size); };
    }

    // Seals the copy and hands it over; its path starts it.
    [[nodiscard]] FileHandle seal() {
        // Must come after the last write: from here on the content and size are fixed, and
        // F_SEAL_SEAL keeps the set of seals itself from changing.
        if (::fcntl(_copy.native(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
            throw FileSystemException(QStringLiteral("sealing"), files::fromPath(_copy.path()),
                                      QString::fromLocal8Bit(std::strerror(errno)));
        }
        // The handle moves out, so a copy can be sealed only once and its sink must not be used
        // afterwards.
        return std::move(_copy);
    }

private:
    static constexpr unsigned int memfdExec = 0x0010U; // MFD_EXEC: executable on systems that ask
    FileHandle _copy;
};
#endif

QString hex(const QByteArray &digest) { return QString::fromLatin1(digest.toHex()); }

} // namespace

CoreFileSet CoreFileSet::windows() {
    // The program has to stay first in the list, because executablePath() and openIfCurrent() take
    // the front entry as the one to start.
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

// Looks only at the presence of the files and the version in the marker, not at their contents; a
// changed file with the right name passes here and is found by the digests in openIfCurrent().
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

std::filesystem::path SingBoxCoreManager::userFolder() const {
    // cleanPath() drops a trailing slash first. Without that, the parent of "/data/app/" would be
    // "/data/app", the application folder itself, instead of "/data".
    return toPath(QDir::cleanPath(applicationFolder())).parent_path();
}

CoreInstallation SingBoxCoreManager::install() const {
    files::reportingFileErrors([&] {
        const HeldFolder application =
            HeldFolder::open(userFolder(), toPath(applicationFolder()), HeldFolder::Missing::create);
        copyAll(_files.coreFiles, join(_installationFolder, QStringLiteral("core")),
                application.child("core", HeldFolder::Missing::create), QStringLiteral("发布包缺少核心组件："));
        copyAll(_files.ruleSets, join(_installationFolder, QStringLiteral("rules")),
                application.child("rules", HeldFolder::Missing::create), QStringLiteral("发布包缺少规则集："));
        const QByteArray marker(resourceVersion);
        // Written after both copies, so a first installation that breaks off leaves no marker and
        // isInstalled() stays false.
        application.createNew(markerName).writeAll(marker.constData(), static_cast<std::size_t>(marker.size()));
    });
    return {};
}

SingBoxCoreManager::Opened SingBoxCoreManager::openIfCurrent() const {
    std::vector<FileHandle> held;
    std::optional<QString> program;
    // Compares one folder's files with the shipped ones. It returns none when all match, or the
    // first differing name with the digest of the installed copy; matching files stay open in
    // `held`.
    const auto check = [&](const QStringList &names, const QString &folder, const QString &shippedFolder) {
        const HeldFolder installed = HeldFolder::open(userFolder(), toPath(folder), HeldFolder::Missing::fail);
        const HeldFolder shipped =
            HeldFolder::open(toPath(shippedFolder), toPath(shippedFolder), HeldFolder::Missing::fail);
        for (const QString &name : names) {
            FileHandle copy = installed.openForReading(toPath(name));
            FileHandle original = shipped.openForReading(toPath(name));
            // True for one file at most, the front core file, since `program` is set as soon as
            // that file has been handled.
            const bool isProgram = !program && name == _files.coreFiles.front();
#ifdef _WIN32
            const QByteArray digest = sha256Of(copy);
            if (isProgram) {
                program = join(folder, name);
            }
#else
            std::optional<SealedCopy> sealed;
            if (isProgram) {
                sealed.emplace(name);
            }
            // The sink receives the bytes as they are hashed, so a single read serves both the
            // digest and the sealed copy. Reading the file twice could hash one content and run
            // another.
            const QByteArray digest = sha256Of(copy, sealed ? sealed->sink() : ChunkSink{});
            if (sealed) {
                FileHandle image = sealed->seal();
                program = files::fromPath(image.path());
                // The image has to stay open along with the other files, because `program` is now
                // a path through its descriptor.
                held.push_back(std::move(image));
            }
#endif
            // The shipped file is the reference, so there is no separate list of digests to
            // maintain.
            if (digest != sha256Of(original)) {
                return std::optional<QString>(name + QStringLiteral(" ") + hex(digest));
            }
            held.push_back(std::move(copy));
        }
        return std::optional<QString>();
    };
    try {
        // The core files come first, which sets `program` before the rule sets are compared.
        for (const auto &[names, folder, shippedFolder] :
             {std::tuple{_files.coreFiles, coreFolder(), join(_installationFolder, QStringLiteral("core"))},
              std::tuple{_files.ruleSets, rulesFolder(), join(_installationFolder, QStringLiteral("rules"))}}) {
            if (auto differing = check(names, folder, shippedFolder)) {
                return {std::nullopt, *differing};
            }
        }
    } catch (const files::FileAccessError &error) {
        // Missing, unreadable or a link: installing again replaces the copy or tells why it cannot.
        return {std::nullopt, QString::fromStdString(error.what())};
    }
    // `program` has a value here: the front core file was handled in the first pass, and a
    // difference or access error would have returned earlier.
    return {CheckedCore(*program, coreFolder(), std::move(held)), {}};
}

CheckedCore SingBoxCoreManager::checkedCopy() const {
    if (isInstalled()) {
        // On a difference the handles opened for the comparison are already closed, so the
        // installation below does not meet files that this call still holds.
        if (Opened opened = openIfCurrent(); opened.core) {
            return std::move(*opened.core);
        }
    }
    (void)install();
    // A successful copy is not taken as proof: the files were closed after writing, so they are
    // opened and compared again. A second difference ends in an exception instead of another
    // installation, which rules out an endless loop.
    Opened opened = openIfCurrent();
    if (!opened.core) {
        // Changed again right after the installation: someone keeps replacing it.
        throw CoreInstallException(QStringLiteral("核心组件校验失败：") + opened.differing);
    }
    return std::move(*opened.core);
}

} // namespace tarvo::platforms
