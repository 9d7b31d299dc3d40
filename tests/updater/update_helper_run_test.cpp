// The whole run of the helper against the fake OS: for every way it can end, the exit code, the
// folders it leaves, the programs it starts (with their environment) and its log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>

#include "fake_updater_os.hpp"
#include "tarvo/updater/update_helper.hpp"
#include "update_run_fixture.hpp"

namespace tarvo::updater::testing {
namespace {

using ::testing::ElementsAreArray;

// What a folder holds at the end: the release of its host program, "" when the folder is gone.
std::string ReleaseIn(const FakeUpdaterOs& os, const std::string& folder) {
  // The fake's host program holds its release name as content. A folder without that program gives
  // "(other)", which tells it apart from a missing folder.
  if (!os.hasFolder(folder)) return "";
  return os.content(folder + "\\" + std::string(update::kHostProgramName)).value_or("(other)");
}

// What stands at a path: a file with its content, a folder with the content of its "keep" file.
std::string Describe(const FakeUpdaterOs& os, const std::string& path) {
  if (os.hasFolder(path)) return "folder " + os.content(path + "\\keep").value_or("");
  const auto content = os.content(path);
  return content ? "file " + *content : "nothing";
}

// No value stands for a variable removed from the child's environment. The rolled-back mark is
// removed so that a value the helper itself inherited cannot reach the new release. `started` is
// false for a start the fake refuses.
RecordedStart NewReleaseStart(const UpdatePaths& paths, bool started = true) {
  return {"new",
          paths.target,
          {{"TARVO_UPDATE_HEALTH_FILE", paths.healthFile},
           {"TARVO_UPDATE_HEALTH_TOKEN", paths.token},
           {"TARVO_UPDATE_ROLLED_BACK", std::nullopt}},
          started};
}

// The previous release gets no health file or token, as nobody waits for its confirmation. It is
// told of the rollback even where the folders were never swapped, as when the client does not
// exit.
RecordedStart PreviousReleaseStart(const UpdatePaths& paths) {
  return {"old",
          paths.target,
          {{"TARVO_UPDATE_HEALTH_FILE", std::nullopt},
           {"TARVO_UPDATE_HEALTH_TOKEN", std::nullopt},
           {"TARVO_UPDATE_ROLLED_BACK", "1"}},
          true};
}

enum class Started {
  none,
  newOnly,
  previousOnly,
  newThenPrevious,
  failedNewOnly,
  failedNewThenPrevious
};

// One way a run can end. The exit code tells the stage: 0 success, 3 validation or readiness
// marker, 4 waiting for the client, 5 moving the installation to the backup, 6 moving the staging
// in, 7 starting the new release, 8 its health check. A folder that must be gone is given as an
// empty text.
struct RunCase {
  std::string name;
  // Runs before the arguments are built, so it can change the fake as well as the paths on the
  // command line. Null leaves a valid update.
  std::function<void(FakeUpdaterOs&, UpdatePaths&)> arrange;
  int exitCode;
  std::string target;   // release left in the installation folder
  std::string staging;  // release left in the staging folder
  std::string backup;   // release left in the backup folder
  Started started;
  // Log messages after "native update helper started"; "{target}" and the like stand for paths.
  std::vector<std::string> log;
  // The exit code the helper terminated the new release with; none: it was not terminated.
  std::optional<std::uint32_t> newReleaseEndedWith = std::nullopt;
  std::optional<std::uint64_t> elapsedMs = std::nullopt;  // on the fake clock, when it matters
};

void PrintTo(const RunCase& run, std::ostream* out) { *out << run.name; }

// Replaces a placeholder until none is found, searching from the start each time, so a path must
// not contain its own placeholder.
std::string Expand(std::string text, const UpdatePaths& paths) {
  for (const auto& [name, value] : {std::pair<std::string, std::string>{"{target}", paths.target},
                                    {"{staging}", paths.staging},
                                    {"{backup}", paths.backup}}) {
    for (auto at = text.find(name); at != std::string::npos; at = text.find(name)) {
      text.replace(at, name.size(), value);
    }
  }
  return text;
}

std::vector<RecordedStart> ExpectedStarts(Started started, const UpdatePaths& paths) {
  switch (started) {
    case Started::none:
      return {};
    case Started::newOnly:
      return {NewReleaseStart(paths)};
    case Started::previousOnly:
      return {PreviousReleaseStart(paths)};
    case Started::newThenPrevious:
      return {NewReleaseStart(paths), PreviousReleaseStart(paths)};
    case Started::failedNewOnly:
      return {NewReleaseStart(paths, false)};
    case Started::failedNewThenPrevious:
      return {NewReleaseStart(paths, false), PreviousReleaseStart(paths)};
  }
  return {};
}

const std::string kValidationFailed = "validation failed: ";
const std::string kHealthTimeout = "timed out waiting for update health check";
const std::string kExitedEarly = "new Tarvo.exe exited before health check";
// The base for the clock readings below. A release that needs 10,100 ms to end after the timeout
// outlasts the 10,000 ms the helper waits for it, so the rollback gets through one retry later:
// 30,000 + 10,000 + 250 = 40,250 ms. One that ends after 9,900 ms adds just those.
constexpr std::uint64_t kHealthLimitMs = 30000;

// Rows without an arrange step use the plain valid update. The client limit is tested from both
// sides: a client that ends at 59,900 ms is waited for, while one that would end at 60,100 ms
// makes the run give up at 60,000.
std::vector<RunCase> RunCases() {
  return {
      {"Success", nullptr, 0, "new", "", "", Started::newOnly, {"update succeeded"}},
      {"SuccessWhenClientIsAlreadyGone",
       [](FakeUpdaterOs& os, UpdatePaths&) {
         os.clientWait = {ProcessWaitStatus::noSuchProcess};
       },
       0, "new", "", "", Started::newOnly, {"update succeeded"}},
      {"ReleaseThatConfirmsAndEndsWithinOnePollIsHealthy",
       [](FakeUpdaterOs& os, UpdatePaths& paths) {
         // The confirmation at 100 ms and the exit at 200 ms both fall between two polls. A poll
         // that looked at the exit first, and stopped there, would take this for an early exit.
         os.setRelease("new", {.exitAfterMs = 200, .healthText = paths.token, .healthAfterMs = 100});
       },
       0, "new", "", "", Started::newOnly, {"update succeeded"}},
      {"HealthFileWithLineEndIsAccepted",
       [](FakeUpdaterOs& os, UpdatePaths& paths) {
         os.setRelease("new", {.healthText = paths.token + "\r\n", .healthAfterMs = 400});
       },
       0, "new", "", "", Started::newOnly, {"update succeeded"}},
      {"MoveDeniedForFiveSecondsThenSucceedsSilently",
       [](FakeUpdaterOs& os, UpdatePaths& paths) {
         // Access denied can be a passing lock, so the move is retried. The fake lifts it after
         // 5,000 ms, within the 20 s of retries, and nothing is logged for it.
         os.failMove(paths.target, 5, true, os.now + 5000);
       },
       0, "new", "", "", Started::newOnly, {"update succeeded"}},
      {"StagingMoveInUseBrieflySwapsAgainWithTheInstallationInPlace",
       [](FakeUpdaterOs& os, UpdatePaths& paths) {
         // By then the installation is already in the backup. It has to go back before each pause
         // and be moved out again for each retry, because the installation path must not stay
         // empty while the fake clock runs.
         os.failMove(paths.staging, 32, true, os.now + 1000);
       },
       0, "new", "", "", Started::newOnly, {"update succeeded"}},
      {"BackupRemovalFailsAfterHealthyStart",
       [](FakeUpdaterOs& os, UpdatePaths& paths) { os.failRemoveTree(paths.backup, 5); },
       0, "new", "", "old", Started::newOnly,
       {"remove_all failed for {backup}: system error 5",
        "update succeeded; backup cleanup will be retried later", "update succeeded"}},

      {"ValidationMissingRequiredFileRemovesStaging",
       [](FakeUpdaterOs& os, UpdatePaths& paths) {
         // Validation fails, but the staging still carries the right name and marker, so it is
         // recognised as this update's own and removed.
         os.deleteFile(paths.staging + "\\core\\wintun.dll");
       },
       3, "old", "", "", Started::none,
       {kValidationFailed + "staging is missing " +
        NativeRelativePath("core/wintun.dll", PathStyle::windows)}},
      {"ValidationBackupExistsRemovesStaging",
       [](FakeUpdaterOs& os, UpdatePaths& paths) { os.addFile(paths.backup + "\\x", "x"); },
       3, "old", "", "(other)", Started::none,
       {kValidationFailed + "backup path already exists"}},
      {"ValidationTokenInOtherCaseKeepsStaging",
       [](FakeUpdaterOs& os, UpdatePaths& paths) {
         // A marker that does not match exactly leaves the folder's origin unproved, so it is
         // kept.
         os.addFile(paths.staging + "\\.tarvo-update-token", "REL_1.5.4-1766052000000000-4242");
       },
       3, "old", "new", "", Started::none,
       {kValidationFailed + "staging token is missing or invalid"}},
      {"ValidationDriveRootTargetKeepsStaging",
       [](FakeUpdaterOs&, UpdatePaths& paths) { paths.target = "C:\\"; },
       3, "old", "new", "", Started::none,
       {kValidationFailed + "refusing to update a drive root"}},
      {"ValidationStagingEqualToTargetKeepsBoth",
       [](FakeUpdaterOs& os, UpdatePaths& paths) {
         // Names the installation itself in another spelling and then gives it the right marker.
         // Deleting on the marker alone would delete the installed release; as both paths mean one
         // folder, both columns say "old".
         paths.staging = "C:\\APPS\\tarvo";
         os.addFile(paths.target + "\\.tarvo-update-token", paths.token);
       },
       3, "old", "old", "", Started::none,
       {kValidationFailed + "target, staging and backup must be distinct sibling paths"}},
      {"ValidationBackupInOtherFolderKeepsStaging",
       [](FakeUpdaterOs&, UpdatePaths& paths) {
         paths.backup = "C:\\Other\\" + update::BackupFolderName(paths.token);
       },
       3, "old", "new", "", Started::none,
       {kValidationFailed + "target, staging and backup must be distinct sibling paths"}},
      {"ValidationFailureKeepsStagingNotNamedForTheToken",
       [](FakeUpdaterOs& os, UpdatePaths& paths) {
         // The marker fits but the folder's name does not. The missing rules file makes validation
         // fail, which would remove a folder that had both.
         paths.staging = paths.parent + "\\.tarvo-new-other";
         StageRelease(os, paths.staging, "new");
         os.addFile(paths.staging + "\\.tarvo-update-token", paths.token);
         os.deleteFile(paths.staging + "\\rules\\geoip-ru.srs");
       },
       3, "old", "new", "", Started::none,
       {kValidationFailed + "staging is missing " +
        NativeRelativePath("rules/geoip-ru.srs", PathStyle::windows)}},
      {"ReadyFileCannotBeWritten",
       [](FakeUpdaterOs& os, UpdatePaths& paths) { os.failWrite(paths.readyFile); },
       3, "old", "", "", Started::none, {"failed to create the native updater readiness marker"}},

      {"ClientEndsWithinTheMinute",
       [](FakeUpdaterOs& os, UpdatePaths&) { os.clientRunsForMs = 59900; },
       0, "new", "", "", Started::newOnly, {"update succeeded"}},
      {"ClientOutlivesTheMinute",
       [](FakeUpdaterOs& os, UpdatePaths&) { os.clientRunsForMs = 60100; },
       4, "old", "", "", Started::previousOnly, {"timed out waiting for Tarvo.exe to exit"},
       std::nullopt, 60000u},
      {"ClientCannotBeOpened",
       [](FakeUpdaterOs& os, UpdatePaths&) {
         // Failing to open the client or to wait for it is treated like a timeout: nothing is
         // moved, the staging is removed and the previous release starts again.
         os.clientWait = {ProcessWaitStatus::openFailed, 5};
       },
       4, "old", "", "", Started::previousOnly, {"OpenProcess failed: system error 5"}},
      {"WaitingForClientFails",
       [](FakeUpdaterOs& os, UpdatePaths&) { os.clientWait = {ProcessWaitStatus::waitFailed}; },
       4, "old", "", "", Started::previousOnly, {"failed while waiting for Tarvo.exe to exit"}},
      {"PreviousReleaseWithoutHostProgramIsNotStarted",
       [](FakeUpdaterOs& os, UpdatePaths& paths) {
         // Without a host program the active folder has nothing to start, so the run logs that and
         // starts nothing; "(other)" shows that the folder itself is left.
         os.deleteFile(paths.target + "\\" + std::string(update::kHostProgramName));
         os.clientRunsForMs = kForever;
       },
       4, "(other)", "", "", Started::none,
       {"timed out waiting for Tarvo.exe to exit", "Tarvo.exe is missing from active directory"}},

      {"BackupMoveStaysInUse",
       [](FakeUpdaterOs& os, UpdatePaths& paths) {
         // The failure is marked as in use and has no end, so the retries run out after 20 s; then
         // the error and the processes that hold the folder are logged.
         os.failMove(paths.target, 32, true);
         os.setLockingProcesses(paths.target, {{"Explorer.EXE", 77}, {"Tarvo.exe", 4242}});
       },
       5, "old", "new", "", Started::previousOnly,
       {"MoveFileEx failed for {target}: system error 32",
        "locking process: Explorer.EXE (PID 77)", "locking process: Tarvo.exe (PID 4242)"}},
      {"BackupMoveFailsWithPathNotFound",
       [](FakeUpdaterOs& os, UpdatePaths& paths) { os.failMove(paths.target, 3, false); },
       5, "old", "new", "", Started::previousOnly,
       {"MoveFileEx failed for {target}: system error 3"}},
      {"StagingMoveFailsAndBackupIsRestored",
       [](FakeUpdaterOs& os, UpdatePaths& paths) { os.failMove(paths.staging, 87, false); },
       6, "old", "new", "", Started::previousOnly,
       {"MoveFileEx failed for {staging}: system error 87"}},
      {"StagingMoveStaysInUse",
       [](FakeUpdaterOs& os, UpdatePaths& paths) {
         // When the retries run out the installation is back in place and the staging is kept. The
         // 20,000 ms cover the retries, and swapping back adds no time.
         os.failMove(paths.staging, 32, true);
         os.setLockingProcesses(paths.staging, {{"MsMpEng.exe", 90}});
       },
       6, "old", "new", "", Started::previousOnly,
       {"MoveFileEx failed for {staging}: system error 32", "locking process: MsMpEng.exe (PID 90)"},
       std::nullopt, 20000u},
      {"StagingMoveAndRestoreFail",
       [](FakeUpdaterOs& os, UpdatePaths& paths) {
         // The old release is in the backup when both moves fail, so the installation path is
         // empty and nothing can be started. Both folders are kept, as the backup then holds the
         // old release.
         os.failMove(paths.staging, 87, false);
         os.failMove(paths.backup, 87, false);
       },
       6, "", "new", "old", Started::none,
       {"MoveFileEx failed for {staging}: system error 87",
        "MoveFileEx failed for {backup}: system error 87", "critical: failed to restore backup"}},

      {"NewReleaseCannotStart",
       [](FakeUpdaterOs& os, UpdatePaths&) { os.setRelease("new", {.startError = 193}); },
       7, "old", "", "", Started::failedNewThenPrevious, {"CreateProcess failed: system error 193"}},
      {"NewReleaseCannotStartAndBackupCannotReturn",
       [](FakeUpdaterOs& os, UpdatePaths& paths) {
         os.setRelease("new", {.startError = 193});
         // The new release had to leave the installation path to make room. When the backup cannot
         // take its place it is put back, so that the path is not left empty, but it is not
         // started again.
         os.failMove(paths.backup, 3, false);
       },
       7, "new", "", "old", Started::failedNewOnly,
       {"CreateProcess failed: system error 193", "MoveFileEx failed for {backup}: system error 3"}},

      {"NewReleaseExitsEarly",
       [](FakeUpdaterOs& os, UpdatePaths&) { os.setRelease("new", {.exitAfterMs = 600}); },
       8, "old", "", "", Started::newThenPrevious, {kExitedEarly}},
      {"NewReleaseExitsEarlyLeavingAChildThatHoldsItsFolder",
       [](FakeUpdaterOs& os, UpdatePaths&) {
         // The release has ended by itself, but its child still holds the folder. The rollback
         // must succeed all the same, and without a terminate call on the release.
         os.setRelease("new", {.exitAfterMs = 600, .leavesChildRunning = true});
       },
       8, "old", "", "", Started::newThenPrevious, {kExitedEarly}},
      {"TerminatedReleaseEndsWithinTenSeconds",
       [](FakeUpdaterOs& os, UpdatePaths&) { os.setRelease("new", {.endsAfterMs = 9900}); },
       8, "old", "", "", Started::newThenPrevious, {kHealthTimeout}, 1u, kHealthLimitMs + 9900},
      {"TerminatedReleaseOutlastingTenSecondsDelaysOnlyTheRollback",
       [](FakeUpdaterOs& os, UpdatePaths&) { os.setRelease("new", {.endsAfterMs = 10100}); },
       8, "old", "", "", Started::newThenPrevious, {kHealthTimeout}, 1u,
       kHealthLimitMs + 10000 + 250},
      {"NewReleaseWritesAnotherToken",
       [](FakeUpdaterOs& os, UpdatePaths&) {
         // A confirmation for another update counts as none: the helper keeps waiting until the
         // timeout and then terminates the release.
         os.setRelease("new", {.healthText = "rel_1.5.3-1-1", .healthAfterMs = 100});
       },
       8, "old", "", "", Started::newThenPrevious, {kHealthTimeout}, 1u},
      {"NewReleaseNeverConfirms",
       [](FakeUpdaterOs& os, UpdatePaths&) { os.setRelease("new", {}); },
       8, "old", "", "", Started::newThenPrevious, {kHealthTimeout}, 1u},
      {"RollbackCannotRestoreBackupKeepsNewRelease",
       [](FakeUpdaterOs& os, UpdatePaths& paths) {
         // With no settings the release starts, never confirms and does not exit by itself. The
         // backup cannot return, so the failed release goes back to the installation path and is
         // not started a second time.
         os.setRelease("new", {});
         os.failMove(paths.backup, 3, false);
       },
       8, "new", "", "old", Started::newOnly,
       {kHealthTimeout, "MoveFileEx failed for {backup}: system error 3"}, 1u},
      {"RollbackRestoreInUseBrieflyPutsTheFailedReleaseBackMeanwhile",
       [](FakeUpdaterOs& os, UpdatePaths& paths) {
         os.setRelease("new", {});
         // The backup is blocked until 31,000 ms after the start, while the health wait ends at
         // 30,000 ms. For that second the failed release has to be returned between the attempts,
         // or the path would stay empty.
         os.failMove(paths.backup, 32, true, os.now + kHealthLimitMs + 1000, os.now + 1000);
       },
       8, "old", "", "", Started::newThenPrevious, {kHealthTimeout}, 1u},
      {"RollbackRestoreStaysInUse",
       [](FakeUpdaterOs& os, UpdatePaths& paths) {
         os.setRelease("new", {});
         os.failMove(paths.backup, 32, true, kForever, os.now + 1000);
       },
       8, "new", "", "old", Started::newOnly,
       {kHealthTimeout, "MoveFileEx failed for {backup}: system error 32"}, 1u},
      {"RollbackCannotMoveFailedReleaseAside",
       [](FakeUpdaterOs& os, UpdatePaths& paths) {
         os.setRelease("new", {});
         // Beginning the failure at 1,000 ms lets the first move of the installation through,
         // which happens earlier; the block then hits the move aside during the rollback.
         os.failMove(paths.target, 3, false, kForever, os.now + 1000);
       },
       8, "new", "", "old", Started::newOnly,
       {kHealthTimeout, "MoveFileEx failed for {target}: system error 3"}, 1u},
      {"RollbackLeavesAForeignFailedFolderAlone",
       [](FakeUpdaterOs& os, UpdatePaths& paths) {
         os.setRelease("new", {});
         // The first name for the failed release is taken by something that is not this run's. The
         // rollback has to use another name, and the neighbour check in the test demands that the
         // content is unchanged.
         os.addFile(paths.parent + "\\" + update::FailedFolderName(paths.token) + "\\keep", "x");
       },
       8, "old", "", "", Started::newThenPrevious, {kHealthTimeout}, 1u},
      {"RollbackSkipsEveryTakenAsideName",
       [](FakeUpdaterOs& os, UpdatePaths& paths) {
         os.setRelease("new", {});
         const std::string failed = paths.parent + "\\" + update::FailedFolderName(paths.token);
         os.addFile(failed + "\\keep", "x");
         os.addFile(failed + "-2\\keep", "x");
         // A plain file takes a name just as a folder does, so with the base name, "-2" and "-3"
         // gone the rollback needs yet another one.
         os.addFile(failed + "-3", "a file");
       },
       8, "old", "", "", Started::newThenPrevious, {kHealthTimeout}, 1u},
  };
}

class UpdateRunTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(UpdateRunTest, EndsAsExpected) {
  const RunCase& run = GetParam();
  FakeUpdaterOs os;
  // Two copies are kept because a case may give the helper wrong paths: the real installation and
  // backup must be checked even when the command line names others.
  const UpdatePaths paths;  // where the folders really are
  ArrangeUpdate(os, paths);
  UpdatePaths given = paths;  // what the command line says
  if (run.arrange) run.arrange(os, given);
  // Whatever else stands beside the installation must still be there, unchanged, at the end.
  const auto isOurs = [&](const std::string& path) {
    return PathsEqualIgnoreCase(path, paths.target) || PathsEqualIgnoreCase(path, given.staging) ||
           PathsEqualIgnoreCase(path, paths.backup);
  };
  std::map<std::string, std::string> neighbours;
  for (const std::string& name : os.namesIn(paths.parent)) {
    const std::string path = paths.parent + "\\" + name;
    if (!isOurs(path)) neighbours[path] = Describe(os, path);
  }
  os.watchPresence(paths.target);
  const std::uint64_t start = os.now;

