/*
 * Carries out the helper's file, process, clock and error text requests through Win32. Paths and
 * names come in as UTF-8, go through Wide for the system call and return through Narrow.
 * startProgram hands its process and job to a WindowsChildProcess, whose lifetime then decides
 * that of the started program: destroying it ends the job's processes unless detach was called
 * first. Failures come back as values, and a system error code has to be fetched before another
 * call replaces it.
 */
#include "tarvo/updater/windows_updater_os.hpp"

// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <restartmanager.h>
// clang-format on

#include <utility>

#include "tarvo/updater/command_line.hpp"
#include "tarvo/updater/text_codec.hpp"

namespace tarvo::updater {
namespace {

// wchar_t is 16 bits on Windows, so each UTF-16 unit is copied unchanged. Invalid UTF-8 comes back
// empty, and the system call is then made with an empty string.
std::wstring Wide(std::string_view utf8) {
  const std::u16string wide = Utf8ToWide(utf8);
  return std::wstring(wide.begin(), wide.end());
}

std::string Narrow(const wchar_t* text, std::size_t length) {
  return WideToUtf8(std::u16string(text, text + length));
}

std::string Narrow(const wchar_t* text) { return Narrow(text, wcslen(text)); }

// Sole owner of one kernel handle. Moving leaves null behind, so the handle is closed once. Both
// null and INVALID_HANDLE_VALUE count as no handle, because CreateFileW reports failure with the
// latter and OpenProcess and CreateJobObjectW with null.
class Handle {
 public:
  explicit Handle(HANDLE handle) : _handle(handle) {}
  Handle(Handle&& other) noexcept : _handle(std::exchange(other._handle, nullptr)) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) CloseHandle(_handle);
  }
  HANDLE get() const { return _handle; }
  bool valid() const { return _handle != nullptr && _handle != INVALID_HANDLE_VALUE; }

 private:
  HANDLE _handle;
};

// Opens a file on disk only: a pipe or device under the same name is refused, since reading or
// writing it could block the helper for good.
Handle OpenDiskFile(std::string_view path, DWORD access, DWORD share, DWORD disposition) {
  Handle file(CreateFileW(Wide(path).c_str(), access, share, nullptr, disposition,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.valid() && GetFileType(file.get()) != FILE_TYPE_DISK) return Handle(nullptr);
  return file;
}

bool SetKillOnClose(HANDLE job, bool kill) {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  // Setting this information replaces the job's earlier limits, so a zero flag word takes
  // kill-on-close away again.
  limits.BasicLimitInformation.LimitFlags = kill ? JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE : 0;
  return SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits) != FALSE;
}

// The program runs in a job that ends with its last handle, so that closing it, or the helper's
// own end, takes along everything the program started. Without a job (the system refused one)
// only the program itself can be ended.
class WindowsChildProcess final : public ChildProcess {
 public:
  WindowsChildProcess(Handle process, Handle job)
      : _process(std::move(process)), _job(std::move(job)) {}
  bool hasExited() override { return WaitForSingleObject(_process.get(), 0) == WAIT_OBJECT_0; }
  void terminate(std::uint32_t exitCode) override {
    if (_job.valid()) {
      TerminateJobObject(_job.get(), exitCode);
    } else {
      TerminateProcess(_process.get(), exitCode);
    }
  }
  bool waitForExit(std::uint32_t timeoutMs) override {
    return WaitForSingleObject(_process.get(), timeoutMs) == WAIT_OBJECT_0;
  }
  void detach() override {
    // Must come before this object is destroyed: closing the last job handle with the limit still
    // set would end the program that was meant to stay.
    if (_job.valid()) (void)SetKillOnClose(_job.get(), false);
  }

 private:
  Handle _process;
  Handle _job;
};

// A kill-on-close job that holds the process; none when the system refuses one.
Handle JobFor(HANDLE process) {
  Handle job(CreateJobObjectW(nullptr, nullptr));
  // The limit is set before the process joins. If joining fails, closing the still empty job ends
  // nothing, and the caller goes on without one.
  if (!job.valid() || !SetKillOnClose(job.get(), true) ||
      !AssignProcessToJobObject(job.get(), process)) {
    return Handle(nullptr);
  }
  return job;
}

DWORD AttributesOf(std::string_view path) { return GetFileAttributesW(Wide(path).c_str()); }

