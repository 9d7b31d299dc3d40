// The run of the update helper: validate the staged release, signal readiness, wait for the
// client, swap the folders, start the new release, wait for its health confirmation and roll
// back on every failure.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvo/update/handover_contract.hpp"
#include "tarvo/updater/updater_options.hpp"
#include "tarvo/updater/updater_os.hpp"

namespace tarvo::updater {

class UpdateHelper {
 public:
  UpdateHelper(UpdaterOs& os, UpdaterOptions options);

  // Everything after the command line was parsed; the exit code tells how it ended.
  update::UpdaterExitCode run();

 private:
  // How replacing a folder by another ended.
  enum class Replacement {
    replaced,  // the incoming folder holds the path, the old one is at the aside path
    kept,      // the old folder could not be moved aside and holds the path as before
    restored,  // the incoming folder could not move in; the old one is back in place
    vacated,   // as restored, but the old one could not move back: the path is empty
  };

  void log(std::string_view message);
  void removeStagingIfStaged();
  bool writeReadyFile();
  std::optional<update::UpdaterExitCode> swapFolders();
  update::UpdaterExitCode waitForHealthAndFinish(std::unique_ptr<ChildProcess> release);

  bool waitForProcessExit(std::uint32_t processId, std::uint32_t limitMs);
  Replacement replaceFolder(const std::string& folder, const std::string& aside,
                            const std::string& incoming);
  bool moveWithRetry(const std::string& from, const std::string& to);
  bool retryLater(const OsError& error, std::uint64_t firstAttemptMs);
  void logMoveFailure(const std::string& from, const OsError& error);
  void logLockingProcesses(const std::string& path);
  bool removeTree(const std::string& path);
  // Starts the host program of the folder; the health variables are set only when both values
  // are given, the rollback flag only for the previous release.
  std::unique_ptr<ChildProcess> launchApp(const std::string& folder,
                                          const std::string& healthFile,
                                          const std::string& healthToken, bool rolledBack);
  bool waitForHealth(ChildProcess& release);
  bool healthConfirmed();
  bool rollback();
  std::string freeAsidePath();
  void relaunchPrevious();

  UpdaterOs& _os;
  UpdaterOptions _options;
  PathStyle _style;
};

// The whole program: parse the arguments (program name first), then run.
int RunUpdater(UpdaterOs& os, const std::vector<std::string>& arguments);

}  // namespace tarvo::updater
