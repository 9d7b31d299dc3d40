/*
 * Finds the product version of the running program. The Windows build asks the executable's
 * version resource in steps, each needing the one before: program path, resource block, language
 * table, then the version string. Other builds read a small text file from the program's folder.
 * Every failure ends in a StateException, so a caller never gets a made-up version.
 */
#include "platforms/package/installed_version.hpp"

#include "base/errors/app_exception.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#if defined(Q_OS_WIN)
#  include <windows.h>

#  include <cwchar>
#  include <vector>
#endif

namespace tarvo::platforms {

QString productVersionFileIn(const QString &folder) {
    QFile file(QDir(folder).filePath(QStringLiteral("Tarvo.version")));
    if (!file.open(QIODevice::ReadOnly)) {
        throw StateException(QStringLiteral("cannot read the version file: ") + file.errorString());
    }
    // The bound keeps an unexpectedly large file from being loaded whole; text after the first 256
    // bytes is ignored.
    constexpr qint64 kMaxVersionBytes = 256;
    const QString version = QString::fromUtf8(file.read(kMaxVersionBytes)).trimmed();
    if (version.isEmpty()) {
        throw StateException(QStringLiteral("the version file is empty"));
    }
    return version;
}

#if defined(Q_OS_WIN)

QString installedProductVersion() {
    std::vector<wchar_t> program(MAX_PATH);
    DWORD length = 0;
    // A result equal to the buffer size means the path was cut off, so the buffer doubles (260,
    // 520, 1040) until the path fits.
    while ((length = GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()))) ==
           program.size()) {
        program.resize(program.size() * 2);
    }
    if (length == 0) {
        throw StateException(QStringLiteral("cannot name the host program"));
    }
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(program.data(), &ignored);
    std::vector<unsigned char> info(size);
    if (size == 0 || !GetFileVersionInfoW(program.data(), 0, size, info.data())) {
        throw StateException(QStringLiteral("the host program has no version information"));
    }
    struct Translation {
        WORD language;
        WORD codePage;
    };
    Translation *translations = nullptr;
    UINT translationBytes = 0;
    if (!VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void **>(&translations),
                        &translationBytes) ||
        translationBytes < sizeof(Translation)) {
        throw StateException(QStringLiteral("the host program's version information names no language"));
    }
    // String blocks are named by eight hex digits, hence the zero padding: language 0x0409 with
    // code page 0x04b0 gives "\StringFileInfo\040904b0\ProductVersion". Only the first language
    // listed is used.
    const QString key = QStringLiteral("\\StringFileInfo\\%1%2\\ProductVersion")
                            .arg(translations[0].language, 4, 16, QLatin1Char('0'))
                            .arg(translations[0].codePage, 4, 16, QLatin1Char('0'));
    wchar_t *value = nullptr;
    UINT valueLength = 0;
    if (!VerQueryValueW(info.data(), reinterpret_cast<LPCWSTR>(key.utf16()), reinterpret_cast<void **>(&value),
                        &valueLength) ||
        valueLength == 0) {
        throw StateException(QStringLiteral("the host program's version information has no product version"));
    }
    // The reported length can include the terminating null; wcsnlen leaves that out and stays
    // within the value.
    return QString::fromWCharArray(value, static_cast<qsizetype>(wcsnlen(value, valueLength)));
}

#else

QString installedProductVersion() { return productVersionFileIn(QCoreApplication::applicationDirPath()); }

#endif

} // namespace tarvo::platforms
