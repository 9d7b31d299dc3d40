/*
 * Writes a sample release folder, packs it with the zip tool, and hashes or patches the resulting
 * files. The required paths come from the handover contract, so the tree follows that list when it
 * changes. Failures show in two ways: running a tool or writing a file records a test failure,
 * while hashing and patching only return an empty string or 0, which the caller must check.
 */
#include "release_archives.hpp"

#include <tarvo/update/handover_contract.hpp>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

namespace tarvo::platforms::test {
namespace {

// Passes the size along, because a string_view need not end in a zero byte.
QString text(std::string_view name) { return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())); }

} // namespace

bool runTool(const QString &program, const QStringList &arguments, const QString &folder) {
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForStarted()) {
        ADD_FAILURE() << program.toStdString() << " did not start";
        return false;
    }
    // A tool that reads its input sees the end at once instead of waiting for more.
    process.closeWriteChannel();
    // The wait is at most ten minutes. The exit status is tested before the code, which means
    // nothing after a crash.
    if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " " << arguments.join(u' ').toStdString() << " failed";
        return false;
    }
    return true;
}

// A failed ASSERT leaves only this function; the caller goes on, with the failure recorded.
void writeFile(const QString &folder, const QString &path, const QByteArray &content, bool executable) {
    const QString full = QDir(folder).filePath(path);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(full).absolutePath()));
    QFile file(full);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << full.toStdString();
    file.write(content);
    file.close();
    if (executable) {
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther);
    }
}

QStringList releaseTreeFiles() {
    QStringList files;
    for (const std::string_view required : update::kRequiredStagingFiles) {
        files.append(text(required));
    }
    // Puts a file in the asset folder, so that the folder exists in the tree.
    files.append(text(update::kAssetFolderPath) + QStringLiteral("/login.png"));
    return files;
}

void writeReleaseTree(const QString &folder) {
    const QStringList programs = {text(update::kHostProgramName), text(update::kUpdaterProgramName),
                                  text(update::kCoreProgramPath)};
    for (const QString &path : releaseTreeFiles()) {
        // Long enough that zip compresses it rather than storing it.
        writeFile(folder, path, QByteArray("content of " + path.toUtf8() + "\n").repeated(64), programs.contains(path));
    }
    writeFile(folder, QStringLiteral("plugins/platforms/readme.txt"), "nested\n");
    // On Linux the backslash is an ordinary character, so this makes one file in the top folder
    // and no folder named data. Like the nested file and the empty folder, it is not in
    // releaseTreeFiles.
    writeFile(folder, QStringLiteral("data\\notes.txt"), "a backslash in the stored name\n");
    ASSERT_TRUE(QDir(folder).mkpath(QStringLiteral("empty")));
}

bool zipFolder(const QString &folder, const QString &archive, const QStringList &options) {
    // zip runs inside the folder, so the archive path must be absolute, and "." stores the entries
    // relative to that folder.
    return runTool(QStringLiteral("zip"), QStringList{QStringLiteral("-q"), QStringLiteral("-r")} + options +
                                              QStringList{QFileInfo(archive).absoluteFilePath(), QStringLiteral(".")},
                   folder);
}

QString sha256OfFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

// Returns how many places matched, so 0 means an unreadable file or no match. Keep both texts
// equally long: the file is not shortened, and other lengths would shift the bytes that follow.
int replaceInFile(const QString &path, const QByteArray &from, const QByteArray &to) {
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) {
        return 0;
    }
    QByteArray bytes = file.readAll();
    const int count = static_cast<int>(bytes.count(from));
    bytes.replace(from, to);
    // readAll left the position at the end, where the write would append a second copy.
    file.seek(0);
    file.write(bytes);
    return count;
}

} // namespace tarvo::platforms::test
