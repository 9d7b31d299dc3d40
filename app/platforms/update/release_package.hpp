#pragma once

// The release package: a ZIP file whose root is the root of the installation folder. It is read
// whole into memory, hashed from those bytes, and unpacked from the same bytes into a fresh staging
// folder, entry by entry, each entry written as it is decompressed.

#include "platforms/files/held_folder.hpp"

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <memory>

namespace tarvo::platforms {

struct ReleasePackageLimits {
    std::int64_t maxPackageBytes = 1073741824;
    std::int64_t maxEntries = 20000;
    std::int64_t maxUnpackedBytes = 2147483648;
};

// Reads the package file whole; a file above the size limit fails with UpdateInstallException
// before it is read, an unreadable one with FileSystemException. Yields to the event loop between
// chunks.
QCoro::Task<QByteArray> readReleasePackage(QString path, ReleasePackageLimits limits);

// SHA-256 of `bytes` as 64 lower-case hexadecimal digits, yielding to the event loop between chunks.
QCoro::Task<QString> releasePackageSha256(const QByteArray &bytes);

// Unpacks the archive in `bytes` into `staging` and checks the package's structure, yielding to the
// event loop between chunks. Fails with UpdateInstallException for a refused package, with
// FormatException for an archive that does not decode (a damaged entry among them) and with
// FileSystemException for a failed write. `bytes` must outlive the task.
QCoro::Task<void> unpackReleasePackage(const QByteArray &bytes, files::HeldFolder staging,
                                       ReleasePackageLimits limits);

// The unpacking in steps of bounded work, for callers that drive it themselves.
class ReleasePackageUnpacker {
public:
    // Opens the archive; fails as unpackReleasePackage does.
    ReleasePackageUnpacker(const QByteArray &bytes, files::HeldFolder staging, ReleasePackageLimits limits);
    ~ReleasePackageUnpacker();
    ReleasePackageUnpacker(const ReleasePackageUnpacker &) = delete;
    ReleasePackageUnpacker &operator=(const ReleasePackageUnpacker &) = delete;

    // Unpacks about one chunk more; true once every entry is written and the structure checked.
    [[nodiscard]] bool step();

    // Whether `path` (slashes between segments) may be written inside the staging folder.
    [[nodiscard]] static bool isSafeArchivePath(const QString &path);

private:
    struct State;
    std::unique_ptr<State> _state;
};

} // namespace tarvo::platforms
