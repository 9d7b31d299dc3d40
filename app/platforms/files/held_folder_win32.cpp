#include "platforms/files/held_folder.hpp"

#include <winsock2.h>
#include <windows.h>

#include <utility>

namespace tarvo::platforms::files {
namespace {

[[noreturn]] void fail(const std::string &operation, const std::filesystem::path &path, DWORD error) {
    throw FileAccessError(operation, path, "Windows error " + std::to_string(error));
}

[[noreturn]] void refuseLink(const std::string &operation, const std::filesystem::path &path) {
    throw FileAccessError(operation, path, "a link or reparse point there refused");
}

BY_HANDLE_FILE_INFORMATION informationOf(HANDLE handle, const std::filesystem::path &path, const char *operation) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(handle, &information)) {
        fail(operation, path, GetLastError());
    }
    return information;
}

DWORD attributesOf(HANDLE handle, const std::filesystem::path &path, const char *operation) {
    return informationOf(handle, path, operation).dwFileAttributes;
}

// Opens the entry itself, never what a reparse point at it names.
HANDLE openEntry(const std::filesystem::path &path, DWORD access, DWORD sharing, DWORD disposition, DWORD flags) {
    return CreateFileW(path.c_str(), access, sharing, nullptr, disposition,
                       flags | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

std::int64_t microsecondsSince1970(const FILETIME &time) {
    const std::int64_t ticks = (static_cast<std::int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    constexpr std::int64_t ticksFrom1601To1970 = 116444736000000000LL;
    return (ticks - ticksFrom1601To1970) / 10;
}

} // namespace

FileHandle::~FileHandle() {
    if (isOpen()) {
        CloseHandle(_native);
    }
}

bool FileHandle::isOpen() const noexcept { return _native != INVALID_HANDLE_VALUE && _native != nullptr; }

std::size_t FileHandle::read(char *buffer, std::size_t size) {
    DWORD got = 0;
    const DWORD asked = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    if (!ReadFile(_native, buffer, asked, &got, nullptr)) {
        fail("reading", _path, GetLastError());
    }
    return got;
}

void FileHandle::writeAll(const char *data, std::size_t size) {
    while (size > 0) {
        DWORD written = 0;
        const DWORD asked = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        if (!WriteFile(_native, data, asked, &written, nullptr)) {
            fail("writing", _path, GetLastError());
        }
        data += written;
        size -= written;
    }
}

std::int64_t FileHandle::size() const {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(_native, &size)) {
        fail("reading the size of", _path, GetLastError());
    }
    return size.QuadPart;
}

HeldFolder HeldFolder::openBase(const std::filesystem::path &base, Missing missing) {
    // The user's folder itself is taken as it is (it may be redirected); only what lies below it
    // must be real folders.
    if (missing == Missing::create) {
        std::error_code ignored; // the open below tells what went wrong
        std::filesystem::create_directories(base, ignored);
    }
    const HANDLE handle = CreateFileW(base.c_str(), FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        fail("opening", base, GetLastError());
    }
    return HeldFolder(base, {std::make_shared<const FileHandle>(handle, base)});
}

HeldFolder HeldFolder::child(const std::filesystem::path &name, Missing missingFolder) const {
    if (missingFolder == Missing::create && !CreateDirectoryW(pathOf(name).c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
        fail("creating the folder", pathOf(name), GetLastError());
    }
    return openChild(name);
}

HeldFolder HeldFolder::createChild(const std::filesystem::path &name) const {
    if (!CreateDirectoryW(pathOf(name).c_str(), nullptr)) {
        fail("creating the folder", pathOf(name), GetLastError());
    }
    return openChild(name);
}

HeldFolder HeldFolder::openChild(const std::filesystem::path &name) const {
    const std::filesystem::path path = pathOf(name);
    // Without delete sharing the folder can be neither moved nor deleted while it is held, so it
    // cannot be swapped for a junction.
    const HANDLE handle = openEntry(path, FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY | SYNCHRONIZE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0);
    if (handle == INVALID_HANDLE_VALUE) {
        fail("opening the folder", path, GetLastError());
    }
    auto held = std::make_shared<const FileHandle>(handle, path);
    const DWORD attributes = attributesOf(handle, path, "opening the folder");
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        refuseLink("opening the folder", path);
    }
    Chain chain = _chain;
    chain.push_back(std::move(held));
    return HeldFolder(path, std::move(chain));
}

namespace {

// Opens a file of a held folder and makes sure it is a plain file, and that no held folder became
// a reparse point meanwhile (an empty folder can be made a junction in place).
FileHandle openPlainFile(const std::vector<std::shared_ptr<const FileHandle>> &chain,
                         const std::filesystem::path &path, DWORD access, DWORD disposition, DWORD flags,
                         const char *operation) {
    const HANDLE handle = openEntry(path, access | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, disposition, flags);
    if (handle == INVALID_HANDLE_VALUE) {
        fail(operation, path, GetLastError());
    }
    FileHandle file(handle, path);
    const BY_HANDLE_FILE_INFORMATION information = informationOf(handle, path, operation);
    if (information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) {
        refuseLink(operation, path);
    }
    if ((access & (GENERIC_WRITE | FILE_APPEND_DATA)) && information.nNumberOfLinks > 1) {
        // A hard link names the same file elsewhere, maybe one its user may not write.
        throw FileAccessError(operation, path, "a file with another name refused");
    }
    for (std::size_t index = 1; index < chain.size(); ++index) {
        if (attributesOf(chain[index]->native(), chain[index]->path(), operation) & FILE_ATTRIBUTE_REPARSE_POINT) {
            refuseLink(operation, chain[index]->path());
        }
    }
    return file;
}

bool removeEntry(const std::filesystem::path &path, bool folder, const char *operation) {
    const HANDLE handle = openEntry(path, DELETE | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, 0);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (missing(error)) {
            return false;
        }
        fail(operation, path, error);
    }
    const FileHandle entry(handle, path);
    const DWORD attributes = attributesOf(handle, path, operation);
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT) && ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != folder) {
        fail(operation, path, folder ? ERROR_DIRECTORY : ERROR_ACCESS_DENIED);
    }
    FILE_DISPOSITION_INFO disposition{TRUE};
    if (!SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition)) {
        fail(operation, path, GetLastError());
    }
    return true;
}

} // namespace

