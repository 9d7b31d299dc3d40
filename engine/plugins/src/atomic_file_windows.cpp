/*
 * Replaces a file by writing a temporary sibling and moving it over the target with write-through.
 * The steps share one error variable: the first failure is kept, the later steps are skipped
 * except for closing the handle, and a single exit deletes the temporary file and throws.
 */
#include "atomic_file.hpp"

#include <windows.h>

#include <algorithm>
#include <system_error>

namespace tarvo::plugins::detail {
namespace {

[[noreturn]] void fail(DWORD error, const std::string& what) {
    throw std::system_error(static_cast<int>(error), std::system_category(), what);
}

}  // namespace

void ensurePrivateFolder(const std::filesystem::path& folder) {
    // The per-user profile folder already grants access only to its user.
    std::filesystem::create_directories(folder);
}

void writeFileAtomically(const std::filesystem::path& file, const std::string& bytes) {
    const std::filesystem::path temporary = std::filesystem::path(file).concat(L".tmp");
    const HANDLE handle = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        fail(GetLastError(), "cannot create the temporary store file");
    }
    DWORD error = ERROR_SUCCESS;
    std::size_t done = 0;
    while (error == ERROR_SUCCESS && done < bytes.size()) {
        // WriteFile takes a 32-bit length, so large content goes out in pieces of at most 1 GiB;
        // 2.5 GiB takes pieces of 1, 1 and 0.5.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(handle, bytes.data() + done, chunk, &written, nullptr)) {
            error = GetLastError();
        } else if (written == 0) {
            // A successful write of nothing would otherwise repeat this loop forever.
            error = ERROR_WRITE_FAULT;
        }
        done += written;
    }
    if (error == ERROR_SUCCESS && !FlushFileBuffers(handle)) {
        error = GetLastError();
    }
    // Closed whatever happened before, and ahead of the move: the handle was opened without
    // sharing, so the file could not be renamed while it is open.
    if (!CloseHandle(handle) && error == ERROR_SUCCESS) {
        error = GetLastError();
    }
    if (error == ERROR_SUCCESS &&
        !MoveFileExW(temporary.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = GetLastError();
    }
    if (error != ERROR_SUCCESS) {
        DeleteFileW(temporary.c_str());
        fail(error, "cannot write the store file");
    }
}

}  // namespace tarvo::plugins::detail
