// An in-memory OS for the update helper: Windows-style paths compared without case, a virtual
// millisecond clock that only sleeps and waits move, and scripted failures and releases. As on
// Windows, a folder cannot be moved or removed while a program started in it (or anything that
// program started) still runs.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tarvo/updater/updater_os.hpp"

namespace tarvo::updater::testing {

inline constexpr std::uint64_t kForever = std::numeric_limits<std::uint64_t>::max();

// How a started program behaves, chosen by the content of its program file.
struct ReleaseScript {
  std::uint32_t startError = 0;                            // non-zero: the start fails with it
  std::optional<std::uint64_t> exitAfterMs = std::nullopt;  // ends by itself after this long
  std::optional<std::string> healthText = std::nullopt;  // written to the health file it was given
  std::uint64_t healthAfterMs = 0;                       // ... this long after the start
  bool leavesChildRunning = false;  // a program it started runs on after it ended by itself
  std::uint64_t endsAfterMs = 0;    // how long its tree takes to end once that was asked for
};

struct RecordedStart {
  std::string release;  // content of the program file at the start
  std::string workingFolder;
  std::vector<EnvironmentChange> environment;
  bool started = false;

  friend bool operator==(const RecordedStart&, const RecordedStart&) = default;
};

class FakeUpdaterOs final : public UpdaterOs {
 public:
  struct Child {
    std::string release;  // content of the program file at the start
    std::uint64_t startedAt = 0;
    ReleaseScript script;
    std::string folder;
    std::string healthFile;
    bool healthWritten = false;
    std::optional<std::uint32_t> terminatedWith;  // set when a running program was terminated
    int terminateAttempts = 0;                    // including refused ones
    std::optional<std::uint64_t> endRequestedAt;  // terminated, or closed without detaching
    bool detached = false;
  };

  // The working folder that relative paths are taken against.
  std::string currentFolder = "C:\\Users\\me\\AppData\\Local\\Temp\\tarvo-update-helper-1";
  std::uint64_t now = 1'000'000;

  void addFolder(const std::string& path);
  void addFile(const std::string& path, const std::string& content);
  bool hasFolder(const std::string& path) const;
  std::optional<std::string> content(const std::string& path) const;
  // The names directly in a folder.
  std::vector<std::string> namesIn(const std::string& folder) const;
  // The messages of the log at the path, without their time stamps.
  std::vector<std::string> logMessages(const std::string& path) const;

  // Moves from the source fail with the error while the clock is in [fromMs, untilMs).
  void failMove(const std::string& from, std::uint32_t code, bool inUse,
                std::uint64_t untilMs = kForever, std::uint64_t fromMs = 0);
  void failRemoveTree(const std::string& path, std::uint32_t code);
  void failWrite(const std::string& path);
  void setLockingProcesses(const std::string& path, std::vector<LockingProcess> processes);
  void setRelease(const std::string& programContent, ReleaseScript script);

  // Measures the longest stretch of clock time during which nothing was at the path.
  void watchPresence(const std::string& path);
  std::uint64_t longestAbsenceMs() const { return _longestAbsenceMs; }

  // The client the helper waits for: the scripted status, or with "exited" a client that ends
  // after clientRunsForMs (it counts as still running when the wait's limit is shorter).
  ProcessWait clientWait{ProcessWaitStatus::exited};
  std::uint64_t clientRunsForMs = 0;
  // Runs while the helper waits for the client, to look at what it has written by then.
  std::function<void()> duringClientWait;
  std::vector<std::uint32_t> waitedForProcesses;
  std::vector<RecordedStart> starts;
  std::vector<std::shared_ptr<Child>> children;
  int moveAttempts = 0;

  PathStyle pathStyle() const override { return PathStyle::windows; }
  std::string fullPath(std::string_view path) override;
  bool isDirectory(std::string_view path) override;
  bool isFile(std::string_view path) override;
  bool exists(std::string_view path) override;
  std::optional<std::string> readFile(std::string_view path, std::size_t maxBytes) override;
  bool writeFile(std::string_view path, std::string_view bytes) override;
  bool appendFile(std::string_view path, std::string_view bytes) override;
  void deleteFile(std::string_view path) override;
  OsError moveFolder(std::string_view from, std::string_view to) override;
  OsError removeTree(std::string_view path) override;
  std::vector<LockingProcess> lockingProcesses(std::string_view path) override;
  std::string systemErrorText(std::uint32_t code) override;
  ProcessWait waitForProcess(std::uint32_t processId, std::uint32_t timeoutMs) override;
  StartResult startProgram(std::string_view program, std::string_view workingFolder,
                           const std::vector<EnvironmentChange>& environment) override;
  std::uint64_t tickMs() override { return now; }
  void sleepMs(std::uint32_t ms) override;
  LocalTime localTime() override;

  // Moves the clock on and lets started programs do what their scripts say up to then.
  void advanceTo(std::uint64_t time);
  // When the program itself ends (by itself or after an end was asked for); none: never.
  static std::optional<std::uint64_t> releaseEndsAt(const Child& child);
  static bool treeRunsAt(const Child& child, std::uint64_t time);

 private:
  struct Node {
    bool folder = false;
    std::string content;
  };
  struct MoveFailure {
    std::uint32_t code;
    bool inUse;
    std::uint64_t fromMs;
    std::uint64_t untilMs;
  };

  static std::string key(std::string_view path);
  void settle();
  bool holdsRunningTree(std::string_view path) const;
  void notePresence();

  std::map<std::string, Node> _nodes;
  std::map<std::string, MoveFailure> _moveFailures;
  std::map<std::string, std::uint32_t> _removeFailures;
  std::map<std::string, bool> _writeFailures;
  std::map<std::string, std::vector<LockingProcess>> _locking;
  std::map<std::string, ReleaseScript> _releases;
  std::optional<std::string> _watched;
  std::uint64_t _absentForMs = 0;
  std::uint64_t _longestAbsenceMs = 0;
};

}  // namespace tarvo::updater::testing
