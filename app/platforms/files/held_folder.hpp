#pragma once

// Files under the user's own folders, written by a program that may run with more rights than the
// user: nothing it writes, reads or deletes there may be redirected by a link that a program of
// the user placed. Qt-free, so the Windows side builds and is tested in the plain Win32 lane.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvo::platforms::files {

// A file or folder that could not be opened, written or deleted, or that was refused because it
// is a link (a symbolic link, a junction or another reparse point) or no plain file.
class FileAccessError : public std::runtime_error {
public:
    FileAccessError(std::string operation, std::filesystem::path path, std::string reason);
    [[nodiscard]] const std::string &operation() const noexcept { return _operation; }
    [[nodiscard]] const std::filesystem::path &path() const noexcept { return _path; }
    [[nodiscard]] const std::string &reason() const noexcept { return _reason; }

private:
    std::string _operation;
    std::filesystem::path _path;
    std::string _reason;
};

// An open file or folder; closed when destroyed.
class FileHandle {
public:
#ifdef _WIN32
    using Native = void *; // HANDLE
#else
    using Native = int;
#endif

    FileHandle() = default;
    FileHandle(Native native, std::filesystem::path path);
    ~FileHandle();
    FileHandle(FileHandle &&other) noexcept;
    FileHandle &operator=(FileHandle &&other) noexcept;
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;

    [[nodiscard]] bool isOpen() const noexcept;
    [[nodiscard]] Native native() const noexcept { return _native; }
    [[nodiscard]] const std::filesystem::path &path() const noexcept { return _path; }

    // Reads up to `size` bytes at the current position; 0 at the end.
    [[nodiscard]] std::size_t read(char *buffer, std::size_t size);
    void writeAll(const char *data, std::size_t size);
    [[nodiscard]] std::int64_t size() const;

private:
    Native _native = closedValue();
    std::filesystem::path _path;

    static Native closedValue() noexcept {
#ifdef _WIN32
        return reinterpret_cast<Native>(static_cast<std::intptr_t>(-1)); // INVALID_HANDLE_VALUE
#else
        return -1;
#endif
    }
};

// A direct entry of a folder, as listed without following links.
struct FolderEntry {
    std::filesystem::path name;
    bool regularFile = false; // a plain file; false for folders, links and reparse points
    std::int64_t size = 0;
    std::int64_t modifiedMicroseconds = 0; // since 1970-01-01 UTC
};

// A folder reached from a trusted base folder through real folders only, held open while files in
// it are used. Every folder below the base is opened refusing links (POSIX: O_NOFOLLOW from the
// descriptor of the folder above; Windows: without following reparse points, checking each
// folder's attributes, each held without delete sharing so that none can be moved or swapped for
// a link meanwhile). Files are reached the same way: from this folder, never through a link.
// Folders and files created here are private to the user (0700 and 0600 on POSIX).
class HeldFolder {
public:
    enum class Missing { fail, create };

    // `folder` must lie inside `base` (after normalisation; it may be `base` itself). The base is
    // the user's own folder and is taken as it is (created with its parents when missing and
    // `missing` says so).
    [[nodiscard]] static HeldFolder open(const std::filesystem::path &base, const std::filesystem::path &folder,
                                         Missing missing);

    [[nodiscard]] const std::filesystem::path &path() const noexcept { return _path; }
    [[nodiscard]] std::filesystem::path pathOf(const std::filesystem::path &name) const { return _path / name; }

    // The folder `name` in this one, reached the same way.
    [[nodiscard]] HeldFolder child(const std::filesystem::path &name, Missing missing) const;
    // A new folder `name` made here and held from then on; fails when the name is taken.
    [[nodiscard]] HeldFolder createChild(const std::filesystem::path &name) const;

    // A new file `name`: what is there is deleted first (a link itself, never its target), then
    // the file is created exclusively. On Windows it is held without write or delete sharing,
    // so nothing else changes it while the handle is open.
    [[nodiscard]] FileHandle createNew(const std::filesystem::path &name) const;
    // A new file `name`, created only when nothing is there yet (no entry is replaced or deleted):
    // none when the name is taken, on Windows also by a name the system reads as the same file.
    // `permissions` are the POSIX permission bits of the file (ignored on Windows).
    [[nodiscard]] std::optional<FileHandle> createExclusive(const std::filesystem::path &name,
                                                            unsigned permissions = 0600) const;
    // `name` for appending, created when missing.
    [[nodiscard]] FileHandle openForAppend(const std::filesystem::path &name) const;
    // `name` for reading; on Windows held without write or delete sharing, so it cannot be changed,
    // replaced or deleted while the handle is open.
    [[nodiscard]] FileHandle openForReading(const std::filesystem::path &name) const;
    // Deletes the file (or a link itself) `name`; false when there was none.
    bool remove(const std::filesystem::path &name) const;
    // Deletes the empty folder (or a link or junction itself) `name`; false when there was none.
    bool removeFolder(const std::filesystem::path &name) const;
    [[nodiscard]] std::vector<FolderEntry> list() const;
    // Deletes the folder `name` with everything in it, reaching each folder as `child` does: a
    // link found inside is deleted itself, never what it names. A file or link at `name` is
    // deleted itself too.
    void removeTree(const std::filesystem::path &name) const;

private:
    [[nodiscard]] static HeldFolder openBase(const std::filesystem::path &base, Missing missing);
    using Chain = std::vector<std::shared_ptr<const FileHandle>>;
    HeldFolder(std::filesystem::path path, Chain chain) : _path(std::move(path)), _chain(std::move(chain)) {}
    [[nodiscard]] FileHandle::Native native() const { return _chain.back()->native(); }
    // The folder `name` in this one, created first when missing and `missing` says so; with
    // `mustBeNew`, only a folder this call created.
    [[nodiscard]] HeldFolder openChild(const std::filesystem::path &name, Missing missing, bool mustBeNew) const;

    std::filesystem::path _path;
    Chain _chain; // the folders held open, this one last
};

} // namespace tarvo::platforms::files