bool IsMissingError(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Removes a file or folder tree. Links and junctions are removed themselves, never followed.
DWORD RemoveTreeWide(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return IsMissingError(error) ? ERROR_SUCCESS : error;
  }
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    // DeleteFileW and RemoveDirectoryW refuse read-only entries, so the attribute goes first; if
    // that fails, the removal below reports the error.
    SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return DeleteFileW(path.c_str()) ? ERROR_SUCCESS : GetLastError();
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    WIN32_FIND_DATAW entry{};
    const HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return GetLastError();
    DWORD error = ERROR_SUCCESS;
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      error = RemoveTreeWide(path + L"\\" + name);
    } while (error == ERROR_SUCCESS && FindNextFileW(find, &entry));
    // The loop ends without an error only when FindNextFileW returned false. ERROR_NO_MORE_FILES
    // then means the listing is complete; another code means entries may remain. The code is read
    // before FindClose can change it.
    if (error == ERROR_SUCCESS && GetLastError() != ERROR_NO_MORE_FILES) error = GetLastError();
    FindClose(find);
    if (error != ERROR_SUCCESS) return error;
  }
  return RemoveDirectoryW(path.c_str()) ? ERROR_SUCCESS : GetLastError();
}

// ERROR_ACCESS_DENIED belongs here because moving a folder that holds an open file can report it.
// Missing rights give the same code, so UpdateHelper retries those too until its window ends.
bool IsInUseError(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
         error == ERROR_ACCESS_DENIED;
}

}  // namespace

std::string WindowsUpdaterOs::fullPath(std::string_view path) {
  if (path.empty()) return {};
  const std::wstring wide = Wide(path);
  if (wide.empty()) return {};
  // The first call returns the size with the terminating null, the second the length without it:
  // C:\a needs 5 and yields 4. A length not below the size means the path grew in between.
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return {};
  std::wstring buffer(needed, L'\0');
  const DWORD length = GetFullPathNameW(wide.c_str(), needed, buffer.data(), nullptr);
  if (length == 0 || length >= needed) return {};
  return Narrow(buffer.data(), length);
}

bool WindowsUpdaterOs::isDirectory(std::string_view path) {
  const DWORD attributes = AttributesOf(path);
  // INVALID_FILE_ATTRIBUTES has each bit set, so without the first test a missing path would pass
  // as a folder.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool WindowsUpdaterOs::isFile(std::string_view path) {
  const DWORD attributes = AttributesOf(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Anything the system will not call missing counts as present, so a path we may not even
// inspect is never taken for a free backup location.
bool WindowsUpdaterOs::exists(std::string_view path) {
  const std::wstring wide = Wide(path);
  if (GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  return !IsMissingError(GetLastError());
}

std::optional<std::string> WindowsUpdaterOs::readFile(std::string_view path,
                                                      std::size_t maxBytes) {
  const Handle file =
      OpenDiskFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                   OPEN_EXISTING);
  LARGE_INTEGER size{};
  // An oversized file is refused whole, before memory is set aside for it, rather than cut to
  // maxBytes.
  if (!file.valid() || !GetFileSizeEx(file.get(), &size) || size.QuadPart < 0 ||
      static_cast<std::uint64_t>(size.QuadPart) > maxBytes) {
    return std::nullopt;
  }
  std::string content(static_cast<std::size_t>(size.QuadPart), '\0');
  std::size_t done = 0;
  while (done < content.size()) {
    DWORD got = 0;
    if (!ReadFile(file.get(), content.data() + done, static_cast<DWORD>(content.size() - done),
                  &got, nullptr)) {
      return std::nullopt;
    }
    if (got == 0) break;
    done += got;
  }
  content.resize(done);
  return content;
}

bool WindowsUpdaterOs::writeFile(std::string_view path, std::string_view bytes) {
  const Handle file =
      OpenDiskFile(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_ALWAYS);
  if (!file.valid()) return false;
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                   nullptr) ||
        written == 0) {
      return false;
    }
    bytes.remove_prefix(written);
  }
  return FlushFileBuffers(file.get()) != FALSE;
}

bool WindowsUpdaterOs::appendFile(std::string_view path, std::string_view bytes) {
  // With FILE_APPEND_DATA and no general write access, the system puts each write at the current
  // end of the file, so lines from several processes do not overwrite one another.
  const Handle file =
      OpenDiskFile(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                   OPEN_ALWAYS);
  if (!file.valid()) return false;
  DWORD written = 0;
  return WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                   nullptr) &&
         written == bytes.size() && FlushFileBuffers(file.get());
}

void WindowsUpdaterOs::deleteFile(std::string_view path) { DeleteFileW(Wide(path).c_str()); }

OsError WindowsUpdaterOs::moveFolder(std::string_view from, std::string_view to) {
  const std::wstring source = Wide(from);
  const std::wstring destination = Wide(to);
  // Without MOVEFILE_REPLACE_EXISTING or MOVEFILE_COPY_ALLOWED, the call fails when the
  // destination exists or lies on another volume, instead of replacing or copying. Write-through
  // waits until the move has reached the disk.
  if (MoveFileExW(source.c_str(), destination.c_str(), MOVEFILE_WRITE_THROUGH)) return {};
  const DWORD error = GetLastError();
  return {error, IsInUseError(error)};
}

OsError WindowsUpdaterOs::removeTree(std::string_view path) {
  return {RemoveTreeWide(Wide(path)), false};
}

