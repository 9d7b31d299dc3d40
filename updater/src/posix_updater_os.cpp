/*
 * Carries out the updater's file, process and clock services with POSIX and Linux calls. File
 * reads and writes go through OpenRegularFile, which hands back an owning FileDescriptor, and
 * failures come back as errno values or empty results instead of exceptions raised for them.
 * startProgram puts each program into its own process group, and the PosixChildProcess it returns
 * kills that group when destroyed unless it was detached. Time limits are measured with
 * MonotonicMs, so setting the system clock does not shift them.
 */
#include "tarvo/updater/posix_updater_os.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>
#include <utility>

#include "tarvo/updater/path_helpers.hpp"
#include "tarvo/updater/text_codec.hpp"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace tarvo::updater {
namespace {

// Has to be read straight after the failing call, since a later library call may overwrite errno.
std::uint32_t LastError() { return static_cast<std::uint32_t>(errno); }

// Sole owner of a descriptor, with -1 for none. Moving leaves -1 behind and copying is forbidden,
// so two objects never close the same number.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : _fd(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : _fd(std::exchange(other._fd, -1)) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (_fd >= 0) ::close(_fd);
  }
  int get() const { return _fd; }
  bool valid() const { return _fd >= 0; }
  // Closes now and reports whether the close succeeded (it can report a failed write).
  bool close() {
    // Gives up the number before closing, so the destructor cannot close it a second time, even
    // when this close reports an error. With nothing open the result is success.
    const int fd = std::exchange(_fd, -1);
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int _fd;
};

