// The helper's OS layer on POSIX systems, so the whole update runs on Linux too.
#pragma once

#include "tarvo/updater/updater_os.hpp"

namespace tarvo::updater {

// Maps the updater's operating-system services to POSIX and Linux calls. The class has no fields,
// so no call depends on an earlier one; a started program's state lives in the ChildProcess that
// startProgram returns.
class PosixUpdaterOs final : public UpdaterOs {
 public:
  PathStyle pathStyle() const override { return PathStyle::posix; }
  std::string fullPath(std::string_view path) override;
  bool isDirectory(std::string_view path) override;
  bool isFile(std::string_view path) override;
  // Looks at the path itself and not at a link's target, so a dangling link exists here although
  // isFile and isDirectory both deny it.
  bool exists(std::string_view path) override;
  std::optional<std::string> readFile(std::string_view path, std::size_t maxBytes) override;
  bool writeFile(std::string_view path, std::string_view bytes) override;
  bool appendFile(std::string_view path, std::string_view bytes) override;
  void deleteFile(std::string_view path) override;
  OsError moveFolder(std::string_view from, std::string_view to) override;
  OsError removeTree(std::string_view path) override;
  // Gives an empty list for every path on this system.
  std::vector<LockingProcess> lockingProcesses(std::string_view path) override;
  std::string systemErrorText(std::uint32_t code) override;
  ProcessWait waitForProcess(std::uint32_t processId, std::uint32_t timeoutMs) override;
  StartResult startProgram(std::string_view program, std::string_view workingFolder,
                           const std::vector<EnvironmentChange>& environment) override;
  std::uint64_t tickMs() override;
  void sleepMs(std::uint32_t ms) override;
  LocalTime localTime() override;
};

}  // namespace tarvo::updater
