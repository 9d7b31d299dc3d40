/*
 * Installs a Windows update from a downloaded ZIP package and hands the final replacement to a
 * separate helper program. The package is read into memory, compared with the expected SHA-256,
 * unpacked into a staging folder beside the installation and marked with a token. That token also
 * goes into the names of the backup, health and ready files, so one update's files belong
 * together. Staging can be done ahead by prepare, whose result install takes if it describes the
 * same update; otherwise install stages again. A copy of the helper is then started, and this
 * process exits only once the ready file holds the token.
 */
#include "platforms/update/windows_update_installer.hpp"

#include "base/errors/app_exception.hpp"
#include "base/errors/file_system_exception.hpp"
#include "base/errors/update_exceptions.hpp"
#include "platforms/core/file_digest.hpp"
#include "platforms/files/qt_held_folder.hpp"
#include "platforms/folders/app_folders.hpp"
#include "base/time/system_clock.hpp"

#include <tarvo/update/handover_contract.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#ifdef _WIN32
#include "platforms/process/windows_detached_start.hpp"

#include <string>
#include <system_error>
#include <vector>
#endif

#include <chrono>
#include <cstdlib>
#include <string_view>

namespace tarvo::platforms {
namespace {

using namespace std::chrono_literals;
using update::ClientUpdateCheckResult;

// With the poll interval below, the ready file is looked for about a hundred times before the
// hand-over fails.
constexpr auto kReadyTimeout = 10s;
constexpr auto kReadyPoll = 100ms;
// The token ends up in folder and file names, so the part taken from the release id is bounded.
constexpr qsizetype kMaxReleasePartLength = 48;

// A string_view need not end in a zero byte, so the length is passed along explicitly.
QString text(std::string_view contractName) {
    return QString::fromUtf8(contractName.data(), static_cast<qsizetype>(contractName.size()));
}

QString inFolder(const QString &folder, const QString &name) {
    return QDir::toNativeSeparators(QDir(folder).filePath(name));
}

// The sibling `name` of the installation folder.
QString besideInstallation(const QString &installationFolder, const QString &name) {
    // For "C:/Apps/Tarvo" and the name "x" this gives "C:\Apps\x" on Windows. The folder must come
    // without a trailing separator, or absolutePath answers the folder itself and not its parent.
    return inFolder(QFileInfo(installationFolder).absolutePath(), name);
}

// Deletes a staging or helper folder with its content; failures are left to the caller.
void removeFolder(const QString &path) {
    const QFileInfo info(path);
    const QString parentPath = info.absolutePath();
    files::reportingFileErrors([&] {
        const files::HeldFolder parent =
            files::HeldFolder::open(files::toPath(parentPath), files::toPath(parentPath), files::HeldFolder::Missing::fail);
        parent.removeTree(files::toPath(info.fileName()));
    });
}

// For clean-up on failure paths and in discardPreparation: an error while deleting must not
// replace the failure that is already on its way to the caller.
void removeFolderQuietly(const QString &path) {
    try {
        removeFolder(path);
    } catch (const std::exception &) {
        // What is left is named by its token and never reused.
    }
}

// Absent values get a marker text, so that a missing id and an empty one give different
// preparation keys.
QString optionalText(const std::optional<QString> &value) { return value ? *value : QStringLiteral("<none>"); }

// Copies the update helper `source` into the new folder `folder` as `name`, through held folders:
// the copy is created new, then read back and compared with the bytes read from the original. The
// handle answered holds the copy (on Windows without write or delete sharing, so that nothing
// changes or replaces it) until the caller lets it go once the helper has started.
files::FileHandle copyHelper(const QString &source, const QString &folder, const QString &name) {
    return files::reportingFileErrors([&] {
        const QFileInfo original(source);
        const std::filesystem::path from = files::toPath(original.absolutePath());
        const std::filesystem::path to = files::toPath(folder);
        const std::filesystem::path copyName = files::toPath(name);
        const auto into = files::HeldFolder::open(to, to, files::HeldFolder::Missing::fail);
        QByteArray digest;
        {
            // Both handles of this block must be closed before the copy is opened again below,
            // since that handle shares no writing on Windows.
            files::FileHandle reading = files::HeldFolder::open(from, from, files::HeldFolder::Missing::fail)
                                            .openForReading(files::toPath(original.fileName()));
            // Mode 0700 gives the owner alone access and includes the execute bit, without which
            // the copy could not be started on Unix.
            std::optional<files::FileHandle> copy = into.createExclusive(copyName, 0700);
            if (!copy) {
                throw files::FileAccessError("creating", into.pathOf(copyName), "the name is taken");
            }
            // One pass does both jobs: each chunk read from the original is hashed and written, so
            // the digest describes exactly the bytes handed to the copy.
            digest = sha256Of(reading, [&](const char *data, std::size_t size) { copy->writeAll(data, size); });
        }
        files::FileHandle held = into.openForReading(copyName);
        // The second digest is taken through the handle that is returned, so the file compared is
        // the file the caller goes on holding.
        if (sha256Of(held) != digest) {
            throw files::FileAccessError("copying", into.pathOf(copyName), "the copy differs from the original");
        }
        return held;
    });
}

// Passes a file-system or format failure of the hand-over on as the installer's own failure.
[[noreturn]] void rethrowConverted(std::exception_ptr failure) {
    // The failure must not be null, as rethrowing a null exception_ptr is undefined. An exception
    // that none of these handlers matches leaves the function unchanged.
    try {
        std::rethrow_exception(failure);
    } catch (const UpdateInstallException &) {
        throw;
    } catch (const FileSystemException &error) {
        throw UpdateInstallException(QStringLiteral("Windows 更新准备失败：") + error.text());
    } catch (const FormatException &error) {
        throw UpdateInstallException(QStringLiteral("Windows 更新包格式无效：") + error.text());
    }
}

void startDetachedHelper(const QString &program, const QStringList &arguments, const QString &workingFolder) {
#ifdef _WIN32
    // Not through Qt, whose start lets the program inherit every inheritable handle of this one.
    std::vector<std::wstring> wide;
    wide.reserve(static_cast<std::size_t>(arguments.size()));
    for (const QString &argument : arguments) {
        wide.push_back(argument.toStdWString());
    }
    // Both branches report a failed start as StateException, so callers need not know which
    // platform call was used.
    try {
        startWithoutInheritedHandles(QDir::toNativeSeparators(program).toStdWString(), wide,
                                     QDir::toNativeSeparators(workingFolder).toStdWString());
    } catch (const std::system_error &error) {
        throw StateException(QStringLiteral("cannot start the update helper ") + program + QStringLiteral(": ") +
                             QString::fromLocal8Bit(error.what()));
    }
#else
    QProcess process;
    process.setProgram(program);
    // Passed as a list, so a path with spaces stays one argument without quoting by hand.
    process.setArguments(arguments);
    process.setWorkingDirectory(workingFolder);
    // No standard streams: the helper outlives this program and reports through its log only.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // On Unix, Qt starts a detached program in a session of its own.
    if (!process.startDetached()) {
        throw StateException(QStringLiteral("cannot start the update helper ") + program + QStringLiteral(": ") +
                             process.errorString());
    }
#endif
}

} // namespace

// The steps that touch the process and its surroundings are replaceable functions; these are the
// real ones. The exit uses std::_Exit, which runs no destructors or atexit handlers and flushes no
// C streams, so whatever has to be kept must be written before exitApp is called.
UpdateInstallerOperations UpdateInstallerOperations::defaults() {
    return {
        .createHelperDir = [] { return createTemporaryFolder(text(update::kHelperFolderPrefix)); },
        .installDir = [] { return QCoreApplication::applicationDirPath(); },
        .updaterExe = [](const QString &folder) { return inFolder(folder, text(update::kUpdaterProgramName)); },
        .exitApp = [] { std::_Exit(0); },
        .startDetached = &startDetachedHelper,
    };
}

// The clock must not be null: tokens and the wait for the helper are both timed through it.
WindowsUpdateInstaller::WindowsUpdateInstaller(UpdateInstallerOperations operations, std::shared_ptr<Clock> clock,
                                               ReleasePackageLimits limits)
    : _operations(std::move(operations)), _clock(std::move(clock)), _limits(limits) {}

// Destruction releases _lifetime, which is how a prepare that is still suspended learns that the
// members are gone.
WindowsUpdateInstaller::~WindowsUpdateInstaller() = default;

// Turns the release id into characters fit for a file name: " v1.2/beta " is trimmed and becomes
// "v1_2_beta". Different ids may give the same part, such as "1.2" and "1/2"; the time and process
// id in the token tell them apart.
QString WindowsUpdateInstaller::_safeReleasePart(const std::optional<QString> &releaseId, Instant now) {
    const QString trimmed = releaseId ? releaseId->trimmed() : QString();
    // A missing or blank id is replaced by the time in milliseconds, so the part is not empty:
    // 1700000000123456 microseconds give "1700000000123".
    if (trimmed.isEmpty()) {
        return QString::number(now.microseconds() / 1000);
    }
    QString part;
    for (const QChar c : trimmed.left(kMaxReleasePartLength)) {
        const bool kept = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                          c == u'_' || c == u'-';
        part.append(kept ? c : QChar(u'_'));
    }
    return part;
}

// Joins release part, microseconds and process id: id "v1.2" at 1700000000123456 in process 4242
// gives "v1_2-1700000000123456-4242". Two processes updating at the same moment still differ in
// the last number.
QString WindowsUpdateInstaller::newUpdateToken(const std::optional<QString> &releaseId) const {
    const Instant now = _clock->now();
    return _safeReleasePart(releaseId, now) + u'-' + QString::number(now.microseconds()) + u'-' +
           QString::number(QCoreApplication::applicationPid());
}

// Identifies what was staged. The expected hash is part of it, so a package offered again under
// the same path and version but with other content does not match the earlier preparation.
QString WindowsUpdateInstaller::_preparationKey(const QString &packagePath, const ClientUpdateCheckResult &result) {
    return QStringList{QFileInfo(packagePath).absoluteFilePath(), optionalText(result.releaseId),
                       optionalText(result.version),
                       result.buildNumber ? QString::number(*result.buildNumber) : QStringLiteral("<none>"),
                       result.artifact ? result.artifact->sha256 : QStringLiteral("<none>")}
        .join(u'|');
}

void WindowsUpdateInstaller::_validateBasic(const QString &packagePath, const ClientUpdateCheckResult &result) {
    // A result that names no platform is let through; only a different one is refused.
    if (result.platform && *result.platform != u"windows") {
        throw UpdateInstallException(QStringLiteral("更新包平台不是 Windows。"));
    }
    if (!QFileInfo::exists(packagePath)) {
        throw UpdateInstallException(QStringLiteral("找不到已校验的 Windows 更新包。"));
    }
    // The extension is checked on the artifact's name, not on the local path. A result without an
    // artifact has an empty name here and is refused as well.
    const QString fileName = result.artifact ? result.artifact->fileName : QString();
    if (!fileName.toLower().endsWith(u".zip")) {
        throw UpdateInstallException(QStringLiteral("Windows 更新包必须是 ZIP。"));
    }
}

QString WindowsUpdateInstaller::_installationFolder() const {
    return QDir::toNativeSeparators(QFileInfo(_operations.installDir()).absoluteFilePath());
}

files::HeldFolder WindowsUpdateInstaller::_createStagingDirectory(const QString &stagingFolder) {
    const QFileInfo staging(stagingFolder);
    // Only a leftover folder gets this message; a plain file of that name passes here and is left
    // to createChild.
    if (staging.isDir()) {
        throw UpdateInstallException(QStringLiteral("检测到未清理的 Windows 更新暂存目录。"));
    }
    // Made through the folder above and held from its creation: a link put in its place later
    // redirects nothing, and a name already taken is refused.
    return files::reportingFileErrors([&] {
        const std::filesystem::path parent = files::toPath(staging.absolutePath());
        return files::HeldFolder::open(parent, parent, files::HeldFolder::Missing::fail)
            .createChild(files::toPath(staging.fileName()));
    });
}

QCoro::Task<void> WindowsUpdateInstaller::_extractAndValidate(QString packagePath, ClientUpdateCheckResult result,
                                                              files::HeldFolder staging) {
    // Copied before the first suspension, because the installer may be destroyed while this
    // coroutine waits.
    const ReleasePackageLimits limits = _limits;
    auto reading = readReleasePackage(packagePath, limits);
    const QByteArray bytes = co_await reading;
    // The bytes unpacked are the bytes proved: the file lay where other programs could change it.
    auto hashing = releasePackageSha256(bytes);
    const QString digest = co_await hashing;
    // Checked before anything is unpacked, so a package with the wrong hash writes no entry. The
    // computed digest is lower-case; the expected one is lowered to match, so "AB12" and "ab12"
    // count as equal.
    if (!result.artifact || digest.isEmpty() || digest != result.artifact->sha256.toLower()) {
        throw UpdateInstallException(QStringLiteral("Windows 更新包校验失败，已拒绝安装。"));
    }
    // The task only refers to the bytes; they live in this coroutine's frame until the await below
    // has finished.
    auto unpacking = unpackReleasePackage(bytes, std::move(staging), limits);
    co_await unpacking;
}

// Called after the whole package has been unpacked and checked, so a staging folder with a marker
// is a complete one.
void WindowsUpdateInstaller::_writeTokenMarker(const files::HeldFolder &staging, const QString &token) {
    files::reportingFileErrors([&] {
        const QByteArray utf8 = token.toUtf8();
        staging.createNew(std::filesystem::path(update::kTokenMarkerName)).writeAll(utf8.constData(), utf8.size());
    });
}

QCoro::Task<PreparedWindowsUpdate> WindowsUpdateInstaller::_stage(QString packagePath, ClientUpdateCheckResult result,
                                                                  QString installationFolder) {
    const QString token = newUpdateToken(result.releaseId);
    const QString staging =
        besideInstallation(installationFolder, QString::fromStdString(update::StagingFolderName(token.toStdString())));
    // Created outside the try block: if this fails, nothing is removed, and a folder that was
    // already there is left alone. It is optional so that it can be released before the function
    // ends.
    std::optional<files::HeldFolder> held = _createStagingDirectory(staging);
    std::exception_ptr failure;
    try {
        // The task gets its own copy of the held folder, so it has to end with this block, before
        // the folder is deleted or moved.
        auto extracting = _extractAndValidate(packagePath, result, *held);
        co_await extracting;
        _writeTokenMarker(*held, token);
    } catch (...) {
        failure = std::current_exception();
    }
    // Let go of it: Windows deletes no folder while it is held, and the helper moves it later.
    held.reset();
    if (failure) {
        removeFolderQuietly(staging);
        std::rethrow_exception(failure);
    }
    co_return PreparedWindowsUpdate{staging, token};
}

QCoro::Task<void> WindowsUpdateInstaller::prepare(QString packagePath, ClientUpdateCheckResult result) {
    _validateBasic(packagePath, result);
    // Drops an earlier result and raises the counter, which also outdates a prepare still running.
    // The counter must therefore be read after this call.
    discardPreparation();
    const std::uint64_t preparation = _preparation;
    const QString installationFolder = _installationFolder();
    const std::weak_ptr<const bool> alive = _lifetime;
    auto staging = _stage(packagePath, result, installationFolder);
    const PreparedWindowsUpdate prepared = co_await staging;
    // Must come before any member is touched, since the object may have been destroyed during the
    // await. This branch works with locals alone.
    if (alive.expired()) {
        removeFolderQuietly(prepared.stagingFolder);
        throw StateException(QStringLiteral("the update installer ended while it prepared the update"));
    }
    // If a first call ran with counter 1 and a second raised it to 2, the first resumes here, sees
    // the difference, deletes its own staging folder and leaves the members to the second.
    if (_preparation != preparation) {
        removeFolderQuietly(prepared.stagingFolder);
        throw StateException(QStringLiteral("the update preparation was discarded while it ran"));
    }
    _preparedStaging = prepared.stagingFolder;
    _preparedKey = _preparationKey(packagePath, result);
    _preparedToken = prepared.token;
}

// Hands the staging folder over to the caller. On a match all three members are cleared, so the
// folder is used once and discardPreparation no longer deletes it; on a mismatch they stay as they
// are.
std::optional<PreparedWindowsUpdate> WindowsUpdateInstaller::_takePreparedStaging(const QString &packagePath,
                                                                                 const ClientUpdateCheckResult &result) {
    if (!_preparedKey || *_preparedKey != _preparationKey(packagePath, result)) {
        return std::nullopt;
    }
    std::optional<PreparedWindowsUpdate> taken;
    if (_preparedStaging && _preparedToken) {
        taken = PreparedWindowsUpdate{*_preparedStaging, *_preparedToken};
    }
    _preparedStaging.reset();
    _preparedKey.reset();
    _preparedToken.reset();
    return taken;
}

QCoro::Task<update::UpdateInstallationResult> WindowsUpdateInstaller::install(QString packagePath,
                                                                             ClientUpdateCheckResult result) {
    _validateBasic(packagePath, result);
    // A QCoro task starts running at once, but stores its exception until it is awaited, so the
    // try block is needed only around the await.
    auto handingOver = _handOver(packagePath, result);
    std::exception_ptr failure;
    try {
        co_await handingOver;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        rethrowConverted(failure);
    }
    // Reached only if exitApp returns, which the default one does not.
    co_return update::UpdateInstallationResult{};
}

QCoro::Task<void> WindowsUpdateInstaller::_handOver(QString packagePath, ClientUpdateCheckResult result) {
    // Operations and clock are copied before the first await, so the later steps do not depend on
    // the members.
    const UpdateInstallerOperations operations = _operations;
    const std::shared_ptr<Clock> clock = _clock;
    const QString installationFolder = _installationFolder();
    std::optional<PreparedWindowsUpdate> prepared = _takePreparedStaging(packagePath, result);
    if (!prepared) {
        auto staging = _stage(packagePath, result, installationFolder);
        prepared = co_await staging;
    }
    const QString token = prepared->token;
    const std::string tokenText = token.toStdString();
    const QString temporary = temporaryFolder();
    const QString backup = besideInstallation(installationFolder, QString::fromStdString(update::BackupFolderName(tokenText)));
    const QString healthFile = inFolder(temporary, QString::fromStdString(update::HealthFileName(tokenText)));
    const QString readyFile = inFolder(temporary, QString::fromStdString(update::ReadyFileName(tokenText)));
    const QString logFile = inFolder(temporary, text(update::kHelperLogName));

    QString helperFolder;
    try {
        // Leftovers must go before the helper starts; removing them later could delete the marker
        // it has just written.
        QFile::remove(healthFile);
        QFile::remove(readyFile);
        const QString helper = operations.updaterExe(installationFolder);
        if (!QFileInfo(helper).isFile()) {
            throw UpdateInstallException(QStringLiteral("当前便携目录缺少 TarvoUpdater.exe，请重新下载完整安装包。"));
        }
        // The helper runs from a folder of its own, because Windows does not let the program file
        // of a running process be deleted or overwritten.
        helperFolder = operations.createHelperDir();
        const QString helperCopy = inFolder(helperFolder, text(update::kUpdaterProgramName));
        // Held from its check until the helper has started, at the end of this block.
        const files::FileHandle heldCopy = copyHelper(helper, helperFolder, text(update::kUpdaterProgramName));
        const QStringList arguments = {
            text(update::kSwitchStaging),     prepared->stagingFolder,
            text(update::kSwitchTarget),      installationFolder,
            text(update::kSwitchBackup),      backup,
            text(update::kSwitchHealthFile),  healthFile,
            text(update::kSwitchHealthToken), token,
            text(update::kSwitchReadyFile),   readyFile,
            text(update::kSwitchLogFile),     logFile,
            text(update::kSwitchProcessId),   QString::number(QCoreApplication::applicationPid()),
        };
        // The last step of the block, so an exception caught below means that the start did not
        // succeed.
        operations.startDetached(helperCopy, arguments, helperFolder);
    } catch (...) {
        // Before the helper runs, what this call made is removed; afterwards the helper owns it.
        removeFolderQuietly(prepared->stagingFolder);
        // Still empty if the failure came before the helper folder was created.
        if (!helperFolder.isEmpty()) {
            removeFolderQuietly(helperFolder);
        }
        throw;
    }
    // Outside the try block on purpose: the helper may be running by now, so a timeout here must
    // not delete the staging folder it was given.
    auto waiting = _waitForHelperReady(readyFile, token, clock);
    co_await waiting;
    operations.exitApp();
}

QCoro::Task<void> WindowsUpdateInstaller::_waitForHelperReady(QString readyFile, QString token,
                                                              std::shared_ptr<Clock> clock) {
    // Measured on the monotonic clock, so a change of the system time neither shortens nor
    // lengthens the wait.
    const Duration deadline = clock->monotonic() + std::chrono::duration_cast<Duration>(kReadyTimeout);
    for (;;) {
        if (clock->monotonic() > deadline) {
            throw UpdateInstallException(
                QStringLiteral("原生更新器未能启动，请查看系统临时目录中的 Tarvo-update.log。"));
        }
        QFile ready(readyFile);
        // A file that does not exist yet, or cannot be opened at the moment, counts as not ready
        // and is tried again after the pause.
        if (ready.open(QIODevice::ReadOnly)) {
            const QString content = QString::fromUtf8(ready.read(update::kMaxMarkerBytes)).trimmed();
            ready.close();
            // A marker read while only half written does not equal the token, so the loop goes on.
            // Trimming lets a trailing line break pass.
            if (content == token) {
                QFile::remove(readyFile);
                co_return;
            }
        }
        auto pausing = sleep(*clock, std::chrono::duration_cast<Duration>(kReadyPoll));
        co_await pausing;
    }
}

// May be called with nothing prepared. Raising the counter makes a prepare in progress drop its
// result when it resumes, and the members are cleared before the deletion, so a folder that cannot
// be removed is not offered to install again.
void WindowsUpdateInstaller::discardPreparation() {
    ++_preparation;
    const std::optional<QString> staging = _preparedStaging;
    _preparedStaging.reset();
    _preparedKey.reset();
    _preparedToken.reset();
    if (staging) {
        removeFolderQuietly(*staging);
    }
}

std::shared_ptr<update::UpdateInstaller> createUpdateInstaller() {
    return std::make_shared<WindowsUpdateInstaller>(UpdateInstallerOperations::defaults(),
                                                    std::make_shared<SystemClock>());
}

} // namespace tarvo::platforms
