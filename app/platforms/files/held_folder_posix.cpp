/*
 * Implements the handles and held folders on POSIX descriptors. Below the base, an entry is
 * reached by its name relative to the descriptor of the folder that holds it, so renaming or
 * swapping a folder higher up cannot lead the call elsewhere. Files opened for reading, for
 * appending or as replacements go through openFileAt, which checks what was really opened;
 * deletions go through unlinkAt. System errors end in fail(), which turns them into
 * FileAccessError, except where a method gives a missing or an existing entry a result of its own.
 */
#include "platforms/files/held_folder.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo::platforms::files {
namespace {

// Takes the error as a number because later calls may overwrite errno.
[[noreturn]] void fail(const std::string &operation, const std::filesystem::path &path, int error) {
    // A link where a folder or file was expected: O_NOFOLLOW answers ELOOP, O_DIRECTORY ENOTDIR.
    throw FileAccessError(operation, path,
                          error == ELOOP || error == ENOTDIR ? std::string("a link or no folder there refused")
                                                             : std::string(std::strerror(error)));
}

// Opens `name` in `folder` without following a link. O_NONBLOCK keeps the open of a FIFO put in the
// file's place from waiting for a peer; it is refused below as no plain file.
FileHandle openFileAt(int folder, const std::filesystem::path &path, int flags, const char *operation) {
    // Only the last part of `path` is opened, relative to `folder`; the full path serves the
    // messages. The mode 0600 counts only when O_CREAT makes a new file.
    const int fd = ::openat(folder, path.filename().c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        fail(operation, path, errno);
    }
    // Owns the descriptor from here on, so the throws below close it.
    FileHandle file(fd, path);
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        fail(operation, path, errno);
    }
    // O_NOFOLLOW stops links only: a folder opened for reading, a FIFO or a device would still get
    // this far. The check is made on the open descriptor, so the entry cannot be exchanged between
    // check and use.
    if (!S_ISREG(status.st_mode)) {
        throw FileAccessError(operation, path, "no plain file there");
    }
    // Applies to writing only; a file with several hard links may still be read.
    if ((flags & O_ACCMODE) != O_RDONLY && status.st_nlink > 1) {
        // A hard link names the same file elsewhere, maybe one its user may not write.
        throw FileAccessError(operation, path, "a file with another name refused");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return file;
}

// True when the entry was deleted, false when there was none; any other error throws. unlinkat
// removes a link itself and never follows it.
bool unlinkAt(int folder, const std::filesystem::path &path, int flags, const char *operation) {
    if (::unlinkat(folder, path.filename().c_str(), flags) == 0) {
        return true;
    }
    if (errno == ENOENT) {
        return false;
    }
    fail(operation, path, errno);
}

} // namespace

// A handle that was moved from holds -1 and closes nothing.
FileHandle::~FileHandle() {
    if (isOpen()) {
        ::close(_native);
    }
}

bool FileHandle::isOpen() const noexcept { return _native >= 0; }

// May return fewer bytes than asked for before the end is reached; only 0 means the end, so
// callers have to loop. A read interrupted by a signal (EINTR) is tried again.
std::size_t FileHandle::read(char *buffer, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(_native, buffer, size);
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            fail("reading", _path, errno);
        }
    }
}

void FileHandle::writeAll(const char *data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(_native, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("writing", _path, errno);
        }
        // A write may take only a part: of 10 bytes with 4 written, the next round starts at the
        // fifth with 6 to go. On a failure the part already written stays in the file.
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

std::int64_t FileHandle::size() const {
    struct stat status {};
    if (::fstat(_native, &status) != 0) {
        fail("reading the size of", _path, errno);
    }
    return status.st_size;
}

// Opened without O_NOFOLLOW, unlike the folders below it: the base may itself be a link or be
// reached through one.
HeldFolder HeldFolder::openBase(const std::filesystem::path &base, Missing missing) {
    if (missing == Missing::create) {
        std::error_code ignored; // the open below tells what went wrong
        std::filesystem::create_directories(base, ignored);
    }
    const int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        fail("opening", base, errno);
    }
    return HeldFolder(base, {std::make_shared<const FileHandle>(fd, base)});
}

HeldFolder HeldFolder::child(const std::filesystem::path &name, Missing missing) const {
    return openChild(name, missing, false);
}

HeldFolder HeldFolder::createChild(const std::filesystem::path &name) const {
    return openChild(name, Missing::create, true);
}

