// The helper's file operations over its OS layer: the log, small marker files, full paths and
// the validation of a staged release.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tarvo/updater/updater_options.hpp"
#include "tarvo/updater/updater_os.hpp"

namespace tarvo::updater {

// The log line for a message: local time "YYYY-MM-DDTHH:MM:SS.mmm", a blank, the message, CR LF.
std::string FormatLogLine(const LocalTime& time, std::string_view message);

// Appends one line to the log; an empty path or a log that cannot be written drops it silently.
void AppendLog(UpdaterOs& os, std::string_view logPath, std::string_view message);

// A short UTF-8 text file (at most 4096 bytes) without a leading byte-order mark and without
// trailing CR, LF and blanks; nothing when it cannot be read or is not valid UTF-8.
std::optional<std::string> ReadSmallTextFile(UpdaterOs& os, std::string_view path);

// The absolute, tidied form of a path (see TidyFullPath); empty when it has none.
std::string NormalizeFullPath(UpdaterOs& os, std::string_view path);

struct ValidationResult {
  bool ok = false;
  std::string reason;  // set when not ok
};

// Whether the staged release may be installed, checked in a fixed order; the first failing
// check gives the reason.
ValidationResult ValidateUpdate(const UpdaterOptions& options, UpdaterOs& os);

// Whether the staging folder is provably the release staged for this update: a sibling of and
// distinct from the installation and backup folders, named ".tarvo-new-" + token, and holding
// the token in its marker. Only such a folder may be removed by the helper.
bool IsStagedRelease(const UpdaterOptions& options, UpdaterOs& os);

}  // namespace tarvo::updater
