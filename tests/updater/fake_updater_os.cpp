/*
 * Simulates files, processes and time in memory, so that update code can be run through delays and
 * failures without real waiting. Files and folders are entries of one flat map under a normalised
 * path, and a tree is found by its key prefix. No running flag is kept for a started program:
 * whether it runs is worked out from its start time, its script and any request to end, compared
 * with the clock. Waits and sleeps go through advanceTo, which moves the clock and then lets
 * settle write the health files that are due. Scripts have to be set before the start they are
 * meant for, because startProgram copies them.
 */
#include "fake_updater_os.hpp"

#include <algorithm>
#include <utility>

#include "tarvo/updater/path_helpers.hpp"

namespace tarvo::updater::testing {
namespace {

constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorPathNotFound = 3;
constexpr std::uint32_t kErrorAlreadyExists = 183;

constexpr std::uint32_t kErrorAccessDenied = 5;

// Shares the Child record with the OS's list, so a test can still inspect it once the handle is
// gone. The OS is held by reference and used in the destructor, so it must outlive the handle.
class FakeChildProcess final : public ChildProcess {
 public:
  FakeChildProcess(FakeUpdaterOs& os, std::shared_ptr<FakeUpdaterOs::Child> child)
      : _os(os), _child(std::move(child)) {}
  FakeChildProcess(const FakeChildProcess&) = delete;
  FakeChildProcess& operator=(const FakeChildProcess&) = delete;
  // Closing the handle of a tree that was not detached ends it, like a kill-on-close job.
  ~FakeChildProcess() override {
    // The first request to end keeps its time: after terminate at 100, closing at 500 still counts
    // the end from 100.
    if (!_child->detached && !_child->endRequestedAt) _child->endRequestedAt = _os.now;
  }

  bool hasExited() override {
    // This moves no time, but it runs settle, so polling alone makes a due health file appear.
    _os.advanceTo(_os.now);
    return ended();
  }
  // An ended program cannot be terminated; the attempt is only counted.
  void terminate(std::uint32_t exitCode) override {
    ++_child->terminateAttempts;
    if (ended()) return;
    // A second call before the end replaces the exit code but not the time of the request.
    _child->terminatedWith = exitCode;
    if (!_child->endRequestedAt) _child->endRequestedAt = _os.now;
  }
  bool waitForExit(std::uint32_t timeoutMs) override {
    // The clock jumps straight to the end or to the limit, whichever comes first. From 1000 with a
    // limit of 500, an end at 1500 counts as exited and one at 1501 does not. An end already in
    // the past leaves the clock where it is.
    const auto end = FakeUpdaterOs::releaseEndsAt(*_child);
    if (end && *end <= _os.now + timeoutMs) {
      _os.advanceTo(std::max(*end, _os.now));
      return true;
    }
    _os.advanceTo(_os.now + timeoutMs);
    return false;
  }
  void detach() override { _child->detached = true; }

 private:
  bool ended() const {
    const auto end = FakeUpdaterOs::releaseEndsAt(*_child);
    return end && *end <= _os.now;
  }

  FakeUpdaterOs& _os;
  std::shared_ptr<FakeUpdaterOs::Child> _child;
};

}  // namespace

// Lowers ASCII letters only and turns slashes round: "C:/Dir/A.txt" becomes "c:\dir\a.txt". Dots
// and trailing separators are not resolved, so callers must spell a path the same way each time.
std::string FakeUpdaterOs::key(std::string_view path) {
  std::string lowered(path);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : (c == '/' ? '\\' : c);
  });
  return lowered;
}

void FakeUpdaterOs::addFolder(const std::string& path) {
  const std::string parent = ParentPath(path, PathStyle::windows);
  // A path without a parent, or one that is its own parent, ends the recursion.
  if (!parent.empty() && parent != path) addFolder(parent);
  _nodes[key(path)] = Node{true, {}};
}

void FakeUpdaterOs::addFile(const std::string& path, const std::string& content) {
  addFolder(ParentPath(path, PathStyle::windows));
  _nodes[key(path)] = Node{false, content};
}

