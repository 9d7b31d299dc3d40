// The helper's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvo/updater/updater_os.hpp"

namespace tarvo::updater {

struct UpdaterOptions {
  std::string staging;
  std::string target;
  std::string backup;
  std::string healthFile;
  std::string healthToken;
  std::string readyFile;
  std::string logFile;
  std::uint32_t processId = 0;

  friend bool operator==(const UpdaterOptions&, const UpdaterOptions&) = default;
};

// A positive decimal process id that fits 32 bits: digits only, no sign, no blanks.
std::optional<std::uint32_t> ParseProcessId(std::string_view text);

// The options from the arguments (program name first), with the six paths made absolute;
// nothing when the command line is invalid, which includes a token unfit for file names.
std::optional<UpdaterOptions> ParseUpdaterOptions(const std::vector<std::string>& arguments,
                                                  UpdaterOs& os);

}  // namespace tarvo::updater
