/*
 * Checks the log lines, the small text file reader and the validation that precedes an update, all
 * against the fake OS. The validation cases share one flow: ArrangeUpdate sets up a valid update,
 * the case changes the folders or the paths, the command line is built and parsed from the result,
 * and ValidateUpdate must give the expected reason. The last test changes the parsed options
 * instead, to pin down when a folder counts as the staged release.
 */
#include "tarvo/updater/update_files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "fake_updater_os.hpp"
#include "update_run_fixture.hpp"

namespace tarvo::updater::testing {
namespace {

TEST(AppendLogTest, StampsEachLineWithLocalTimeAndEndsItWithCrLf) {
  EXPECT_EQ(FormatLogLine({2026, 1, 2, 3, 4, 5, 6}, "native update helper started"),
            "2026-01-02T03:04:05.006 native update helper started\r\n");
  EXPECT_EQ(FormatLogLine({2026, 12, 31, 23, 59, 59, 999}, ""), "2026-12-31T23:59:59.999 \r\n");
}

TEST(AppendLogTest, AppendsLinesInCallOrderWithinOneMillisecond) {
  FakeUpdaterOs os;
  os.addFile("C:\\Temp\\Tarvo-update.log", "2026-12-17T09:00:00.000 earlier run\r\n");
  AppendLog(os, "C:\\Temp\\Tarvo-update.log", "first");
  AppendLog(os, "C:\\Temp\\Tarvo-update.log", "second");
  // The stamp is 24 characters long because its fields are padded: 23 for the date and time and
  // one blank. Both lines can share it, as appending does not move the fake clock.
  const std::string stamp = FormatLogLine(os.localTime(), "").substr(0, 24);
  EXPECT_EQ(os.content("C:\\Temp\\Tarvo-update.log"),
            "2026-12-17T09:00:00.000 earlier run\r\n" + stamp + "first\r\n" + stamp +
                "second\r\n");
}

TEST(AppendLogTest, DropsLinesSilentlyWhenTheLogCannotBeWritten) {
  FakeUpdaterOs os;
  // An empty path and a folder that does not exist both drop the line without a failure, so a
  // caller need not check the log first.
  AppendLog(os, "", "nowhere");
  AppendLog(os, "C:\\Missing\\Tarvo-update.log", "dropped");
  EXPECT_FALSE(os.exists("C:\\Missing\\Tarvo-update.log"));
}

struct TextCase {
  std::string name;
  std::string content;
  // No value means the file is refused, which differs from an empty text, the result for an empty
  // file.
  std::optional<std::string> text;
};

void PrintTo(const TextCase& text, std::ostream* out) { *out << text.name; }

class ReadSmallTextFileTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(ReadSmallTextFileTest, ReadsTrimmedUtf8) {
  FakeUpdaterOs os;
  os.addFile("C:\\Temp\\marker", GetParam().content);
  EXPECT_EQ(ReadSmallTextFile(os, "C:\\Temp\\marker"), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Contents, ReadSmallTextFileTest,
    ::testing::Values(
        TextCase{"Plain", "rel-1-2", "rel-1-2"},
        TextCase{"CrLf", "rel-1-2\r\n", "rel-1-2"},
        TextCase{"TrailingBlanksAndLines", "rel-1-2 \r\n\n  ", "rel-1-2"},
        TextCase{"LeadingBlanksKept", "  rel", "  rel"},
        TextCase{"TrailingTabKept", "rel-1-2\t\r\n", "rel-1-2\t"},
        TextCase{"ByteOrderMark", "\xEF\xBB\xBFrel-1-2\r\n", "rel-1-2"},
        TextCase{"OnlyByteOrderMark", "\xEF\xBB\xBF", ""},
        TextCase{"ShortByteOrderMarkIsInvalidUtf8", "\xEF\xBB", std::nullopt},
        TextCase{"Empty", "", ""},
        TextCase{"Utf8", "релиз-数据", "релиз-数据"},
        TextCase{"InvalidUtf8", "rel\xFF", std::nullopt},
        TextCase{"AtTheLimit", std::string(4096, 'a'), std::string(4096, 'a')},
        TextCase{"OverTheLimit", std::string(4097, 'a'), std::nullopt}),
    [](const ::testing::TestParamInfo<TextCase>& text) { return text.param.name; });

TEST(ReadSmallTextFileTest, MissingFileFails) {
  FakeUpdaterOs os;
  EXPECT_FALSE(ReadSmallTextFile(os, "C:\\Temp\\none"));
}

struct ValidationCase {
  std::string name;
  // Gets the arranged OS and the paths before they become arguments; null leaves the valid update
  // as it is.
  std::function<void(FakeUpdaterOs&, UpdatePaths&)> change;
  std::string reason;  // empty: valid
};

void PrintTo(const ValidationCase& validation, std::ostream* out) { *out << validation.name; }

const std::string kSiblings = "target, staging and backup must be distinct sibling paths";
const std::string kToken = "staging token is missing or invalid";
const std::string kOutside = " outside the target, staging and backup folders";
// Built from the default token, so a case that expects this reason must not change the token.
// Constants in one source file are initialised in order, so kOutside has to stand above.
const std::string kReadyName =
    "ready file must be " + update::ReadyFileName(UpdatePaths{}.token) + kOutside;
const std::string kHealthName =
    "health file must be " + update::HealthFileName(UpdatePaths{}.token) + kOutside;

std::vector<ValidationCase> ValidationCases() {
  // The cases outlive this function, so the lambdas that need the marker path copy it.
  const std::string marker = "\\" + std::string(update::kTokenMarkerName);
  return {
      {"Valid", nullptr, ""},
      {"MarkerWithBomAndCrLf",
       [=](FakeUpdaterOs& os, UpdatePaths& p) {
         os.addFile(p.staging + marker, "\xEF\xBB\xBF" + p.token + "\r\n");
       },
       ""},
      {"TargetIsDriveRoot", [](FakeUpdaterOs&, UpdatePaths& p) { p.target = "C:\\"; },
       "refusing to update a drive root"},
      {"StagingIsDriveRoot", [](FakeUpdaterOs&, UpdatePaths& p) { p.staging = "D:/"; },
       "refusing to update a drive root"},
      {"BackupInAnotherFolder",
       [](FakeUpdaterOs&, UpdatePaths& p) { p.backup = "C:\\Other\\.tarvo-backup-x"; }, kSiblings},
      {"BackupEqualsTargetApartFromCase",
       [](FakeUpdaterOs&, UpdatePaths& p) { p.backup = "C:\\apps\\TARVO"; }, kSiblings},
      {"StagingEqualsBackup", [](FakeUpdaterOs&, UpdatePaths& p) { p.backup = p.staging; },
       kSiblings},
      {"TargetWithoutParent", [](FakeUpdaterOs&, UpdatePaths& p) { p.target = "Tarvo"; },
       kSiblings},
      {"StagingMissing",
       [](FakeUpdaterOs&, UpdatePaths& p) { p.staging = p.parent + "\\.tarvo-new-gone"; },
       "target or staging directory does not exist"},
      {"BackupExistsAsFile",
       [](FakeUpdaterOs& os, UpdatePaths& p) { os.addFile(p.backup, ""); },
       "backup path already exists"},
      {"HostProgramMissing",
       [](FakeUpdaterOs& os, UpdatePaths& p) {
         os.deleteFile(p.staging + "\\" + std::string(update::kHostProgramName));
       },
       "staging is missing " + std::string(update::kHostProgramName)},
      {"RequiredFileIsAFolder",
       [](FakeUpdaterOs& os, UpdatePaths& p) {
         // A folder under the required name shows that mere existence is not enough.
         os.deleteFile(p.staging + "\\data\\app.so");
         os.addFolder(p.staging + "\\data\\app.so");
       },
       "staging is missing data\\app.so"},
      {"MarkerMissing",
       [=](FakeUpdaterOs& os, UpdatePaths& p) { os.deleteFile(p.staging + marker); }, kToken},
      {"MarkerInOtherCase",
       [=](FakeUpdaterOs& os, UpdatePaths& p) {
         // Folder paths are compared without regard to case, the token is not.
         os.addFile(p.staging + marker, "REL_1.5.4-1766052000000000-4242");
       },
       kToken},
      {"MarkerTooLarge",
       [=](FakeUpdaterOs& os, UpdatePaths& p) {
         // Trimming the blanks would leave the right token, but the file is over the 4096-byte
         // limit and is refused before that can count.
         os.addFile(p.staging + marker, p.token + std::string(4096, ' '));
       },
       kToken},
      {"MarkersInAFolderNamedLikeTheInstallationAreFine",
       [](FakeUpdaterOs&, UpdatePaths& p) {
         // The target's name plus "2" shares its text prefix but is a sibling, and the common
         // parent itself is allowed for a marker as well.
         p.readyFile = p.target + "2\\" + update::ReadyFileName(p.token);
         p.healthFile = p.parent + "\\" + update::HealthFileName(p.token);
       },
       ""},
      {"ReadyFileWithAnotherName",
       [](FakeUpdaterOs&, UpdatePaths& p) { p.readyFile = p.temp + "\\ready.txt"; },
       kReadyName},
      {"ReadyFileOfAnotherUpdate",
       [](FakeUpdaterOs&, UpdatePaths& p) {
         // The name has the right form but belongs to another token, so the form alone does not
         // pass.
         p.readyFile = p.temp + "\\" + update::ReadyFileName("rel_1.5.3-1-1");
       },
       kReadyName},
      {"ReadyFileInsideTheBackup",
       [](FakeUpdaterOs&, UpdatePaths& p) {
         p.readyFile = p.backup + "\\" + update::ReadyFileName(p.token);
       },
       kReadyName},
      {"HealthFileIsTheInstalledProgram",
       [](FakeUpdaterOs&, UpdatePaths& p) {
         p.healthFile = p.target + "\\" + std::string(update::kHostProgramName);
       },
       kHealthName},
      {"HealthFileDeepInsideTheStaging",
       [](FakeUpdaterOs&, UpdatePaths& p) {
         p.healthFile = p.staging + "\\data\\" + update::HealthFileName(p.token);
       },
       kHealthName},
      {"HealthFileInsideTheInstallationInOtherCase",
       [](FakeUpdaterOs&, UpdatePaths& p) {
         // The file name is right here; only a containment check that ignores case catches the
         // folder.
         p.healthFile = "C:\\APPS\\tarvo\\" + update::HealthFileName(p.token);
       },
       kHealthName},
  };
}

class ValidateUpdateTest : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(ValidateUpdateTest, GivesTheFirstFailingReason) {
  FakeUpdaterOs os;
  UpdatePaths paths;
  ArrangeUpdate(os, paths);
  if (GetParam().change) GetParam().change(os, paths);
  // Parsed after the change, so that the changed paths reach the options.
  const auto options = ParseUpdaterOptions(paths.arguments(), os);
  ASSERT_TRUE(options);
  const ValidationResult result = ValidateUpdate(*options, os);
  EXPECT_EQ(result.ok, GetParam().reason.empty());
  EXPECT_EQ(result.reason, GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(Checks, ValidateUpdateTest, ::testing::ValuesIn(ValidationCases()),
                         [](const ::testing::TestParamInfo<ValidationCase>& validation) {
                           return validation.param.name;
                         });

TEST(IsStagedReleaseTest, OnlyTheStagingFolderNamedAndMarkedForTheTokenQualifies) {
  FakeUpdaterOs os;
  const UpdatePaths paths;
  ArrangeUpdate(os, paths);
  const auto options = ParseUpdaterOptions(paths.arguments(), os);
  ASSERT_TRUE(options);
  // The unchanged options must qualify first, or the refusals below would prove nothing.
  EXPECT_TRUE(IsStagedRelease(*options, os));

  UpdaterOptions renamed = *options;
  renamed.staging = paths.parent + "\\.tarvo-new-other";
  // The right marker is placed in the wrongly named folder, so its name is the one thing left to
  // refuse.
  os.addFile(renamed.staging + "\\.tarvo-update-token", paths.token);
  EXPECT_FALSE(IsStagedRelease(renamed, os));

  UpdaterOptions otherToken = *options;
  // Neither the folder's name nor its marker fits this token.
  otherToken.healthToken = "rel-2";
  EXPECT_FALSE(IsStagedRelease(otherToken, os));

  UpdaterOptions isTarget = *options;
  // A staging folder that is also the target would be the installation, so the right name and
  // marker do not suffice.
  isTarget.target = paths.staging;
  EXPECT_FALSE(IsStagedRelease(isTarget, os));

  UpdaterOptions elsewhere = *options;
  elsewhere.backup = "C:\\Other\\.tarvo-backup-x";
  EXPECT_FALSE(IsStagedRelease(elsewhere, os));
}

}  // namespace
}  // namespace tarvo::updater::testing