  EXPECT_EQ(RunUpdater(os, given.arguments()), run.exitCode);

  EXPECT_EQ(ReleaseIn(os, paths.target), run.target);
  EXPECT_EQ(ReleaseIn(os, given.staging), run.staging);
  EXPECT_EQ(ReleaseIn(os, paths.backup), run.backup);
  for (const std::string& name : os.namesIn(paths.parent)) {
    const std::string path = paths.parent + "\\" + name;
    EXPECT_TRUE(isOurs(path) || neighbours.contains(path)) << "left behind: " << path;
  }
  for (const auto& [path, description] : neighbours) EXPECT_EQ(Describe(os, path), description);
  // Zero on the fake clock: the path may be empty between two moves, but not while the helper
  // pauses or waits.
  EXPECT_EQ(os.longestAbsenceMs(), 0u) << "the installation path stayed empty";
  // Both markers must be gone whatever the ending, so that a later attempt does not find them.
  EXPECT_FALSE(os.exists(paths.readyFile));
  EXPECT_FALSE(os.exists(paths.healthFile));
  EXPECT_THAT(os.starts, ElementsAreArray(ExpectedStarts(run.started, given)));

  std::vector<std::string> log = {"native update helper started"};
  for (const std::string& line : run.log) log.push_back(Expand(line, given));
  EXPECT_THAT(os.logMessages(paths.logFile), ElementsAreArray(log));