bool FakeUpdaterOs::hasFolder(const std::string& path) const {
  const auto node = _nodes.find(key(path));
  return node != _nodes.end() && node->second.folder;
}

std::optional<std::string> FakeUpdaterOs::content(const std::string& path) const {
  const auto node = _nodes.find(key(path));
  if (node == _nodes.end() || node->second.folder) return std::nullopt;
  return node->second.content;
}

// Names come back in key form, so lowercased, and in the map's sorted order; an unknown folder
// gives an empty list.
std::vector<std::string> FakeUpdaterOs::namesIn(const std::string& folder) const {
  const std::string prefix = key(folder) + "\\";
  std::vector<std::string> names;
  for (const auto& [path, node] : _nodes) {
    if (path.starts_with(prefix) && path.find('\\', prefix.size()) == std::string::npos) {
      names.push_back(path.substr(prefix.size()));
    }
  }
  return names;
}

std::vector<std::string> FakeUpdaterOs::logMessages(const std::string& path) const {
  std::vector<std::string> messages;
  const std::string log = content(path).value_or("");
  std::size_t start = 0;
  while (start < log.size()) {
    const std::size_t end = log.find("\r\n", start);
    // Without a final line break, end is npos and the huge count is cut by substr to the rest of
    // the log.
    const std::string line = log.substr(start, end - start);
    // The stamp takes 24 characters; a line no longer than that is kept whole.
    messages.push_back(line.size() > 24 ? line.substr(24) : line);
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return messages;
}

void FakeUpdaterOs::failMove(const std::string& from, std::uint32_t code, bool inUse,
                             std::uint64_t untilMs, std::uint64_t fromMs) {
  _moveFailures[key(from)] = MoveFailure{code, inUse, fromMs, untilMs};
}

void FakeUpdaterOs::failRemoveTree(const std::string& path, std::uint32_t code) {
  _removeFailures[key(path)] = code;
}

void FakeUpdaterOs::failWrite(const std::string& path) { _writeFailures[key(path)] = true; }

void FakeUpdaterOs::setLockingProcesses(const std::string& path,
                                        std::vector<LockingProcess> processes) {
  _locking[key(path)] = std::move(processes);
}

void FakeUpdaterOs::setRelease(const std::string& programContent, ReleaseScript script) {
  _releases[programContent] = std::move(script);
}

void FakeUpdaterOs::watchPresence(const std::string& path) {
  _watched = key(path);
  _absentForMs = 0;
  _longestAbsenceMs = 0;
}

void FakeUpdaterOs::notePresence() {
  // Only the current gap is reset, so separate gaps do not add up: 100 ms and then 200 ms report
  // 200, not 300.
  if (_watched && _nodes.contains(*_watched)) _absentForMs = 0;
}

std::string FakeUpdaterOs::fullPath(std::string_view path) {
  if (path.empty()) return {};
  std::string absolute(path);
  const bool hasDrive = absolute.size() >= 2 && absolute[1] == ':';
  if (!hasDrive) absolute = currentFolder + "\\" + absolute;
  // Resolve "." and ".." by text, keeping the drive.
  std::vector<std::string> parts;
  std::string part;
  // Starts behind the drive and its separator, and runs one step past the end to flush the last
  // part. "C:\a\.\b\..\c\" gives the parts a and c, and so "C:\a\c\". A ".." at the root is
  // dropped.
  for (std::size_t i = 3; i <= absolute.size(); ++i) {
    if (i == absolute.size() || absolute[i] == '\\' || absolute[i] == '/') {
      if (part == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.push_back(part);
      }
      part.clear();
    } else {
      part += absolute[i];
    }
  }
  std::string result = absolute.substr(0, 2) + "\\";
  for (std::size_t i = 0; i < parts.size(); ++i) result += (i > 0 ? "\\" : "") + parts[i];
  // A trailing separator survives, as it does in the system's full-path form.
  if (absolute.size() > 3 && (absolute.back() == '\\' || absolute.back() == '/')) result += "\\";
  return result;
}

bool FakeUpdaterOs::isDirectory(std::string_view path) { return hasFolder(std::string(path)); }

bool FakeUpdaterOs::isFile(std::string_view path) {
  return content(std::string(path)).has_value();
}

bool FakeUpdaterOs::exists(std::string_view path) { return _nodes.contains(key(path)); }

std::optional<std::string> FakeUpdaterOs::readFile(std::string_view path, std::size_t maxBytes) {
  // Health text may be due at the present time without the clock having moved since the start.
  settle();
  auto bytes = content(std::string(path));
  if (!bytes || bytes->size() > maxBytes) return std::nullopt;
  return bytes;
}

bool FakeUpdaterOs::writeFile(std::string_view path, std::string_view bytes) {
  if (_writeFailures.contains(key(path))) return false;
  if (!hasFolder(ParentPath(path, PathStyle::windows)) || hasFolder(std::string(path))) {
    return false;
  }
  _nodes[key(path)] = Node{false, std::string(bytes)};
  return true;
}

bool FakeUpdaterOs::appendFile(std::string_view path, std::string_view bytes) {
  if (!hasFolder(ParentPath(path, PathStyle::windows)) || hasFolder(std::string(path))) {
    return false;
  }
  // Indexing creates an empty file when there is none. Failures set with failWrite do not apply
  // here.
  _nodes[key(path)].content += bytes;
  return true;
}

void FakeUpdaterOs::deleteFile(std::string_view path) {
  const auto node = _nodes.find(key(path));
  if (node != _nodes.end() && !node->second.folder) _nodes.erase(node);
}

OsError FakeUpdaterOs::moveFolder(std::string_view from, std::string_view to) {
  ++moveAttempts;
  const auto failure = _moveFailures.find(key(from));
  // The scripted failure is checked before the state of the folders, so it wins even when the
  // source is missing.
  if (failure != _moveFailures.end() && now >= failure->second.fromMs &&
      now < failure->second.untilMs) {
    return {failure->second.code, failure->second.inUse};
  }
  if (holdsRunningTree(from)) return {kErrorAccessDenied, true};
  if (!hasFolder(std::string(from))) return {kErrorFileNotFound, false};
  if (exists(to)) return {kErrorAlreadyExists, false};
  if (!hasFolder(ParentPath(to, PathStyle::windows))) return {kErrorPathNotFound, false};
  const std::string source = key(from);
  const std::string destination = key(to);
  // Moved entries are gathered apart, since inserting them into the map being walked could make
  // the loop meet them again. The separator in the prefix keeps "c:\app2" in place when "c:\app"
  // moves.
  std::map<std::string, Node> moved;
  for (auto node = _nodes.begin(); node != _nodes.end();) {
    if (node->first == source || node->first.starts_with(source + "\\")) {
      moved[destination + node->first.substr(source.size())] = std::move(node->second);
      node = _nodes.erase(node);
    } else {
      ++node;
    }
  }
  _nodes.merge(moved);
  // advanceTo only lengthens a gap, so a watched path that a move brings back has to be noted
  // here.
  notePresence();
  return {};
}

OsError FakeUpdaterOs::removeTree(std::string_view path) {
  const auto failure = _removeFailures.find(key(path));
  if (failure != _removeFailures.end()) return {failure->second, false};
  if (holdsRunningTree(path)) return {kErrorAccessDenied, true};
  const std::string root = key(path);
  // A missing path erases nothing and gives the same result as a finished removal.
  std::erase_if(_nodes, [&](const auto& node) {
    return node.first == root || node.first.starts_with(root + "\\");
  });
  return {};
}

std::vector<LockingProcess> FakeUpdaterOs::lockingProcesses(std::string_view path) {
  const auto found = _locking.find(key(path));
  return found == _locking.end() ? std::vector<LockingProcess>{} : found->second;
}

std::string FakeUpdaterOs::systemErrorText(std::uint32_t code) {
  return "system error " + std::to_string(code);
}

ProcessWait FakeUpdaterOs::waitForProcess(std::uint32_t processId, std::uint32_t timeoutMs) {
  waitedForProcesses.push_back(processId);
  // Runs before the clock moves, and also when the scripted status is something other than exited.
  if (duringClientWait) duringClientWait();
  if (clientWait.status != ProcessWaitStatus::exited) return clientWait;
  if (clientRunsForMs > timeoutMs) {
    advanceTo(now + timeoutMs);
    return {ProcessWaitStatus::timedOut};
  }
  advanceTo(now + clientRunsForMs);
  return {ProcessWaitStatus::exited};
}

StartResult FakeUpdaterOs::startProgram(std::string_view program, std::string_view workingFolder,
                                        const std::vector<EnvironmentChange>& environment) {
  settle();
  const std::string release = content(std::string(program)).value_or("");
  // Content without a script gets a default one: the program starts, writes no health text and
  // does not end by itself.
  const ReleaseScript script = _releases[release];
  // Failed starts are recorded too, but get no Child.
  starts.push_back({release, std::string(workingFolder), environment, script.startError == 0});
  if (script.startError != 0) return {nullptr, script.startError};
  auto child = std::make_shared<Child>();
  child->release = release;
  child->startedAt = now;
  child->script = script;
  child->folder = workingFolder;
  for (const EnvironmentChange& change : environment) {
    if (change.name == "TARVO_UPDATE_HEALTH_FILE" && change.value) child->healthFile = *change.value;
  }
  children.push_back(child);
  return {std::make_unique<FakeChildProcess>(*this, child), 0};
}

void FakeUpdaterOs::sleepMs(std::uint32_t ms) { advanceTo(now + ms); }

LocalTime FakeUpdaterOs::localTime() {
  const std::uint64_t ms = now % 1000;
  const std::uint64_t seconds = now / 1000;
  // Only the time of day follows the clock: the initial 1'000'000 ms reads 10:16:40.000. Hours
  // stay within 10 to 21.
  return {2026u, 12u, 18u, static_cast<unsigned>(10 + seconds / 3600 % 12),
          static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60),
          static_cast<unsigned>(ms)};
}

