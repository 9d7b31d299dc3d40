#include "platforms/files/held_folder.hpp"

#include <winsock2.h>
#include <windows.h>
#include <winternl.h>

#include <utility>

// Exported by ntdll, not declared by the MinGW headers.
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE file, HANDLE event, PVOID apcRoutine, PVOID apcContext,
                                               PIO_STATUS_BLOCK status, PVOID information, ULONG length,
                                               FILE_INFORMATION_CLASS informationClass, BOOLEAN singleEntry,
                                               PUNICODE_STRING fileName, BOOLEAN restartScan);

namespace tarvo::platforms::files {
namespace {

[[noreturn]] void fail(const std::string &operation, const std::filesystem::path &path, DWORD error) {
    throw FileAccessError(operation, path, "Windows error " + std::to_string(error));
}

[[noreturn]] void refuseLink(const std::string &operation, const std::filesystem::path &path) {
    throw FileAccessError(operation, path, "a link or reparse point there refused");
}

// What the handle's own file says of itself; unlike GetFileInformationByHandle it needs no look at
// the volume by the path the file was opened by.
template <typename Information>
Information informationOf(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS kind, const std::filesystem::path &path,
                          const char *operation) {
    Information information{};
    if (!GetFileInformationByHandleEx(handle, kind, &information, sizeof information)) {
        fail(operation, path, GetLastError());
    }
    return information;
}

DWORD attributesOf(HANDLE handle, const std::filesystem::path &path, const char *operation) {
    return informationOf<FILE_BASIC_INFO>(handle, FileBasicInfo, path, operation).FileAttributes;
}

bool missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

std::int64_t microsecondsSince1970(std::int64_t ticksSince1601) {
    constexpr std::int64_t ticksFrom1601To1970 = 116444736000000000LL;
    return (ticksSince1601 - ticksFrom1601To1970) / 10;
}

// `name` as the system reads a name in a folder: without trailing dots and blanks. A name that is
// no single entry of a folder (nothing left then, as of "." and "..", or holding a separator) is
// refused.
std::wstring entryName(const std::filesystem::path &name, const std::filesystem::path &path, const char *operation) {
    std::wstring entry = name.wstring();
    while (!entry.empty() && (entry.back() == L'.' || entry.back() == L' ')) {
        entry.pop_back();
    }
    if (entry.empty() || entry.find_first_of(L"\\/") != std::wstring::npos) {
        throw FileAccessError(operation, path, "no name of an entry in the folder");
    }
    return entry;
}

// Opens or creates the entry `name` of the folder held by `folder`, relative to that handle: the
// path by which the folder was reached is not resolved again, so a folder moved away, or a
// junction put on the way since, redirects nothing. The entry itself is opened, never what a
// reparse point at it names. Fails with the Windows error of the NT status.
HANDLE openRelative(HANDLE folder, const std::filesystem::path &name, const std::filesystem::path &path,
                    ACCESS_MASK access, ULONG sharing, ULONG disposition, ULONG options, const char *operation,
                    DWORD *error = nullptr) {
    std::wstring entry = entryName(name, path, operation);
    UNICODE_STRING object{static_cast<USHORT>(entry.size() * sizeof(wchar_t)),
                          static_cast<USHORT>(entry.size() * sizeof(wchar_t)), entry.data()};
    OBJECT_ATTRIBUTES attributes{};
    InitializeObjectAttributes(&attributes, &object, OBJ_CASE_INSENSITIVE, folder, nullptr);
    IO_STATUS_BLOCK status{};
    HANDLE handle = INVALID_HANDLE_VALUE;
    const NTSTATUS result =
        NtCreateFile(&handle, access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &attributes, &status, nullptr,
                     FILE_ATTRIBUTE_NORMAL, sharing, disposition,
                     options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (result < 0) {
        const DWORD code = RtlNtStatusToDosError(result);
        if (error == nullptr) {
            fail(operation, path, code);
        }
        *error = code;
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

// An entry of a folder listing (FileFullDirectoryInformation).
struct FullDirectoryEntry {
    ULONG nextEntryOffset;
    ULONG fileIndex;
    LARGE_INTEGER creationTime;
    LARGE_INTEGER lastAccessTime;
    LARGE_INTEGER lastWriteTime;
    LARGE_INTEGER changeTime;
    LARGE_INTEGER endOfFile;
    LARGE_INTEGER allocationSize;
    ULONG fileAttributes;
    ULONG fileNameLength; // in bytes
    ULONG eaSize;
    WCHAR fileName[1];
};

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
    const HANDLE handle = CreateFileW(base.c_str(), FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        fail("opening", base, GetLastError());
    }
    return HeldFolder(base, {std::make_shared<const FileHandle>(handle, base)});
}

HeldFolder HeldFolder::child(const std::filesystem::path &name, Missing missingFolder) const {
    return openChild(name, missingFolder, false);
}

HeldFolder HeldFolder::createChild(const std::filesystem::path &name) const {
    return openChild(name, Missing::create, true);
}

HeldFolder HeldFolder::openChild(const std::filesystem::path &name, Missing missingFolder, bool mustBeNew) const {
    const std::filesystem::path path = pathOf(name);
    // Created and opened in one step, and without delete sharing: the folder can be neither moved
    // nor deleted while it is held, so it cannot be swapped for a junction.
    const ULONG disposition = missingFolder == Missing::fail ? FILE_OPEN : mustBeNew ? FILE_CREATE : FILE_OPEN_IF;
    const HANDLE handle =
        openRelative(native(), name, path, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, disposition,
                     FILE_DIRECTORY_FILE, missingFolder == Missing::fail ? "opening the folder" : "creating the folder");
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
FileHandle openPlainFile(const std::vector<std::shared_ptr<const FileHandle>> &chain, const std::filesystem::path &name,
                         const std::filesystem::path &path, ACCESS_MASK access, ULONG disposition, ULONG options,
                         const char *operation) {
    const HANDLE handle = openRelative(chain.back()->native(), name, path, access, FILE_SHARE_READ, disposition,
                                       options | FILE_NON_DIRECTORY_FILE, operation);
    FileHandle file(handle, path);
    if (attributesOf(handle, path, operation) & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) {
        refuseLink(operation, path);
    }
    if ((access & (GENERIC_WRITE | FILE_APPEND_DATA)) &&
        informationOf<FILE_STANDARD_INFO>(handle, FileStandardInfo, path, operation).NumberOfLinks > 1) {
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

bool removeEntry(HANDLE folderHandle, const std::filesystem::path &name, const std::filesystem::path &path, bool folder,
                 const char *operation) {
    DWORD error = ERROR_SUCCESS;
    const HANDLE handle = openRelative(folderHandle, name, path, DELETE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN, 0, operation,
                                       &error);
    if (handle == INVALID_HANDLE_VALUE) {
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
    return openPlainFile(_chain, name, pathOf(name), GENERIC_WRITE, FILE_CREATE, 0, "creating");
}

std::optional<FileHandle> HeldFolder::createExclusive(const std::filesystem::path &name, unsigned) const {
    const std::filesystem::path path = pathOf(name);
    DWORD error = ERROR_SUCCESS;
    const HANDLE handle = openRelative(native(), name, path, GENERIC_WRITE, FILE_SHARE_READ, FILE_CREATE,
                                       FILE_NON_DIRECTORY_FILE, "creating", &error);
    if (handle == INVALID_HANDLE_VALUE) {
        // The creation fails on any entry the name reaches: the same name in other letter case,
        // with a trailing "." or blank, or a short 8.3 name.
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
    return openPlainFile(_chain, name, pathOf(name), FILE_APPEND_DATA, FILE_OPEN_IF, 0, "appending to");
}

FileHandle HeldFolder::openForReading(const std::filesystem::path &name) const {
    return openPlainFile(_chain, name, pathOf(name), GENERIC_READ, FILE_OPEN, FILE_SEQUENTIAL_ONLY, "reading");
}

bool HeldFolder::remove(const std::filesystem::path &name) const {
    return removeEntry(native(), name, pathOf(name), false, "deleting");
}

bool HeldFolder::removeFolder(const std::filesystem::path &name) const {
    return removeEntry(native(), name, pathOf(name), true, "deleting the folder");
}

std::vector<FolderEntry> HeldFolder::list() const {
    // Read from the held handle, from the start whatever an earlier listing left.
    std::vector<FolderEntry> entries;
    std::vector<ULONGLONG> buffer(64 * 1024 / sizeof(ULONGLONG)); // aligned as the entries need
    for (BOOLEAN restart = TRUE;; restart = FALSE) {
        IO_STATUS_BLOCK status{};
        const NTSTATUS result = NtQueryDirectoryFile(native(), nullptr, nullptr, nullptr, &status, buffer.data(),
                                                     static_cast<ULONG>(buffer.size() * sizeof(ULONGLONG)),
                                                     FileFullDirectoryInformation, FALSE, nullptr, restart);
        constexpr NTSTATUS kNoMoreFiles = static_cast<NTSTATUS>(0x80000006L);
        if (result == kNoMoreFiles) {
            return entries;
        }
        if (result < 0) {
            fail("listing", _path, RtlNtStatusToDosError(result));
        }
        const auto *bytes = reinterpret_cast<const char *>(buffer.data());
        for (ULONG offset = 0;;) {
            const auto *found = reinterpret_cast<const FullDirectoryEntry *>(bytes + offset);
            const std::wstring name(found->fileName, found->fileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") {
                const bool plain = !(found->fileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY));
                entries.push_back({name, plain, found->endOfFile.QuadPart,
                                   microsecondsSince1970(found->lastWriteTime.QuadPart)});
            }
            if (found->nextEntryOffset == 0) {
                break;
            }
            offset += found->nextEntryOffset;
        }
    }
}

} // namespace tarvo::platforms::files
