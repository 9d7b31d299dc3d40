// The hand-over between the client, the update helper and the new release: every name, switch,
// environment variable and exit code that crosses between the three programs. Qt-free, so the
// client's installer and the helper include the same definitions.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvo::update {

// Program and library names in the installation folder. Programs carry ".exe" only on Windows;
// the rest of the layout is the same on every system.
#ifdef _WIN32
inline constexpr std::string_view kHostProgramName = "Tarvo.exe";
inline constexpr std::string_view kUpdaterProgramName = "TarvoUpdater.exe";
inline constexpr std::string_view kEngineLibraryName = "tarvo_engine.dll";
inline constexpr std::string_view kCoreProgramPath = "core/sing-box.exe";
#else
inline constexpr std::string_view kHostProgramName = "Tarvo";
inline constexpr std::string_view kUpdaterProgramName = "TarvoUpdater";
inline constexpr std::string_view kEngineLibraryName = "libtarvo_engine.so";
inline constexpr std::string_view kCoreProgramPath = "core/sing-box";
#endif

inline constexpr std::string_view kAppLibraryPath = "data/app.so";
inline constexpr std::string_view kAssetFolderPath = "data/assets";

// Files a staged release must hold, relative to its root, with "/" between folder names; the
// helper checks them in this order. The release package requires the same entries plus at least
// one file below kAssetFolderPath.
inline constexpr std::array<std::string_view, 10> kRequiredStagingFiles = {
    kHostProgramName,        kUpdaterProgramName,     kEngineLibraryName,
    kAppLibraryPath,         kCoreProgramPath,        "core/wintun.dll",
    "rules/geosite-cn.srs",  "rules/geoip-cn.srs",    "rules/geosite-ru.srs",
    "rules/geoip-ru.srs",
};

// Command line of the helper: exactly these switch pairs, each followed by its value.
inline constexpr std::string_view kSwitchStaging = "--staging";
inline constexpr std::string_view kSwitchTarget = "--target";
inline constexpr std::string_view kSwitchBackup = "--backup";
inline constexpr std::string_view kSwitchHealthFile = "--health-file";
inline constexpr std::string_view kSwitchHealthToken = "--health-token";
inline constexpr std::string_view kSwitchReadyFile = "--ready-file";
inline constexpr std::string_view kSwitchLogFile = "--log-file";
inline constexpr std::string_view kSwitchProcessId = "--process-id";

// Environment of the programs the helper starts.
inline constexpr std::string_view kEnvHealthFile = "TARVO_UPDATE_HEALTH_FILE";
inline constexpr std::string_view kEnvHealthToken = "TARVO_UPDATE_HEALTH_TOKEN";
inline constexpr std::string_view kEnvRolledBack = "TARVO_UPDATE_ROLLED_BACK";
inline constexpr std::string_view kRolledBackValue = "1";

// Names that carry the update token. Folders are siblings of the installation folder; marker
// files and the log live in the user's temporary folder.
inline constexpr std::string_view kStagingFolderPrefix = ".tarvo-new-";
inline constexpr std::string_view kBackupFolderPrefix = ".tarvo-backup-";
inline constexpr std::string_view kFailedFolderPrefix = ".tarvo-failed-";
inline constexpr std::string_view kTokenMarkerName = ".tarvo-update-token";
inline constexpr std::string_view kReadyFilePrefix = "tarvo-update-ready-";
inline constexpr std::string_view kHealthFilePrefix = "tarvo-update-health-";
inline constexpr std::string_view kMarkerFileSuffix = ".marker";
inline constexpr std::string_view kHelperLogName = "Tarvo-update.log";
inline constexpr std::string_view kHelperFolderPrefix = "tarvo-update-helper-";

// The token becomes part of folder and file names, so it holds only ASCII letters, digits, "_",
// "." and "-", and never "..".
inline bool IsValidUpdateToken(std::string_view token) {
  if (token.empty() || token.find("..") != std::string_view::npos) return false;
  for (const char c : token) {
    const bool letterOrDigit =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letterOrDigit && c != '_' && c != '.' && c != '-') return false;
  }
  return true;
}

inline std::string StagingFolderName(std::string_view token) {
  return std::string(kStagingFolderPrefix).append(token);
}
inline std::string BackupFolderName(std::string_view token) {
  return std::string(kBackupFolderPrefix).append(token);
}
// Where a failed new release waits while the backup is moved back.
inline std::string FailedFolderName(std::string_view token) {
  return std::string(kFailedFolderPrefix).append(token);
}
inline std::string ReadyFileName(std::string_view token) {
  return std::string(kReadyFilePrefix).append(token).append(kMarkerFileSuffix);
}
inline std::string HealthFileName(std::string_view token) {
  return std::string(kHealthFilePrefix).append(token).append(kMarkerFileSuffix);
}

// Marker files and the token marker hold the token as UTF-8 text; readers accept at most this
// many bytes.
inline constexpr std::size_t kMaxMarkerBytes = 4096;

// Exit codes of the helper; 1 is never used.
enum class UpdaterExitCode : int {
  updated = 0,             // the new release runs and confirmed its health
  invalidCommandLine = 2,  // nothing done, nothing logged
  validationFailed = 3,    // or the ready file could not be written
  clientStillRunning = 4,  // the client did not exit, or waiting for it failed
  backupMoveFailed = 5,    // the installation folder could not be moved aside
  stagingMoveFailed = 6,   // the staged release could not be moved into place
  launchFailed = 7,        // the new release could not be started
  healthCheckFailed = 8,   // the new release exited or never confirmed its health
};

}  // namespace tarvo::update
