#include "platforms/update/update_handover.hpp"

#include "platforms/folders/app_folders.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tarvo::platforms {
namespace {

// Windows compares paths without regard to case; the Linux stand-in's file system does not.
#if defined(Q_OS_WIN)
constexpr Qt::CaseSensitivity kPathCase = Qt::CaseInsensitive;
#else
constexpr Qt::CaseSensitivity kPathCase = Qt::CaseSensitive;
#endif

// An absolute, clean folder path with "/" separators and no trailing separator.
QString comparableFolder(const QString &path) {
    QString folder = QDir::cleanPath(QDir::fromNativeSeparators(QFileInfo(path).absoluteFilePath()));
    while (folder.size() > 1 && folder.endsWith(u'/')) {
        folder.chop(1);
    }
    return folder;
}

} // namespace

QCoro::Task<void> confirmUpdateHealth() {
    const QString healthFile = qEnvironmentVariable(kUpdateHealthFileVariable).trimmed();
    const QString token = qEnvironmentVariable(kUpdateHealthTokenVariable);
    if (healthFile.isEmpty() || token.isEmpty()) {
        co_return;
    }
    // The file is opened by the path that was checked: with ".." resolved here, a link to a folder
    // elsewhere cannot lead the write out of the temporary folder.
    const QFileInfo target(QDir::cleanPath(QFileInfo(healthFile).absoluteFilePath()));
    if (comparableFolder(target.absolutePath()).compare(comparableFolder(temporaryFolder()), kPathCase) != 0) {
        co_return;
    }
    // Only a plain file (or none yet): a link may point anywhere, and opening a pipe would block
    // the start-up until someone reads it.
    if (target.isSymLink() || target.isJunction() || (target.exists() && !target.isFile())) {
        co_return;
    }
    QFile file(target.absoluteFilePath());
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(token.toUtf8());
        file.flush();
    }
}

bool wasWindowsUpdateRolledBack() { return qEnvironmentVariable(kUpdateRolledBackVariable) == QLatin1String("1"); }

} // namespace tarvo::platforms
