// The release package's unpacking: any input either fails with the installer's own errors (a
// refused package, an archive that does not decode, a failed write) or leaves only regular files
// and folders inside the staging folder: no link, nothing beside it. Limits are scaled down so
// that an input stays quick.

#include "fuzz_check.hpp"

#include "base/errors/app_exception.hpp"
#include "base/errors/file_system_exception.hpp"
#include "base/errors/update_exceptions.hpp"
#include "platforms/update/release_package.hpp"

#include <QByteArray>

#include <cstdlib>
#include <filesystem>
#include <string>

using tarvo::fuzz::check;
namespace files = tarvo::platforms::files;

namespace {

// A private folder for this run in the temporary folder, removed at the end.
class RunFolder {
public:
    RunFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarvo-fuzz-release-XXXXXX").string();
        check(::mkdtemp(pattern.data()) != nullptr, "a run folder can be made");
        _path = pattern;
    }
    ~RunFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(_path, ignored);
    }
    RunFolder(const RunFolder &) = delete;
    RunFolder &operator=(const RunFolder &) = delete;
    [[nodiscard]] const std::filesystem::path &path() const { return _path; }

private:
    std::filesystem::path _path;
};

const std::filesystem::path &runFolder() {
    static const RunFolder folder;
    return folder.path();
}

// Every entry under `folder` is a plain file or a real folder.
void checkOnlyFilesAndFolders(const std::filesystem::path &folder) {
    for (const auto &entry : std::filesystem::recursive_directory_iterator(folder)) {
        const auto status = entry.symlink_status();
        check(std::filesystem::is_regular_file(status) || std::filesystem::is_directory(status),
              "the staging folder holds only regular files and folders");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::filesystem::path staging = runFolder() / "staging";
    std::filesystem::create_directory(staging);
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const tarvo::platforms::ReleasePackageLimits limits{.maxPackageBytes = 1 << 20, .maxEntries = 64,
                                                        .maxUnpackedBytes = 1 << 20};
    try {
        tarvo::platforms::ReleasePackageUnpacker unpacker(
            bytes, files::HeldFolder::open(staging, staging, files::HeldFolder::Missing::fail), limits);
        while (!unpacker.step()) {
        }
    } catch (const tarvo::UpdateInstallException &) {
    } catch (const tarvo::FormatException &) {
    } catch (const tarvo::FileSystemException &) {
    }
    checkOnlyFilesAndFolders(staging);
    std::size_t besideStaging = 0;
    for (const auto &entry : std::filesystem::directory_iterator(runFolder())) {
        besideStaging += entry.path() != staging;
    }
    check(besideStaging == 0, "nothing is written outside the staging folder");
    std::filesystem::remove_all(staging);
    return 0;
}
