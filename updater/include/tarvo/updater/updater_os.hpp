// The operating-system services the update helper uses. The run talks only to this interface;
// the Windows side (Win32), the POSIX side and the tests' fake implement it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvo/updater/path_helpers.hpp"

namespace tarvo::updater {

// A system error number (GetLastError or errno); 0 means success.
struct OsError {
  std::uint32_t code = 0;
  // A sharing, lock or access conflict that may clear once another process lets go of a file.
  bool inUse = false;

  explicit operator bool() const { return code != 0; }
};

struct LocalTime {
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};

struct LockingProcess {
  std::string applicationName;
  std::uint32_t processId = 0;
};

// One change to the environment that a started program inherits: set to a value, or removed.
struct EnvironmentChange {
  std::string name;
  std::optional<std::string> value;

  friend bool operator==(const EnvironmentChange&, const EnvironmentChange&) = default;
};

enum class ProcessWaitStatus { exited, noSuchProcess, openFailed, timedOut, waitFailed };

struct ProcessWait {
  ProcessWaitStatus status = ProcessWaitStatus::exited;
  std::uint32_t error = 0;  // for openFailed
};

// A program the helper started, together with every program it starts in turn (its tree).
// Destroying the object closes its handles and ends whatever of the tree still runs, unless the
// tree was detached: a failed release must not leave a core behind that holds its files open.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  // Whether the program itself has ended; programs it started may still run.
  virtual bool hasExited() = 0;
  // Ends the program and its whole tree.
  virtual void terminate(std::uint32_t exitCode) = 0;
  // Whether the program ended within the limit.
  virtual bool waitForExit(std::uint32_t timeoutMs) = 0;
  // Lets the tree run on once this object is gone.
  virtual void detach() = 0;
};

struct StartResult {
  std::unique_ptr<ChildProcess> process;  // null when the start failed
  std::uint32_t error = 0;
};

class UpdaterOs {
 public:
  virtual ~UpdaterOs() = default;

  virtual PathStyle pathStyle() const = 0;

  // The absolute form of a path by the system's rules; empty when the system cannot make one.
  virtual std::string fullPath(std::string_view path) = 0;
  virtual bool isDirectory(std::string_view path) = 0;
  virtual bool isFile(std::string_view path) = 0;
  virtual bool exists(std::string_view path) = 0;

  // File operations open regular files only and never block on a pipe or device in place of one.
  // The whole file, opened sharing reading, writing and deleting; nothing when it cannot be
  // opened or read or is larger than maxBytes.
  virtual std::optional<std::string> readFile(std::string_view path, std::size_t maxBytes) = 0;
  // Creates or replaces the file with the bytes and flushes it; false unless all of it worked.
  virtual bool writeFile(std::string_view path, std::string_view bytes) = 0;
  // Appends the bytes in one write (creating the file) and flushes; false when that failed.
  virtual bool appendFile(std::string_view path, std::string_view bytes) = 0;
  virtual void deleteFile(std::string_view path) = 0;

  // Renames a folder on its volume with write-through, never replacing an existing destination.
  virtual OsError moveFolder(std::string_view from, std::string_view to) = 0;
  // Removes the path and everything below it without following links; a missing path is fine.
  virtual OsError removeTree(std::string_view path) = 0;
  // The processes that hold files below the path open, as far as the system can tell.
  virtual std::vector<LockingProcess> lockingProcesses(std::string_view path) = 0;
  // The system's message for an error number, tidied (see TidySystemMessage).
  virtual std::string systemErrorText(std::uint32_t code) = 0;

  // Waits for a process that need not be our child.
  virtual ProcessWait waitForProcess(std::uint32_t processId, std::uint32_t timeoutMs) = 0;
  // Starts the program with no arguments besides its own path, the given working folder and the
  // helper's environment with the changes applied; handles are not inherited. Everything the
  // program starts belongs to its tree.
  virtual StartResult startProgram(std::string_view program, std::string_view workingFolder,
                                   const std::vector<EnvironmentChange>& environment) = 0;

  // Milliseconds of a monotonic clock.
  virtual std::uint64_t tickMs() = 0;
  virtual void sleepMs(std::uint32_t ms) = 0;
  virtual LocalTime localTime() = 0;
};

}  // namespace tarvo::updater
