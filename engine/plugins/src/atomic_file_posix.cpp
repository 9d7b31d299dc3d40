/*
 * Replaces a file by filling a temporary sibling and renaming it over the target. The order
 * carries the guarantee: the content is flushed and the descriptor closed before the rename, so
 * the target's name never points at half-written bytes. Once the temporary file is open, a failure
 * up to and including the rename unlinks it and throws std::system_error with the errno of the
 * failed step.
 */
#include "atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tarvo::plugins::detail {
namespace {

[[noreturn]] void fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

void writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    // A write may take fewer bytes than offered: of 10 bytes the first call may take 6, and the
    // next then offers the remaining 4 from offset 6. An interrupted call is repeated with the
    // count unchanged.
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(errno, "cannot write the temporary file");
        }
        done += static_cast<std::size_t>(written);
    }
}

}  // namespace

void ensurePrivateFolder(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    // Done on each call because create_directories leaves the mode of an existing folder as it
    // was.
    if (::chmod(folder.c_str(), S_IRWXU) != 0) {
        fail(errno, "cannot make " + folder.string() + " private");
    }
}

void writeFileAtomically(const std::filesystem::path& file, const std::string& bytes) {
    const std::filesystem::path temporary = std::filesystem::path(file).concat(".tmp");
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        fail(errno, "cannot create " + temporary.string());
    }
    try {
        // A leftover temporary file may carry another mode; O_CREAT's mode applies only to new files.
        if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
            fail(errno, "cannot make the temporary file private");
        }
        writeAll(fd, bytes);
        if (::fsync(fd) != 0) {
            fail(errno, "cannot flush the temporary file");
        }
    } catch (...) {
        ::close(fd);
        ::unlink(temporary.c_str());
        throw;
    }
    if (::close(fd) != 0) {
        // Saved first, since unlink may overwrite errno.
        const int error = errno;
        ::unlink(temporary.c_str());
        fail(error, "cannot close the temporary file");
    }
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        fail(error, "cannot replace " + file.string());
    }
    // Makes the rename itself durable.
    const int folder = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new content is already in place here, so a folder that cannot be opened is not reported
    // as a failed write.
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

}  // namespace tarvo::plugins::detail
