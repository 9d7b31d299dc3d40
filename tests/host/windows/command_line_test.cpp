/*
 * Checks that a raw Windows command line is split into UTF-8 arguments without the program name,
 * comparing each row of one table with the expected list.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo::host {
namespace {

TEST(WinHostCommandLine, SplitsByWindowsRulesAfterTheProgramName) {
    struct Case {
        const char* name;
        const wchar_t* commandLine;
        std::vector<std::string> expected;
    };
    // Two backslashes before a closing quote stand for one, and the quote still closes the
    // argument. The pair D83D DE00 becomes one character of four UTF-8 bytes. An argument that
    // cannot be converted stays as an empty string, so "b" keeps its place.
    const Case cases[] = {
        {"program only", L"C:\\Tarvo\\Tarvo.exe", {}},
        {"quoted program with spaces", L"\"C:\\Program Files\\Tarvo\\Tarvo.exe\" --flag", {"--flag"}},
        {"quoted argument", L"Tarvo.exe \"two words\" plain", {"two words", "plain"}},
        {"escaped quote", L"Tarvo.exe a\\\"b", {"a\"b"}},
        {"backslashes before a closing quote", L"Tarvo.exe \"C:\\dir\\\\\"", {"C:\\dir\\"}},
        {"empty quoted argument", L"Tarvo.exe \"\" x", {"", "x"}},
        {"unicode", L"Tarvo.exe \u0440\u0443\u0441 \u4e2d\u6587 \xD83D\xDE00",
         {"\xD1\x80\xD1\x83\xD1\x81", "\xE4\xB8\xAD\xE6\x96\x87", "\xF0\x9F\x98\x80"}},
        {"invalid UTF-16 argument becomes empty", L"Tarvo.exe a\xD800 b", {"", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SplitCommandLineArguments(c.commandLine), c.expected);
    }
}

}  // namespace
}  // namespace tarvo::host
