/*
 * Checks how the helper's command line becomes options, against a fake OS, so no real file or
 * process is touched. Each test starts from the valid argument list of UpdatePaths and edits it.
 * Bad lines come from a table of edits, and one parameterized test sends each result through the
 * parser alone and through the whole helper run. The last tests call the token and process id
 * checks directly, to pin limits such as the largest 32-bit id.
 */
#include "tarvo/updater/updater_options.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "fake_updater_os.hpp"
#include "tarvo/updater/update_helper.hpp"
#include "update_run_fixture.hpp"

namespace tarvo::updater::testing {
namespace {

TEST(ParseUpdaterOptionsTest, ReadsEverySwitchPair) {
  FakeUpdaterOs os;
  const UpdatePaths paths;
  const auto options = ParseUpdaterOptions(paths.arguments(), os);
  ASSERT_TRUE(options);
  EXPECT_EQ(*options, (UpdaterOptions{paths.staging, paths.target, paths.backup, paths.healthFile,
                                      paths.token, paths.readyFile, paths.logFile, 4242}));
}

TEST(ParseUpdaterOptionsTest, MakesPathsAbsoluteAgainstTheWorkingFolder) {
  FakeUpdaterOs os;
  // Relative values resolve against this folder: the two parent steps below climb from it to C:\,
  // which gives C:\Apps\.tarvo-new-x.
  os.currentFolder = "C:\\Temp\\tarvo-update-helper-7";
  std::vector<std::string> arguments = UpdatePaths{}.arguments();
  // Index 0 is the program name, so switches sit at odd indexes and their values at the even index
  // after them.
  arguments[2] = "..\\..\\Apps\\.tarvo-new-x";  // --staging
  arguments[4] = "C:/Apps/Tarvo/";              // --target
  arguments[14] = "update.log";                 // --log-file
  const auto options = ParseUpdaterOptions(arguments, os);
  ASSERT_TRUE(options);
  EXPECT_EQ(options->staging, "C:\\Apps\\.tarvo-new-x");
  EXPECT_EQ(options->target, "C:\\Apps\\Tarvo");
  EXPECT_EQ(options->logFile, "C:\\Temp\\tarvo-update-helper-7\\update.log");
}

TEST(ParseUpdaterOptionsTest, LaterSwitchOverwritesEarlier) {
  FakeUpdaterOs os;
  std::vector<std::string> arguments = UpdatePaths{}.arguments();
  // The first pairs stay in the list, so the parser meets 4242 before 77 and must keep the last
  // one.
  arguments.insert(arguments.end(), {"--process-id", "77", "--health-token", "other"});
  const auto options = ParseUpdaterOptions(arguments, os);
  ASSERT_TRUE(options);
  EXPECT_EQ(options->processId, 77u);
  EXPECT_EQ(options->healthToken, "other");
}

struct InvalidCase {
  std::string name;
  // Edits a valid argument list in place, so a case differs from a working line only by its own
  // defect.
  std::function<void(std::vector<std::string>&)> change;
};

// GoogleTest finds this overload by argument type and prints the case name in failures instead of
// raw bytes.
void PrintTo(const InvalidCase& invalid, std::ostream* out) { *out << invalid.name; }

void SetValue(std::vector<std::string>& arguments, const std::string& name,
              const std::string& value) {
  // Looks only at switch positions. A name that isn't found changes nothing, which would leave the
  // line valid and make its case fail.
  for (std::size_t i = 1; i + 1 < arguments.size(); i += 2) {
    if (arguments[i] == name) arguments[i + 1] = value;
  }
}

std::vector<InvalidCase> InvalidCases() {
  auto value = [](std::string name, std::string text) {
    // Captures by copy, because the returned function outlives both parameters.
    return [=](std::vector<std::string>& arguments) { SetValue(arguments, name, text); };
  };
  // ProcessIdOver32Bits is 2^32, one above the largest accepted id. ProcessIdMissing cuts the last
  // two arguments, so it relies on --process-id being the final pair.
  return {
      {"OnlyProgramName", [](auto& arguments) { arguments.resize(1); }},
      {"OneArgument", [](auto& arguments) { arguments.resize(2); }},
      {"SwitchWithoutValue", [](auto& arguments) { arguments.push_back("--staging"); }},
      {"UnknownSwitch", [](auto& arguments) { arguments.insert(arguments.end(), {"--x", "1"}); }},
      {"SwitchInOtherCase", [](auto& arguments) { arguments[1] = "--Staging"; }},
      {"ProcessIdZero", value("--process-id", "0")},
      {"ProcessIdWithLetter", value("--process-id", "42a")},
      {"ProcessIdEmpty", value("--process-id", "")},
      {"ProcessIdNegative", value("--process-id", "-1")},
      {"ProcessIdWithPlus", value("--process-id", "+5")},
      {"ProcessIdWithBlank", value("--process-id", " 5")},
      {"ProcessIdOver32Bits", value("--process-id", "4294967296")},
      {"ProcessIdMissing", [](auto& arguments) { arguments.resize(arguments.size() - 2); }},
      {"HealthTokenEmpty", value("--health-token", "")},
      // The token names folders and files beside the installation.
      {"TokenWithSlash", value("--health-token", "rel/1")},
      {"TokenWithBackslash", value("--health-token", "rel\\1")},
      {"TokenIsParentStep", value("--health-token", "..")},
      {"TokenWithDoubleDot", value("--health-token", "rel..1")},
      {"TokenWithBlank", value("--health-token", "rel 1")},
      {"TokenWithColon", value("--health-token", "C:rel")},
      {"TokenWithNonAsciiLetter", value("--health-token", "релиз-1")},
      {"LogFileEmpty", value("--log-file", "")},
      {"StagingEmpty", value("--staging", "")},
      {"ReadyFileEmpty", value("--ready-file", "")},
  };
}

class InvalidCommandLineTest : public ::testing::TestWithParam<InvalidCase> {};

TEST_P(InvalidCommandLineTest, EndsWithCodeTwoAndLogsNothing) {
  FakeUpdaterOs os;
  const UpdatePaths paths;
  // Stages a complete update, so the bad argument is the only reason left for the run to end
  // early.
  ArrangeUpdate(os, paths);
  std::vector<std::string> arguments = paths.arguments();
  GetParam().change(arguments);
  EXPECT_FALSE(ParseUpdaterOptions(arguments, os));
  EXPECT_EQ(RunUpdater(os, arguments), 2);
  EXPECT_FALSE(os.exists(paths.logFile));
  EXPECT_FALSE(os.exists(paths.readyFile));
  // The staged release must survive: a rejected line gives the helper no folders to clean up.
  EXPECT_TRUE(os.hasFolder(paths.staging));
}

// The case name becomes part of the test name, so it must be unique and free of blanks and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Lines, InvalidCommandLineTest, ::testing::ValuesIn(InvalidCases()),
                         [](const ::testing::TestParamInfo<InvalidCase>& invalid) {
                           return invalid.param.name;
                         });

TEST(UpdateTokenTest, AcceptsLettersDigitsUnderscoresDotsAndHyphens) {
  EXPECT_TRUE(update::IsValidUpdateToken("rel_1.5.4-1766052000000000-4242"));
  EXPECT_TRUE(update::IsValidUpdateToken("AZaz09_.-"));
  EXPECT_TRUE(update::IsValidUpdateToken(".x"));
  EXPECT_FALSE(update::IsValidUpdateToken(""));
  EXPECT_FALSE(update::IsValidUpdateToken("a..b"));
  EXPECT_FALSE(update::IsValidUpdateToken("a*b"));
}

TEST(ParseProcessIdTest, AcceptsPositiveDecimalsThatFit32Bits) {
  EXPECT_EQ(ParseProcessId("1"), 1u);
  EXPECT_EQ(ParseProcessId("007"), 7u);
  EXPECT_EQ(ParseProcessId("4294967295"), 4294967295u);
  EXPECT_FALSE(ParseProcessId("99999999999999999999"));
  EXPECT_FALSE(ParseProcessId("5 "));
  EXPECT_FALSE(ParseProcessId("0x10"));
}

}  // namespace
}  // namespace tarvo::updater::testing
