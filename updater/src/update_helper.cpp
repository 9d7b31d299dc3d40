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

  if (!moveWithRetry(_options.target, _options.backup)) {
    relaunchPrevious();
    return UpdaterExitCode::backupMoveFailed;
  }
  if (!moveWithRetry(_options.staging, _options.target)) {
    if (moveWithRetry(_options.backup, _options.target)) {
      relaunchPrevious();
    } else {
      log("critical: failed to restore backup");
    }
    return UpdaterExitCode::stagingMoveFailed;
  }

  auto release = launchApp(_options.target, _options.healthFile, _options.healthToken, false);
  if (!release) {
    if (rollback()) relaunchPrevious();
    return UpdaterExitCode::launchFailed;
  }
  return waitForHealthAndFinish(std::move(release));
}

UpdaterExitCode UpdateHelper::waitForHealthAndFinish(std::unique_ptr<ChildProcess> release) {
  if (waitForHealth(*release)) {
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

bool UpdateHelper::moveWithRetry(const std::string& from, const std::string& to) {
  const std::uint64_t firstAttempt = _os.tickMs();
  OsError error = _os.moveFolder(from, to);
  // Scanners and indexers hold files for a moment; only conflicts of that kind are worth a retry.
  while (error && error.inUse && _os.tickMs() < firstAttempt + kMoveRetryWindowMs) {
    _os.sleepMs(kMoveRetryIntervalMs);
    error = _os.moveFolder(from, to);
  }
  if (!error) return true;
  log("MoveFileEx failed for " + from + ": " + _os.systemErrorText(error.code));
  if (error.inUse) logLockingProcesses(from);
  return false;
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
    if (release.hasExited()) {
      log("new Tarvo.exe exited before health check");
      return false;
    }
    const auto text = ReadSmallTextFile(_os, _options.healthFile);
    if (text && *text == _options.healthToken) return true;
    _os.sleepMs(kHealthPollMs);
  }
  log("timed out waiting for update health check");
  return false;
}

// Never leaves the installation path empty: the failed release is moved aside first and comes
// back when the backup cannot be moved into place.
bool UpdateHelper::rollback() {
  const std::string failed =
      JoinPath(ParentPath(_options.target, _style), update::FailedFolderName(_options.healthToken),
               _style);
  const bool movedAside = _os.isDirectory(_options.target);
  if (movedAside && !moveWithRetry(_options.target, failed)) return false;
  if (!moveWithRetry(_options.backup, _options.target)) {
    if (movedAside) (void)moveWithRetry(failed, _options.target);
    return false;
  }
  if (movedAside) (void)removeTree(failed);
  return true;
}

void UpdateHelper::relaunchPrevious() {
  // The handle is closed at once; the previous release runs on by itself.
  (void)launchApp(_options.target, {}, {}, true);
}

int RunUpdater(UpdaterOs& os, const std::vector<std::string>& arguments) {
  const auto options = ParseUpdaterOptions(arguments, os);
  if (!options) return static_cast<int>(UpdaterExitCode::invalidCommandLine);
  return static_cast<int>(UpdateHelper(os, *options).run());
}

}  // namespace tarvo::updater