void FakeUpdaterOs::advanceTo(std::uint64_t time) {
  if (_watched && !_nodes.contains(*_watched)) {
    // The difference is unsigned, so time must not lie before now.
    _absentForMs += time - now;
    _longestAbsenceMs = std::max(_longestAbsenceMs, _absentForMs);
  }
  now = time;
  settle();
}

// The earlier of the two ends wins. With a start at 1000 and an exit after 500, a request at 1200
// that takes 100 ends it at 1300, while a request at 2000 leaves the end at 1500.
std::optional<std::uint64_t> FakeUpdaterOs::releaseEndsAt(const Child& child) {
  std::optional<std::uint64_t> end;
  if (child.script.exitAfterMs) end = child.startedAt + *child.script.exitAfterMs;
  if (child.endRequestedAt) {
    const std::uint64_t ended = *child.endRequestedAt + child.script.endsAfterMs;
    end = end ? std::min(*end, ended) : ended;
  }
  return end;
}

bool FakeUpdaterOs::treeRunsAt(const Child& child, std::uint64_t time) {
  const auto releaseEnd = releaseEndsAt(child);
  if (!releaseEnd || time < *releaseEnd) return true;
  // What the program left behind ends only on request, so without one it holds the folder for
  // good, even after the program itself has ended.
  if (!child.script.leavesChildRunning) return false;
  return !child.endRequestedAt || time < *child.endRequestedAt + child.script.endsAfterMs;
}

bool FakeUpdaterOs::holdsRunningTree(std::string_view path) const {
  return std::any_of(children.begin(), children.end(), [&](const auto& child) {
    // The working folder given at the start decides, not where the program file lies.
    return treeRunsAt(*child, now) && IsSameOrInside(child->folder, path, PathStyle::windows);
  });
}

void FakeUpdaterOs::settle() {
  for (const auto& child : children) {
    const std::uint64_t healthAt = child->startedAt + child->script.healthAfterMs;
    // Health due exactly when the program ends is not written, even if one clock jump passes both
    // times.
    const auto end = releaseEndsAt(*child);
    if (child->script.healthText && !child->healthWritten && healthAt <= now &&
        (!end || healthAt < *end) && !child->healthFile.empty()) {
      // Set before the write, so a write that fails is not tried again.
      child->healthWritten = true;
      (void)writeFile(child->healthFile, *child->script.healthText);
    }
  }
}

}  // namespace tarvo::updater::testing
