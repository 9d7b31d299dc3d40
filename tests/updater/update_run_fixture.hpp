// A staged update on the fake OS: an installation folder holding the release "old", a staging
// folder holding the release "new" with its token marker, and the helper's command line.
#pragma once

#include <string>
#include <vector>

#include "fake_updater_os.hpp"
#include "tarvo/update/handover_contract.hpp"
#include "tarvo/updater/path_helpers.hpp"

namespace tarvo::updater::testing {

struct UpdatePaths {
  std::string token = "rel_1.5.4-1766052000000000-4242";
  std::string parent = "C:\\Apps";
  std::string target = parent + "\\Tarvo";
  std::string staging = parent + "\\" + update::StagingFolderName(token);
  std::string backup = parent + "\\" + update::BackupFolderName(token);
  std::string temp = "C:\\Users\\me\\AppData\\Local\\Temp";
  std::string healthFile = temp + "\\" + update::HealthFileName(token);
  std::string readyFile = temp + "\\" + update::ReadyFileName(token);
  std::string logFile = temp + "\\" + std::string(update::kHelperLogName);
  std::string processId = "4242";

  std::vector<std::string> arguments() const {
    return {"TarvoUpdater.exe", "--staging",     staging,     "--target",       target,
            "--backup",         backup,          "--health-file", healthFile,   "--health-token",
            token,              "--ready-file",  readyFile,   "--log-file",     logFile,
            "--process-id",     processId};
  }
};

// Puts every required file of a release into the folder; the host program holds `release`.
inline void StageRelease(FakeUpdaterOs& os, const std::string& folder, const std::string& release) {
  for (const std::string_view required : update::kRequiredStagingFiles) {
    os.addFile(JoinPath(folder, NativeRelativePath(required, PathStyle::windows),
                        PathStyle::windows),
               required == update::kHostProgramName ? release : "payload");
  }
  os.addFolder(folder + "\\data\\assets");
}

inline void ArrangeUpdate(FakeUpdaterOs& os, const UpdatePaths& paths) {
  os.addFolder(paths.temp);
  StageRelease(os, paths.target, "old");
  StageRelease(os, paths.staging, "new");
  os.addFile(paths.staging + "\\" + std::string(update::kTokenMarkerName), paths.token);
  os.setRelease("new", {.healthText = paths.token, .healthAfterMs = 1500});
}

}  // namespace tarvo::updater::testing