// Continues after partial writes: if 60 of 100 bytes were taken, the next round offers the
// remaining 40. An interrupted call is repeated, while a write that takes nothing counts as
// failure and so cannot loop forever.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Opens a regular file without blocking: a FIFO or device in its place is refused instead of
// waiting for a partner that may never come.
FileDescriptor OpenRegularFile(std::string_view path, int flags) {
  // O_CLOEXEC keeps the descriptor out of programs started later, and O_NOCTTY stops a terminal
  // from becoming the controlling one. Mode 0600 matters only when the flags create the file; it
  // then admits the owner alone.
  FileDescriptor file(
      ::open(std::string(path).c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
  struct stat info {};
  // Checks the opened descriptor instead of the path, so the answer concerns the very object that
  // will be read or written. On refusal the local owner closes it.
  if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return FileDescriptor(-1);
  }
  return file;
}

// A rename is only durable once the folder that holds the new name is flushed.
void SyncParentFolder(const std::string& path) {
  // A bare name has no parent text; its folder is then the current one.
  const std::string parent = ParentPath(path, PathStyle::posix);
  FileDescriptor folder(::open(parent.empty() ? "." : parent.c_str(),
                               O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The result is dropped on purpose: the rename has already happened, and a failed flush does not
  // undo it.
  if (folder.valid()) (void)::fsync(folder.get());
}

std::uint64_t MonotonicMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // 2 s and 345,678,901 ns give 2000 + 345 = 2345 ms; the remainder below a millisecond is cut
  // off.
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
         static_cast<std::uint64_t>(now.tv_nsec / 1000000);
}

// A started program leads a process group of its own, so that ending it reaches everything it
// started. Its exit is collected, so it never lingers as a zombie while the helper still runs.
class PosixChildProcess final : public ChildProcess {
 public:
  explicit PosixChildProcess(pid_t pid) : _pid(pid) {}
  PosixChildProcess(const PosixChildProcess&) = delete;
  PosixChildProcess& operator=(const PosixChildProcess&) = delete;
  ~PosixChildProcess() override {
    if (!_detached) endGroup();
  }

  bool hasExited() override {
    // Once collected, the id may be given to an unrelated process, so the system is not asked
    // again.
    if (_reaped) return true;
    int status = 0;
    const pid_t result = ::waitpid(_pid, &status, WNOHANG);
    // WNOHANG makes waitpid return 0 while the program runs. ECHILD means there is no such child
    // left to collect, which also counts as ended.
    if (result == _pid || (result < 0 && errno == ECHILD)) _reaped = true;
    return _reaped;
  }

  // POSIX cannot choose the exit code of a killed program; the signal ends the group at once.
  void terminate(std::uint32_t) override { endGroup(); }

  bool waitForExit(std::uint32_t timeoutMs) override {
    const std::uint64_t deadline = MonotonicMs() + timeoutMs;
    // Checks before looking at the limit, so a limit of 0 still recognises a program that has
    // already ended.
    while (!hasExited()) {
      if (MonotonicMs() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  void detach() override { _detached = true; }

 private:
  // The group outlives its leader for as long as any member runs.
  void endGroup() { (void)::kill(-_pid, SIGKILL); }

  pid_t _pid;
  bool _reaped = false;
  bool _detached = false;
};

ProcessWait PollWithSignals(pid_t pid, std::uint32_t timeoutMs) {
  const std::uint64_t deadline = MonotonicMs() + timeoutMs;
  for (;;) {
    // Signal 0 sends nothing and only tests for existence. Other errors, such as EPERM for another
    // user's process, do not mean that it is gone, so only ESRCH ends the wait as exited.
    if (::kill(pid, 0) != 0 && errno == ESRCH) return {ProcessWaitStatus::exited};
    if (MonotonicMs() >= deadline) return {ProcessWaitStatus::timedOut};
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Builds the "name=value" list for a new program. Inherited entries named in a change are left out
// first, then the changes that have a value are appended. Setting a variable thus replaces it
// without a duplicate, and a change without a value removes it. The helper's own environment is
// not touched.
std::vector<std::string> EnvironmentWith(const std::vector<EnvironmentChange>& changes) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    bool changed = false;
    for (const EnvironmentChange& change : changes) changed = changed || name == change.name;
    if (!changed) entries.emplace_back(text);
  }
  for (const EnvironmentChange& change : changes) {
    if (change.value) entries.push_back(change.name + "=" + *change.value);
  }
  return entries;
}

}  // namespace

// Works on text alone, so the path need not exist and links are not resolved. A relative path is
// first put behind the current folder; if that folder cannot be determined, the result is empty.
std::string PosixUpdaterOs::fullPath(std::string_view path) {
  if (path.empty()) return {};
  std::string absolute;
  if (path.front() != '/') {
    std::error_code error;
    const auto current = std::filesystem::current_path(error);
    if (error) return {};
    absolute = current.string() + "/";
  }
  absolute += path;

  // Resolve "." and ".." and repeated slashes by text, as the Windows full-path rules do.
  std::vector<std::string_view> parts;
  std::string_view rest(absolute);
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // At the root there is nothing to remove, so "/../a" becomes "/a". In "/a/./b//../c" the
      // dots and the empty part are skipped and "b" is removed, leaving "/a/c".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string result;
  for (const std::string_view part : parts) result.append("/").append(part);
  // No parts left means the root itself. Any other result ends without a slash.
  return result.empty() ? std::string("/") : result;
}

bool PosixUpdaterOs::isDirectory(std::string_view path) {
  struct stat info {};
  // Follows links, so a link to a folder counts as a folder.
  return ::stat(std::string(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool PosixUpdaterOs::isFile(std::string_view path) {
  struct stat info {};
  return ::stat(std::string(path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool PosixUpdaterOs::exists(std::string_view path) {
  struct stat info {};
  // lstat does not follow a final link, so a link whose target is missing still occupies the name.
  return ::lstat(std::string(path).c_str(), &info) == 0;
}

std::optional<std::string> PosixUpdaterOs::readFile(std::string_view path, std::size_t maxBytes) {
  const FileDescriptor file = OpenRegularFile(path, O_RDONLY);
  struct stat info {};
  // The limit is inclusive: with maxBytes 4096, a file of 4096 bytes is read and one of 4097 is
  // refused before any memory is set aside for it.
  if (!file.valid() || ::fstat(file.get(), &info) != 0 ||
      static_cast<std::uint64_t>(info.st_size) > maxBytes) {
    return std::nullopt;
  }
  std::string content(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t got = ::read(file.get(), content.data() + done, content.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    // The file became shorter after its size was taken. What was read is kept, and the resize
    // below cuts off the unused zero bytes.
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  content.resize(done);
  return content;
}

bool PosixUpdaterOs::writeFile(std::string_view path, std::string_view bytes) {
  FileDescriptor file = OpenRegularFile(path, O_WRONLY | O_CREAT | O_TRUNC);
  // The order matters: all bytes are written, then flushed, then the close is checked, and the
  // first failure gives false. If the chain stops early, the destructor still closes the file.
  return file.valid() && WriteAll(file.get(), bytes) && ::fsync(file.get()) == 0 && file.close();
}

bool PosixUpdaterOs::appendFile(std::string_view path, std::string_view bytes) {
  // O_APPEND makes the system place each write at the current end, even when another run has added
  // a line since the opening.
  FileDescriptor file = OpenRegularFile(path, O_WRONLY | O_CREAT | O_APPEND);
  if (!file.valid()) return false;
  // One write keeps lines of concurrent runs whole.
  const ssize_t written = ::write(file.get(), bytes.data(), bytes.size());
  // A short write is a failure and is not continued, because the rest could land behind another
  // run's line.
  return written == static_cast<ssize_t>(bytes.size()) && ::fdatasync(file.get()) == 0 &&
         file.close();
}

void PosixUpdaterOs::deleteFile(std::string_view path) {
  (void)::unlink(std::string(path).c_str());
}

// Renames in one step, and flushes the destination's parent only after success. Existing
// destinations are refused with EEXIST, by the kernel or by the check in the fallback.
OsError PosixUpdaterOs::moveFolder(std::string_view from, std::string_view to) {
  const std::string source(from);
  const std::string destination(to);
  int result = ::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(),
                           RENAME_NOREPLACE);
  if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // File systems without the no-replace flag: refuse an existing destination ourselves.
    struct stat info {};
    if (::lstat(destination.c_str(), &info) == 0) {
      // The result still holds the failure from the first attempt, so setting errno is enough to
      // send this case through the common error return below.
      errno = EEXIST;
    } else {
      result = ::rename(source.c_str(), destination.c_str());
    }
  }
  if (result != 0) {
    // Saved at once, and only EBUSY is flagged as a conflict that may clear; every other code is
    // reported with inUse false.
    const std::uint32_t error = LastError();
    return {error, error == EBUSY};
  }
  SyncParentFolder(destination);
  return {};
}

OsError PosixUpdaterOs::removeTree(std::string_view path) {
  std::error_code error;
  // remove_all deletes a link itself and not its target, and a missing path is no error. Passing
  // the error object keeps file-system failures from being thrown.
  std::filesystem::remove_all(std::filesystem::path(std::string(path)), error);
  return {error ? static_cast<std::uint32_t>(error.value()) : 0u, false};
}

// Linux never refuses a rename because another process holds files open, so no process can
// stand in a move's way the way this list explains.
std::vector<LockingProcess> PosixUpdaterOs::lockingProcesses(std::string_view) { return {}; }

std::string PosixUpdaterOs::systemErrorText(std::uint32_t code) {
  char buffer[256] = {};
  // This GNU form returns the text's address, which need not be the buffer, so the returned
  // pointer is what must be used.
  const char* text = ::strerror_r(static_cast<int>(code), buffer, sizeof buffer);
  return TidySystemMessage(text != nullptr ? text : "");
}

ProcessWait PosixUpdaterOs::waitForProcess(std::uint32_t processId, std::uint32_t timeoutMs) {
  // Larger values would turn negative as pid_t: 4294967295 becomes -1, which kill takes as every
  // process it may signal and not as one id.
  if (processId > static_cast<std::uint32_t>(INT_MAX)) return {ProcessWaitStatus::noSuchProcess};
  const auto pid = static_cast<pid_t>(processId);
  // A process descriptor tells when a process that is not our child ends, zombie or not.
  FileDescriptor process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  // The three causes differ for the caller: the process is already gone, the kernel lacks the call
  // and polling takes over, or the opening failed and the error number goes along.
  if (!process.valid()) {
    if (errno == ESRCH) return {ProcessWaitStatus::noSuchProcess};
    if (errno == ENOSYS) return PollWithSignals(pid, timeoutMs);
    return {ProcessWaitStatus::openFailed, LastError()};
  }
  const std::uint64_t deadline = MonotonicMs() + timeoutMs;
  for (;;) {
    const std::uint64_t now = MonotonicMs();
    // Computed anew each round, so signals do not lengthen the wait: with a limit of 1000 ms and
    // an interruption after 300, the next poll gets 700. At 0, poll still checks once without
    // waiting.
    const int remaining = now >= deadline ? 0 : static_cast<int>(deadline - now);
    pollfd entry{process.get(), POLLIN, 0};
    const int ready = ::poll(&entry, 1, remaining);
    // The descriptor becomes readable when the process ends; nothing is read from it.
    if (ready > 0) return {ProcessWaitStatus::exited};
    if (ready == 0) return {ProcessWaitStatus::timedOut};
    if (errno != EINTR) return {ProcessWaitStatus::waitFailed};
  }
}

// Prepares environment, folder and group for the spawn, then wraps the new process id. Both
// attribute objects are released before the result is examined, so success and failure free them
// alike.
StartResult PosixUpdaterOs::startProgram(std::string_view program, std::string_view workingFolder,
                                         const std::vector<EnvironmentChange>& environment) {
  const std::string path(program);
  const std::string folder(workingFolder);
  std::vector<std::string> entries = EnvironmentWith(environment);
  std::vector<char*> envp;
  // The pointers refer to the strings in entries, which must neither change nor go away before the
  // spawn returns. The null that follows ends the list.
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string argument0 = path;
  char* argv[] = {argument0.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The change of folder takes place in the new process; the helper keeps its own.
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Without this flag the group setting below has no effect, and killing by group id would not
  // find the program.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);  // a new group, led by the program
  pid_t pid = 0;
  const int error = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number directly, so errno is not consulted here.
  if (error != 0) return {nullptr, static_cast<std::uint32_t>(error)};
  return {std::make_unique<PosixChildProcess>(pid), 0};
}

// Shares its clock with the wait functions above, so the caller's time spans and their limits run
// alike.
std::uint64_t PosixUpdaterOs::tickMs() { return MonotonicMs(); }

void PosixUpdaterOs::sleepMs(std::uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

LocalTime PosixUpdaterOs::localTime() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::tm local{};
  ::localtime_r(&now.tv_sec, &local);
  // tm counts years from 1900 and months from 0, so 125 and 0 become 2025 and 1. The milliseconds
  // come from the same clock reading as the seconds, which keeps the two consistent: 987,654,321
  // ns give 987.
  return {static_cast<unsigned>(local.tm_year + 1900),
          static_cast<unsigned>(local.tm_mon + 1),
          static_cast<unsigned>(local.tm_mday),
          static_cast<unsigned>(local.tm_hour),
          static_cast<unsigned>(local.tm_min),
          static_cast<unsigned>(local.tm_sec),
          static_cast<unsigned>(now.tv_nsec / 1000000)};
}

}  // namespace tarvo::updater