  // Only a healthy new release and a restarted previous one are left to run on; the helper
  // terminates a new release at most once, and never one that had already ended.
  for (const auto& child : os.children) {
    // A child that is not detached ends when its process object is dropped, so a failed release
    // must stay attached and a release meant to run on must not.
    EXPECT_EQ(child->detached, child->release == "old" || run.exitCode == 0) << child->release;
    if (child->release != "new") continue;
    EXPECT_EQ(child->terminatedWith, run.newReleaseEndedWith);
    EXPECT_EQ(child->terminateAttempts, run.newReleaseEndedWith ? 1 : 0);
  }
  if (run.elapsedMs) {
    EXPECT_EQ(os.now - start, *run.elapsedMs);
  }
  // After a success the installed folder is the former staging, so the token marker came along
  // with it and has to be removed.
  if (run.exitCode == 0) {
    EXPECT_FALSE(os.exists(paths.target + "\\" + std::string(update::kTokenMarkerName)));
  }
}

INSTANTIATE_TEST_SUITE_P(Endings, UpdateRunTest, ::testing::ValuesIn(RunCases()),
                         [](const ::testing::TestParamInfo<RunCase>& testCase) { return testCase.param.name; });

// A ready or health file path that is not this update's own marker is refused before the helper
// deletes or writes anything there.
struct MarkerPathCase {
  std::string name;
  bool health;  // else the ready file
  std::function<std::string(const UpdatePaths&)> path;
};

void PrintTo(const MarkerPathCase& marker, std::ostream* out) { *out << marker.name; }

class MarkerPathTest : public ::testing::TestWithParam<MarkerPathCase> {};

TEST_P(MarkerPathTest, IsRefusedAndLeftAlone) {
  FakeUpdaterOs os;
  const UpdatePaths paths;
  ArrangeUpdate(os, paths);
  UpdatePaths given = paths;
  // Built from the real paths, then put in place of one marker path; the other stays valid, so the
  // refusal can only come from this one.
  const std::string path = GetParam().path(paths);
  (GetParam().health ? given.healthFile : given.readyFile) = path;
  // Where nothing stands yet a file is planted, so a deletion would show; an existing program or
  // library keeps its own content for the comparison.
  if (!os.exists(path)) os.addFile(path, "keep");
  const auto before = os.content(path);

  EXPECT_EQ(RunUpdater(os, given.arguments()), 3);
  EXPECT_EQ(os.content(path), before);
  EXPECT_EQ(ReleaseIn(os, paths.target), "old");
  EXPECT_TRUE(os.starts.empty());
  const std::string name = GetParam().health ? update::HealthFileName(paths.token)
                                             : update::ReadyFileName(paths.token);
  EXPECT_THAT(os.logMessages(paths.logFile),
              ElementsAreArray({std::string("native update helper started"),
                                "validation failed: " +
                                    std::string(GetParam().health ? "health" : "ready") +
                                    " file must be " + name +
                                    " outside the target, staging and backup folders"}));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, MarkerPathTest,
    ::testing::Values(
        MarkerPathCase{"HealthFileIsTheInstalledProgram", true,
                       [](const UpdatePaths& p) {
                         return p.target + "\\" + std::string(update::kHostProgramName);
                       }},
        MarkerPathCase{"HealthFileNamedRightInsideTheInstallation", true,
                       [](const UpdatePaths& p) {
                         return p.target + "\\" + update::HealthFileName(p.token);
                       }},
        MarkerPathCase{"ReadyFileIsTheEngineLibrary", false,
                       [](const UpdatePaths& p) {
                         return p.target + "\\" + std::string(update::kEngineLibraryName);
                       }},
        MarkerPathCase{"ReadyFileOfAnotherUpdate", false,
                       [](const UpdatePaths& p) {
                         return p.temp + "\\" + update::ReadyFileName("rel_1.5.3-1-1");
                       }}),
    [](const ::testing::TestParamInfo<MarkerPathCase>& marker) { return marker.param.name; });

// Step-by-step expectations the table cannot show.
TEST(UpdateRunDetailTest, WaitsForTheClientNamedOnTheCommandLine) {
  FakeUpdaterOs os;
  UpdatePaths paths;
  ArrangeUpdate(os, paths);
  ASSERT_EQ(RunUpdater(os, paths.arguments()), 0);
  EXPECT_THAT(os.waitedForProcesses, ElementsAreArray({4242u}));
}

TEST(UpdateRunDetailTest, SignalsReadinessWithTheBareTokenAfterDroppingOldMarkers) {
  FakeUpdaterOs os;
  UpdatePaths paths;
  ArrangeUpdate(os, paths);
  // A confirmation left behind by an earlier attempt must not count for this start.
  os.addFile(paths.healthFile, paths.token);
  // The stale text differs from the token, so finding the token later proves that the file was
  // written anew.
  os.addFile(paths.readyFile, "stale");
  // This release never confirms. Had the old health file counted, the run would end with 0 instead
  // of 8.
  os.setRelease("new", {});
  std::optional<std::string> readyWhileWaiting;
  bool healthWhileWaiting = true;
  // Both markers are gone when the run ends, so they are read while the helper waits for the
  // client, when readiness has been signalled and the new release is not yet started.
  os.duringClientWait = [&] {
    readyWhileWaiting = os.content(paths.readyFile);
    healthWhileWaiting = os.exists(paths.healthFile);
  };
  EXPECT_EQ(RunUpdater(os, paths.arguments()), 8);
  EXPECT_EQ(readyWhileWaiting, paths.token);
  EXPECT_FALSE(healthWhileWaiting);
}

TEST(UpdateRunDetailTest, MoveWithAnotherErrorIsTriedOnce) {
  FakeUpdaterOs os;
  UpdatePaths paths;
  ArrangeUpdate(os, paths);
  os.failMove(paths.target, 3, false);
  ASSERT_EQ(RunUpdater(os, paths.arguments()), 5);
  EXPECT_EQ(os.moveAttempts, 1);
}

TEST(UpdateRunDetailTest, MoveInUseIsRetriedEveryQuarterSecondForTwentySeconds) {
  FakeUpdaterOs os;
  UpdatePaths paths;
  ArrangeUpdate(os, paths);
  os.failMove(paths.target, 33, true);
  const std::uint64_t start = os.now;
  ASSERT_EQ(RunUpdater(os, paths.arguments()), 5);
  EXPECT_EQ(os.moveAttempts, 81);  // the first attempt and one every 250 ms up to 20 s
  // 80 pauses of 250 ms make 20,000 ms; there is no pause after the last attempt.
  EXPECT_EQ(os.now - start, 20000u);
}

TEST(UpdateRunDetailTest, HealthWaitGivesUpAfterThirtySeconds) {
  FakeUpdaterOs os;
  UpdatePaths paths;
  ArrangeUpdate(os, paths);
  os.setRelease("new", {});
  const std::uint64_t start = os.now;
  ASSERT_EQ(RunUpdater(os, paths.arguments()), 8);
  // 30 s of polling, then the terminated release is collected at once.
  EXPECT_EQ(os.now - start, 30000u);
}

TEST(UpdateRunDetailTest, InvalidCommandLineLogsNothing) {
  FakeUpdaterOs os;
  UpdatePaths paths;
  ArrangeUpdate(os, paths);
  auto arguments = paths.arguments();
  // Without its last argument the command line is refused as a whole, so the helper acts on none
  // of the paths, the log's included, and the staging stays.
  arguments.pop_back();
  EXPECT_EQ(RunUpdater(os, arguments), 2);
  EXPECT_FALSE(os.exists(paths.logFile));
  EXPECT_TRUE(os.hasFolder(paths.staging));
  EXPECT_TRUE(os.starts.empty());
}

}  // namespace
}  // namespace tarvo::updater::testing
