// Splitting of Windows command lines; in the Windows lane every case is also checked against the
// system's own splitter.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tarvo/updater/command_line.hpp"

#ifdef _WIN32
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "tarvo/updater/text_codec.hpp"
#endif

namespace tarvo::updater {
namespace {

struct SplitCase {
  std::string commandLine;
  std::vector<std::string> arguments;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SplitCase; a failing case is then named by its command line instead of raw bytes.
void PrintTo(const SplitCase& split, std::ostream* out) { *out << split.commandLine; }

// Before a quote, each pair of backslashes gives one backslash, and an odd one left over makes the
// quote literal. Three in a\\\"b give one backslash and a plain quote; four give two backslashes
// and an opening quote, which keeps "b c" in one argument. Leading blanks end an empty program
// name, so the first argument is then empty.
const SplitCase kSplitCases[] = {
    {"TarvoUpdater.exe", {"TarvoUpdater.exe"}},
    {R"("C:\Program Files\Tarvo\TarvoUpdater.exe" --staging x)",
     {R"(C:\Program Files\Tarvo\TarvoUpdater.exe)", "--staging", "x"}},
    // Backslashes mean nothing in the program name, and the name ends at its closing quote.
    {R"("C:\dir\"x y)", {R"(C:\dir\)", "x", "y"}},
    {"p \"a b\" c", {"p", "a b", "c"}},
    {R"(p C:\a\b)", {"p", R"(C:\a\b)"}},
    {R"(p "C:\path with space\\")", {"p", R"(C:\path with space\)"}},
    {R"(p a\"b)", {"p", R"(a"b)"}},
    {R"(p a\\\"b)", {"p", R"(a\"b)"}},
    {R"(p a\\\\"b c")", {"p", R"(a\\b c)"}},
    {R"(p "a""b")", {"p", R"(a"b)"}},
    {R"(p """a""")", {"p", R"("a")"}},
    {R"(p "")", {"p", ""}},
    {R"(p "" b)", {"p", "", "b"}},
    {"p   a \t b   ", {"p", "a", "b"}},
    {R"(p a"b c"d)", {"p", "ab cd"}},
    {"  p", {"", "p"}},
    {"p \"Привет мир\" 数据", {"p", "Привет мир", "数据"}},
    {"", {""}},
};

class SplitWindowsCommandLineTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitWindowsCommandLineTest, FollowsTheStandardRules) {
  EXPECT_THAT(SplitWindowsCommandLine(GetParam().commandLine),
              ::testing::ElementsAreArray(GetParam().arguments));
}

#ifdef _WIN32
TEST_P(SplitWindowsCommandLineTest, AgreesWithTheSystemSplitter) {
  const std::string& commandLine = GetParam().commandLine;
  if (commandLine.empty()) GTEST_SKIP() << "the system answers an empty line with its own path";
  // wchar_t holds one UTF-16 unit on Windows, so copying unit by unit keeps surrogate pairs
  // intact.
  const std::u16string wide = Utf8ToWide(commandLine);
  const std::wstring line(wide.begin(), wide.end());
  int count = 0;
  LPWSTR* split = CommandLineToArgvW(line.c_str(), &count);
  ASSERT_NE(split, nullptr);
  std::vector<std::string> system;
  for (int i = 0; i < count; ++i) {
    const std::wstring argument = split[i];
    system.push_back(WideToUtf8(std::u16string(argument.begin(), argument.end())));
  }
  // The pointers and their strings share one allocation, so a single LocalFree releases them all;
  // the arguments were copied before this.
  LocalFree(split);
  EXPECT_THAT(SplitWindowsCommandLine(commandLine), ::testing::ElementsAreArray(system));
}
#endif

INSTANTIATE_TEST_SUITE_P(Lines, SplitWindowsCommandLineTest, ::testing::ValuesIn(kSplitCases));

}  // namespace
}  // namespace tarvo::updater