std::vector<LockingProcess> WindowsUpdaterOs::lockingProcesses(std::string_view path) {
  std::vector<LockingProcess> processes;
  DWORD session = 0;
  WCHAR sessionKey[CCH_RM_SESSION_KEY + 1] = {};
  if (RmStartSession(&session, 0, sessionKey) != ERROR_SUCCESS) return processes;
  const std::wstring file = Wide(path);
  LPCWSTR files[] = {file.c_str()};
  if (RmRegisterResources(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS) {
    UINT needed = 0;
    UINT count = 0;
    DWORD reasons = 0;
    // The first call, with no room, asks for the number of entries. If more processes turn up
    // before the second, that call fails and the list stays empty.
    if (RmGetList(session, &needed, &count, nullptr, &reasons) == ERROR_MORE_DATA && needed > 0) {
      std::vector<RM_PROCESS_INFO> entries(needed);
      count = needed;
      if (RmGetList(session, &needed, &count, entries.data(), &reasons) == ERROR_SUCCESS) {
        for (UINT i = 0; i < count && i < entries.size(); ++i) {
          processes.push_back({Narrow(entries[i].strAppName), entries[i].Process.dwProcessId});
        }
      }
    }
  }
  RmEndSession(session);
  return processes;
}

std::string WindowsUpdaterOs::systemErrorText(std::uint32_t code) {
  wchar_t* buffer = nullptr;
  const DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  // The system allocates the buffer, which is why its address is passed and LocalFree releases it.
  // Inserts are ignored because no arguments are given for placeholders such as %1.
  const DWORD length = FormatMessageW(flags, nullptr, code, LANG_USER_DEFAULT,
                                      reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::string text = length > 0 && buffer != nullptr ? Narrow(buffer, length) : std::string();
  if (buffer != nullptr) LocalFree(buffer);
  return TidySystemMessage(text);
}

ProcessWait WindowsUpdaterOs::waitForProcess(std::uint32_t processId, std::uint32_t timeoutMs) {
  Handle process(OpenProcess(SYNCHRONIZE, FALSE, processId));
  if (!process.valid()) {
    const DWORD error = GetLastError();
    // OpenProcess reports an id without a process this way; UpdateHelper then goes on as after a
    // normal exit.
    if (error == ERROR_INVALID_PARAMETER) return {ProcessWaitStatus::noSuchProcess};
    return {ProcessWaitStatus::openFailed, error};
  }
  switch (WaitForSingleObject(process.get(), timeoutMs)) {
    case WAIT_OBJECT_0:
      return {ProcessWaitStatus::exited};
    case WAIT_TIMEOUT:
      return {ProcessWaitStatus::timedOut};
    default:
      return {ProcessWaitStatus::waitFailed};
  }
}

// The changes go into the helper's own environment only for the start call, which hands that
// environment on; every changed variable is removed again right after, whatever the call did.
// The program starts suspended and joins its job before it runs, so nothing it starts escapes.
StartResult WindowsUpdaterOs::startProgram(std::string_view program,
                                           std::string_view workingFolder,
                                           const std::vector<EnvironmentChange>& environment) {
  for (const EnvironmentChange& change : environment) {
    SetEnvironmentVariableW(Wide(change.name).c_str(),
                            change.value ? Wide(*change.value).c_str() : nullptr);
  }
  const std::wstring application = Wide(program);
  // The quotes keep a path with spaces one argument. CreateProcessW may write to the command line,
  // so it gets a mutable buffer.
  std::wstring commandLine = L"\"" + application + L"\"";
  const std::wstring folder = Wide(workingFolder);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  const BOOL ok = CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                                 CREATE_SUSPENDED, nullptr, folder.c_str(), &startup, &started);
  // Saved now, since clearing the variables below can overwrite the last error.
  const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
  for (const EnvironmentChange& change : environment) {
    SetEnvironmentVariableW(Wide(change.name).c_str(), nullptr);
  }
  if (!ok) return {nullptr, error};
  Handle process(started.hProcess);
  const Handle thread(started.hThread);
  Handle job = JobFor(process.get());
  // ResumeThread signals failure with -1. The program would then stay suspended for good, so it is
  // ended here.
  if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    const DWORD resumeError = GetLastError();
    TerminateProcess(process.get(), 1);
    return {nullptr, resumeError};
  }
  return {std::make_unique<WindowsChildProcess>(std::move(process), std::move(job)), 0};
}

// Counts from system start, so setting the clock does not shorten or stretch the waits measured
// with it.
std::uint64_t WindowsUpdaterOs::tickMs() { return GetTickCount64(); }

void WindowsUpdaterOs::sleepMs(std::uint32_t ms) { Sleep(ms); }

LocalTime WindowsUpdaterOs::localTime() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
}

std::vector<std::string> WindowsProcessArguments() {
  // The wide command line keeps characters that an ANSI argument list could lose. The program name
  // stays first, where ParseUpdaterOptions skips it.
  return SplitWindowsCommandLine(Narrow(GetCommandLineW()));
}

}  // namespace tarvo::updater
