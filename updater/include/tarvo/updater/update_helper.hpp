// The run of the update helper: validate the staged release, signal readiness, wait for the
// client, swap the folders, start the new release, wait for its health confirmation and roll
// back on every failure.
#pragma once

#include <cstdint>
#include <memory>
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
  void log(std::string_view message);
  void removeStagingIfStaged();
  bool writeReadyFile();
  update::UpdaterExitCode waitForHealthAndFinish(std::unique_ptr<ChildProcess> release);

  bool waitForProcessExit(std::uint32_t processId, std::uint32_t limitMs);
  bool moveWithRetry(const std::string& from, const std::string& to);
  void logLockingProcesses(const std::string& path);
  bool removeTree(const std::string& path);
  // Starts the host program of the folder; the health variables are set only when both values
  // are given, the rollback flag only for the previous release.
  std::unique_ptr<ChildProcess> launchApp(const std::string& folder,
                                          const std::string& healthFile,
                                          const std::string& healthToken, bool rolledBack);
  bool waitForHealth(ChildProcess& release);
  bool rollback();
  void relaunchPrevious();

  UpdaterOs& _os;
  UpdaterOptions _options;
  PathStyle _style;
};

// The whole program: parse the arguments (program name first), then run.
int RunUpdater(UpdaterOs& os, const std::vector<std::string>& arguments);

}  // namespace tarvo::updater
