/*
 * Checks the folders and marker files an update works on, and writes the log. ValidateUpdate goes
 * from path comparisons to the disk and the token marker, and returns the reason of the first
 * check that fails. IsStagedRelease is the test that allows the staging folder to be deleted; it
 * shares the root, sibling and token checks with ValidateUpdate. Both work on paths that
 * ParseUpdaterOptions has already passed through NormalizeFullPath.
 */
#include "tarvo/updater/update_files.hpp"

#include <cstdio>
#include <utility>

#include "tarvo/update/handover_contract.hpp"
#include "tarvo/updater/path_helpers.hpp"
#include "tarvo/updater/text_codec.hpp"

namespace tarvo::updater {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

}  // namespace

std::string FormatLogLine(const LocalTime& time, std::string_view message) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02uT%02u:%02u:%02u.%03u ", time.year, time.month,
                time.day, time.hour, time.minute, time.second, time.millisecond);
  std::string line(stamp);
  line.append(message).append("\r\n");
  return line;
}

void AppendLog(UpdaterOs& os, std::string_view logPath, std::string_view message) {
  if (logPath.empty()) return;
  // A log that cannot be written must never change what the helper does.
  (void)os.appendFile(logPath, FormatLogLine(os.localTime(), message));
}

std::optional<std::string> ReadSmallTextFile(UpdaterOs& os, std::string_view path) {
  // A file that cannot be read gives no value, and the token comparisons then treat the marker as
  // one that does not match.
  const auto bytes = os.readFile(path, update::kMaxMarkerBytes);
  if (!bytes) return std::nullopt;
  std::string_view text(*bytes);
  // A byte order mark and trailing line ends are dropped so that a token can be compared exactly:
  // EF BB BF, "abc" and CR LF come out as "abc".
  if (text.size() > 2 && text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
  text = TrimTrailingLineEnds(text);
  if (!IsValidUtf8(text)) return std::nullopt;
  return std::string(text);
}

std::string NormalizeFullPath(UpdaterOs& os, std::string_view path) {
  const std::string absolute = os.fullPath(path);
  return absolute.empty() ? std::string() : TidyFullPath(absolute, os.pathStyle());
}

namespace {

bool AnyIsRoot(const UpdaterOptions& options, PathStyle style) {
  return IsRootPath(options.target, style) || IsRootPath(options.staging, style) ||
         IsRootPath(options.backup, style);
}

bool AreDistinctSiblings(const UpdaterOptions& options, PathStyle style) {
  // A shared parent keeps the moves of the three folders within one folder. Comparing without case
  // stops two spellings of one folder from passing as two.
  const std::string parent = ParentPath(options.target, style);
  return !parent.empty() && PathsEqualIgnoreCase(parent, ParentPath(options.staging, style)) &&
         PathsEqualIgnoreCase(parent, ParentPath(options.backup, style)) &&
         !PathsEqualIgnoreCase(options.target, options.staging) &&
         !PathsEqualIgnoreCase(options.target, options.backup) &&
         !PathsEqualIgnoreCase(options.staging, options.backup);
}

bool MarkerHoldsToken(const UpdaterOptions& options, UpdaterOs& os) {
  const auto token = ReadSmallTextFile(
      os, JoinPath(options.staging, update::kTokenMarkerName, os.pathStyle()));
  return token && *token == options.healthToken;
}

// The helper deletes and replaces the ready and health files, so each must carry its name for
// this update and lie outside every folder that holds a release.
std::optional<std::string> MarkerFault(std::string_view what, std::string_view path,
                                       const std::string& name, const UpdaterOptions& options,
                                       PathStyle style) {
  const bool inReleaseFolder = IsSameOrInside(path, options.target, style) ||
                               IsSameOrInside(path, options.staging, style) ||
                               IsSameOrInside(path, options.backup, style);
  if (LastPathComponent(path, style) == name && !inReleaseFolder) return std::nullopt;
  return std::string(what) + " must be " + name +
         " outside the target, staging and backup folders";
}

}  // namespace

ValidationResult ValidateUpdate(const UpdaterOptions& options, UpdaterOs& os) {
  const PathStyle style = os.pathStyle();
  if (AnyIsRoot(options, style)) return {false, "refusing to update a drive root"};
  if (!AreDistinctSiblings(options, style)) {
    return {false, "target, staging and backup must be distinct sibling paths"};
  }
  if (!os.isDirectory(options.target) || !os.isDirectory(options.staging)) {
    return {false, "target or staging directory does not exist"};
  }
  // The first move renames the target to this path, so it must be free; a backup left by an
  // earlier run stops the update here.
  if (os.exists(options.backup)) return {false, "backup path already exists"};
  for (const std::string_view required : update::kRequiredStagingFiles) {
    const std::string relative = NativeRelativePath(required, style);
    if (!os.isFile(JoinPath(options.staging, relative, style))) {
      return {false, "staging is missing " + relative};
    }
  }
  if (!MarkerHoldsToken(options, os)) return {false, "staging token is missing or invalid"};
  // Both results are built before the loop looks at the first, and the ready file's fault wins
  // when both have one.
  for (auto fault : {MarkerFault("ready file", options.readyFile,
                                 update::ReadyFileName(options.healthToken), options, style),
                     MarkerFault("health file", options.healthFile,
                                 update::HealthFileName(options.healthToken), options, style)}) {
    if (fault) return {false, std::move(*fault)};
  }
  return {true, {}};
}

bool IsStagedRelease(const UpdaterOptions& options, UpdaterOs& os) {
  const PathStyle style = os.pathStyle();
  // Unlike ValidateUpdate, this also needs the folder name derived from the token, since the
  // caller deletes the folder on a true result. The path and name checks come first, so the disk
  // is read only when they pass.
  return !AnyIsRoot(options, style) && AreDistinctSiblings(options, style) &&
         LastPathComponent(options.staging, style) ==
             update::StagingFolderName(options.healthToken) &&
         os.isDirectory(options.staging) && MarkerHoldsToken(options, os);
}

}  // namespace tarvo::updater
