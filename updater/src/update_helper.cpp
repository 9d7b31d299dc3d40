#include "tarvo/updater/update_helper.hpp"

#include <utility>

#include "tarvo/updater/path_helpers.hpp"
#include "tarvo/updater/update_files.hpp"

namespace tarvo::updater {
namespace {

using update::UpdaterExitCode;

constexpr std::uint32_t kClientExitLimitMs = 60000;
constexpr std::uint64_t kMoveRetryWindowMs = 20000;
constexpr std::uint32_t kMoveRetryIntervalMs = 250;
constexpr std::uint64_t kHealthLimitMs = 30000;
constexpr std::uint32_t kHealthPollMs = 250;
constexpr std::uint32_t kTerminatedExitLimitMs = 10000;
constexpr std::uint32_t kTerminatedExitCode = 1;
// Numbered aside names tried before the move is left to fail on a taken one.
constexpr int kMaxAsideNumber = 100;

}  // namespace

UpdateHelper::UpdateHelper(UpdaterOs& os, UpdaterOptions options)
    : _os(os), _options(std::move(options)), _style(os.pathStyle()) {}

UpdaterExitCode UpdateHelper::run() {
  log("native update helper started");

  const ValidationResult validation = ValidateUpdate(_options, _os);
  if (!validation.ok) {
    log("validation failed: " + validation.reason);
    removeStagingIfStaged();
    return UpdaterExitCode::validationFailed;
  }
  if (!writeReadyFile()) {
    log("failed to create the native updater readiness marker");
    removeStagingIfStaged();
    return UpdaterExitCode::validationFailed;
  }
  if (!waitForProcessExit(_options.processId, kClientExitLimitMs)) {
    _os.deleteFile(_options.readyFile);
    removeStagingIfStaged();
    relaunchPrevious();
    return UpdaterExitCode::clientStillRunning;
  }
  _os.deleteFile(_options.readyFile);

  if (const auto failed = swapFolders()) return *failed;

  auto release = launchApp(_options.target, _options.healthFile, _options.healthToken, false);
  if (!release) {
    if (rollback()) relaunchPrevious();
    return UpdaterExitCode::launchFailed;
  }
  return waitForHealthAndFinish(std::move(release));
}

// Moves the installation aside as the backup and the staged release into its place; on failure
// the previous release is started again when it is in place.
std::optional<UpdaterExitCode> UpdateHelper::swapFolders() {
  switch (replaceFolder(_options.target, _options.backup, _options.staging)) {
    case Replacement::replaced:
      return std::nullopt;
    case Replacement::kept:
      relaunchPrevious();
      return UpdaterExitCode::backupMoveFailed;
    case Replacement::restored:
      relaunchPrevious();
      return UpdaterExitCode::stagingMoveFailed;
    case Replacement::vacated:
      break;
  }
  log("critical: failed to restore backup");
  return UpdaterExitCode::stagingMoveFailed;
}

UpdaterExitCode UpdateHelper::waitForHealthAndFinish(std::unique_ptr<ChildProcess> release) {
  if (waitForHealth(*release)) {
    release->detach();
    release.reset();
    _os.deleteFile(JoinPath(_options.target, update::kTokenMarkerName, _style));
    _os.deleteFile(_options.healthFile);
    if (!removeTree(_options.backup)) log("update succeeded; backup cleanup will be retried later");
    log("update succeeded");
    return UpdaterExitCode::updated;
  }
  if (!release->hasExited()) {
    release->terminate(kTerminatedExitCode);
    (void)release->waitForExit(kTerminatedExitLimitMs);
  }
  // Closing ends what is left of the release's tree, such as a core that holds its files open.
  release.reset();
  if (rollback()) relaunchPrevious();
  _os.deleteFile(_options.healthFile);
  return UpdaterExitCode::healthCheckFailed;
}

void UpdateHelper::log(std::string_view message) { AppendLog(_os, _options.logFile, message); }

// The helper owns the staging folder once started, but removes it only when it is provably the
// staged release: never a root, the installation folder or a folder without the token marker.
void UpdateHelper::removeStagingIfStaged() {
  if (IsStagedRelease(_options, _os)) (void)removeTree(_options.staging);
}

bool UpdateHelper::writeReadyFile() {
  _os.deleteFile(_options.healthFile);
  _os.deleteFile(_options.readyFile);
  return _os.writeFile(_options.readyFile, _options.healthToken);
}

bool UpdateHelper::waitForProcessExit(std::uint32_t processId, std::uint32_t limitMs) {
  const ProcessWait wait = _os.waitForProcess(processId, limitMs);
  switch (wait.status) {
    case ProcessWaitStatus::exited:
    case ProcessWaitStatus::noSuchProcess:
      return true;
    case ProcessWaitStatus::openFailed:
      log("OpenProcess failed: " + _os.systemErrorText(wait.error));
      return false;
    case ProcessWaitStatus::timedOut:
      log("timed out waiting for Tarvo.exe to exit");
      return false;
    case ProcessWaitStatus::waitFailed:
      break;
  }
  log("failed while waiting for Tarvo.exe to exit");
  return false;
}

// Moves the folder aside and the incoming folder into its place. The path stays empty only for
// the instant between the two moves: when the incoming folder meets files in use, the old one
// goes back at once and the whole replacement is tried again, all within one retry window, so a
// helper that is killed meanwhile still leaves a folder there.
UpdateHelper::Replacement UpdateHelper::replaceFolder(const std::string& folder,
                                                      const std::string& aside,
                                                      const std::string& incoming) {
  const std::uint64_t firstAttempt = _os.tickMs();
  for (;;) {
    if (const OsError error = _os.moveFolder(folder, aside)) {
      if (retryLater(error, firstAttempt)) continue;
      logMoveFailure(folder, error);
      return Replacement::kept;
    }
    const OsError error = _os.moveFolder(incoming, folder);
    if (!error) return Replacement::replaced;
    const bool movedBack = error.inUse && !_os.moveFolder(aside, folder);
    if (movedBack && retryLater(error, firstAttempt)) continue;
    logMoveFailure(incoming, error);
    return movedBack || moveWithRetry(aside, folder) ? Replacement::restored
                                                     : Replacement::vacated;
  }
}

bool UpdateHelper::moveWithRetry(const std::string& from, const std::string& to) {
  const std::uint64_t firstAttempt = _os.tickMs();
  OsError error = _os.moveFolder(from, to);
  while (error && retryLater(error, firstAttempt)) error = _os.moveFolder(from, to);
  if (!error) return true;
  logMoveFailure(from, error);
  return false;
}

// Scanners and indexers hold files for a moment; only conflicts of that kind are worth another
// attempt, after a pause, while the retry window lasts.
bool UpdateHelper::retryLater(const OsError& error, std::uint64_t firstAttemptMs) {
  if (!error.inUse || _os.tickMs() >= firstAttemptMs + kMoveRetryWindowMs) return false;
  _os.sleepMs(kMoveRetryIntervalMs);
  return true;
}

void UpdateHelper::logMoveFailure(const std::string& from, const OsError& error) {
  log("MoveFileEx failed for " + from + ": " + _os.systemErrorText(error.code));
  if (error.inUse) logLockingProcesses(from);
}

void UpdateHelper::logLockingProcesses(const std::string& path) {
  for (const LockingProcess& process : _os.lockingProcesses(path)) {
    log("locking process: " + process.applicationName + " (PID " +
        std::to_string(process.processId) + ")");
  }
}

bool UpdateHelper::removeTree(const std::string& path) {
  const OsError error = _os.removeTree(path);
  if (!error) return true;
  log("remove_all failed for " + path + ": " + _os.systemErrorText(error.code));
  return false;
}

std::unique_ptr<ChildProcess> UpdateHelper::launchApp(const std::string& folder,
                                                      const std::string& healthFile,
                                                      const std::string& healthToken,
                                                      bool rolledBack) {
  const std::string program = JoinPath(folder, update::kHostProgramName, _style);
  if (!_os.isFile(program)) {
    log("Tarvo.exe is missing from active directory");
    return nullptr;
  }
  std::vector<EnvironmentChange> environment;
  const bool withHealth = !healthFile.empty() && !healthToken.empty();
  environment.push_back({std::string(update::kEnvHealthFile),
                         withHealth ? std::optional(healthFile) : std::nullopt});
  environment.push_back({std::string(update::kEnvHealthToken),
                         withHealth ? std::optional(healthToken) : std::nullopt});
  // The flag the helper itself may have inherited never reaches a program it starts, except as
  // the deliberate signal to a previous release.
  environment.push_back({std::string(update::kEnvRolledBack),
                         rolledBack ? std::optional(std::string(update::kRolledBackValue))
                                    : std::nullopt});
  StartResult started = _os.startProgram(program, folder, environment);
  if (!started.process) {
    log("CreateProcess failed: " + _os.systemErrorText(started.error));
    return nullptr;
  }
  return std::move(started.process);
}

bool UpdateHelper::waitForHealth(ChildProcess& release) {
  const std::uint64_t start = _os.tickMs();
  while (_os.tickMs() - start < kHealthLimitMs) {
    // The end is seen before the file is read: a release that confirmed and then ended within
    // the poll gap has its confirmation on disk by then, and it counts.
    const bool exited = release.hasExited();
    if (healthConfirmed()) return true;
    if (exited) {
      log("new Tarvo.exe exited before health check");
      return false;
    }
    _os.sleepMs(kHealthPollMs);
  }
  log("timed out waiting for update health check");
  return false;
}

bool UpdateHelper::healthConfirmed() {
  const auto text = ReadSmallTextFile(_os, _options.healthFile);
  return text && *text == _options.healthToken;
}

// Puts the previous release back. A failed release in the installation path is moved aside
// rather than removed, so the path never stays empty for long, and comes back when the backup
// cannot move in; once the backup is in place, the aside folder is removed.
bool UpdateHelper::rollback() {
  if (!_os.isDirectory(_options.target)) return moveWithRetry(_options.backup, _options.target);
  const std::string aside = freeAsidePath();
  if (replaceFolder(_options.target, aside, _options.backup) != Replacement::replaced) {
    return false;
  }
  (void)removeTree(aside);
  return true;
}

// A sibling of the installation named for the token that nothing holds yet, numbered when an
// earlier run left that name behind: the helper never removes a folder it did not make.
std::string UpdateHelper::freeAsidePath() {
  const std::string parent = ParentPath(_options.target, _style);
  const std::string name = update::FailedFolderName(_options.healthToken);
  std::string path = JoinPath(parent, name, _style);
  for (int number = 2; number <= kMaxAsideNumber && _os.exists(path); ++number) {
    path = JoinPath(parent, name + "-" + std::to_string(number), _style);
  }
  return path;
}

void UpdateHelper::relaunchPrevious() {
  if (auto previous = launchApp(_options.target, {}, {}, true)) previous->detach();
}

int RunUpdater(UpdaterOs& os, const std::vector<std::string>& arguments) {
  const auto options = ParseUpdaterOptions(arguments, os);
  if (!options) return static_cast<int>(UpdaterExitCode::invalidCommandLine);
  return static_cast<int>(UpdateHelper(os, *options).run());
}

}  // namespace tarvo::updater
