/*
 * Turns the helper's command line into UpdaterOptions, or into no value when something in it is
 * unacceptable. Switches are read as pairs of name and value; the process id is parsed on the
 * spot, while the token and the paths are checked after the loop, once the pairs are all read.
 */
#include "tarvo/updater/updater_options.hpp"

#include <limits>

#include "tarvo/update/handover_contract.hpp"
#include "tarvo/updater/update_files.hpp"

namespace tarvo::updater {

std::optional<std::uint32_t> ParseProcessId(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps the value small enough not to overflow 64 bits: 4294967295
    // passes, 4294967296 is refused at its last digit.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::optional<UpdaterOptions> ParseUpdaterOptions(const std::vector<std::string>& arguments,
                                                  UpdaterOs& os) {
  // The program name comes first and pairs follow, so a usable count is odd and at least 3.
  if (arguments.size() <= 2 || arguments.size() % 2 == 0) return std::nullopt;

  UpdaterOptions options;
  bool processIdSet = false;
  // A repeated switch overwrites the value given earlier.
  for (std::size_t i = 1; i + 1 < arguments.size(); i += 2) {
    const std::string& name = arguments[i];
    const std::string& value = arguments[i + 1];
    if (name == update::kSwitchStaging) {
      options.staging = value;
    } else if (name == update::kSwitchTarget) {
      options.target = value;
    } else if (name == update::kSwitchBackup) {
      options.backup = value;
    } else if (name == update::kSwitchHealthFile) {
      options.healthFile = value;
    } else if (name == update::kSwitchHealthToken) {
      options.healthToken = value;
    } else if (name == update::kSwitchReadyFile) {
      options.readyFile = value;
    } else if (name == update::kSwitchLogFile) {
      options.logFile = value;
    } else if (name == update::kSwitchProcessId) {
      const auto processId = ParseProcessId(value);
      if (!processId) return std::nullopt;
      options.processId = *processId;
      processIdSet = true;
    } else {
      return std::nullopt;
    }
  }
  if (!processIdSet || !update::IsValidUpdateToken(options.healthToken) ||
      options.logFile.empty()) {
    return std::nullopt;
  }

  for (std::string* path : {&options.staging, &options.target, &options.backup,
                            &options.healthFile, &options.readyFile, &options.logFile}) {
    *path = NormalizeFullPath(os, *path);
    // A path switch that was left out is still empty here; WindowsUpdaterOs::fullPath returns it
    // empty, so the command line is refused.
    if (path->empty()) return std::nullopt;
  }
  return options;
}

}  // namespace tarvo::updater