// `name` has to be a single component, since O_NOFOLLOW guards only the last one and an absolute
// path would ignore the descriptor.
HeldFolder HeldFolder::openChild(const std::filesystem::path &name, Missing missing, bool mustBeNew) const {
    const std::filesystem::path path = pathOf(name);
    // A folder that exists already (EEXIST) is fine for child() but an error for createChild().
    // With Missing::fail nothing is made, and the open below reports a missing folder.
    if (missing == Missing::create && ::mkdirat(native(), name.c_str(), 0700) != 0 && (mustBeNew || errno != EEXIST)) {
        fail("creating the folder", path, errno);
    }
    // Needed even right after mkdirat, which gives no descriptor; O_NOFOLLOW and O_DIRECTORY
    // refuse a link or file found under the name by now.
    const int fd = ::openat(native(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        fail("opening the folder", path, errno);
    }
    // The descriptor alone keeps the folder reached: the folders above need not stay open.
    return HeldFolder(path, {std::make_shared<const FileHandle>(fd, path)});
}

FileHandle HeldFolder::createNew(const std::filesystem::path &name) const {
    (void)unlinkAt(native(), pathOf(name), 0, "deleting");
    // O_EXCL makes this fail if something new took the name since the deletion, rather than open
    // it.
    return openFileAt(native(), pathOf(name), O_WRONLY | O_CREAT | O_EXCL, "creating");
}

std::optional<FileHandle> HeldFolder::createExclusive(const std::filesystem::path &name, unsigned permissions) const {
    const std::filesystem::path path = pathOf(name);
    // Keeps the nine read, write and execute bits: 04755 becomes 0755, without the set-user-ID
    // bit.
    const mode_t mode = static_cast<mode_t>(permissions & 0777);
    // O_EXCL also refuses a link there, even a dangling one.
    const int fd = ::openat(native(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        if (errno == EEXIST) {
            // A taken name is an expected answer here, not an error, and the entry is left as it
            // is.
            return std::nullopt;
        }
        fail("creating", path, errno);
    }
    // Made before the permissions are set, so a failure there still closes the descriptor.
    FileHandle file(fd, path);
    // The bits as asked, whatever the process's file-creation mask.
    if (::fchmod(fd, mode) != 0) {
        fail("setting the permissions of", path, errno);
    }
    return file;
}

FileHandle HeldFolder::openForAppend(const std::filesystem::path &name) const {
    // With O_APPEND each write goes to the current end of the file, even when another handle has
    // made it longer.
    return openFileAt(native(), pathOf(name), O_WRONLY | O_APPEND | O_CREAT, "appending to");
}

FileHandle HeldFolder::openForReading(const std::filesystem::path &name) const {
    return openFileAt(native(), pathOf(name), O_RDONLY, "reading");
}

bool HeldFolder::remove(const std::filesystem::path &name) const {
    return unlinkAt(native(), pathOf(name), 0, "deleting");
}

bool HeldFolder::removeFolder(const std::filesystem::path &name) const {
    struct stat status {};
    // unlinkat with AT_REMOVEDIR refuses a link, even one to a folder, so a link is deleted with
    // plain flags. If the status cannot be read, the entry counts as no link and unlinkAt deals
    // with the error.
    const bool link = ::fstatat(native(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
    return unlinkAt(native(), pathOf(name), link ? 0 : AT_REMOVEDIR, "deleting the folder");
}

std::vector<FolderEntry> HeldFolder::list() const {
    // The listing reads its own descriptor of the same folder.
    const int fd = ::openat(native(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // On success the stream owns `fd`, and closedir closes it; on failure it is still ours to
    // close.
    DIR *folder = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!folder) {
        // Saved first, because close may change errno.
        const int error = errno;
        if (fd >= 0) {
            ::close(fd);
        }
        fail("listing", _path, error);
    }
    std::vector<FolderEntry> entries;
    while (const dirent *entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        struct stat status {};
        // Looks at the entry itself, so a link is listed as no regular file, with its own size and
        // time.
        if (::fstatat(fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            continue; // gone meanwhile
        }
        // Seconds and nanoseconds are joined as microseconds: 2 s and 500000 ns give 2000000 + 500
        // = 2000500. The cast comes before the multiplication so that it is done in 64 bits.
        entries.push_back({name, S_ISREG(status.st_mode), status.st_size,
                           static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000 +
                               status.st_mtim.tv_nsec / 1000});
    }
    ::closedir(folder);
    return entries;
}

} // namespace tarvo::platforms::files