FileHandle HeldFolder::createNew(const std::filesystem::path &name) const {
    (void)remove(name);
    return openPlainFile(_chain, pathOf(name), GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, "creating");
}

std::optional<FileHandle> HeldFolder::createExclusive(const std::filesystem::path &name, unsigned) const {
    const std::filesystem::path path = pathOf(name);
    const HANDLE handle = openEntry(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL);
    if (handle == INVALID_HANDLE_VALUE) {
        // CREATE_NEW fails on any entry the name reaches: the same name in other letter case, with
        // a trailing "." or blank, or a short 8.3 name.
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
            return std::nullopt;
        }
        fail("creating", path, error);
    }
    FileHandle file(handle, path);
    for (std::size_t index = 1; index < _chain.size(); ++index) {
        if (attributesOf(_chain[index]->native(), _chain[index]->path(), "creating") & FILE_ATTRIBUTE_REPARSE_POINT) {
            refuseLink("creating", _chain[index]->path());
        }
    }
    return file;
}

FileHandle HeldFolder::openForAppend(const std::filesystem::path &name) const {
    return openPlainFile(_chain, pathOf(name), FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         "appending to");
}

FileHandle HeldFolder::openForReading(const std::filesystem::path &name) const {
    return openPlainFile(_chain, pathOf(name), GENERIC_READ, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, "reading");
}

bool HeldFolder::remove(const std::filesystem::path &name) const { return removeEntry(pathOf(name), false, "deleting"); }

bool HeldFolder::removeFolder(const std::filesystem::path &name) const {
    return removeEntry(pathOf(name), true, "deleting the folder");
}

std::vector<FolderEntry> HeldFolder::list() const {
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW((_path / L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) {
            return {};
        }
        fail("listing", _path, error);
    }
    std::vector<FolderEntry> entries;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") {
            continue;
        }
        const bool plain = !(found.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY));
        entries.push_back({name, plain,
                           (static_cast<std::int64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow,
                           microsecondsSince1970(found.ftLastWriteTime)});
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return entries;
}

} // namespace tarvo::platforms::files
