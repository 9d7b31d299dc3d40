/*
 * Pins down ToUtf8 at its edges: valid text, broken surrogates, a null pointer and text longer
 * than kMaxConvertedUnits.
 */
#include "utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvo::host {
namespace {

TEST(WinHostToUtf8, ConvertsValidTextsAndGivesEmptyForInvalidOnes) {
    struct Case {
        const char* name;
        std::wstring text;
        std::string expected;
    };
    // One broken surrogate empties the whole result: "a", a lone high surrogate and "z" give "",
    // not "a" or "az". The explicit length 5 in the NUL case keeps "cd" in the source string
    // behind the NUL.
    const Case cases[] = {
        {"empty", L"", ""},
        {"ascii", L"--profile=dev", "--profile=dev"},
        {"russian", L"\u041f\u0440\u0438\u0432\u0435\u0442", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {"chinese", L"\u4f60\u597d", "\xE4\xBD\xA0\xE5\xA5\xBD"},
        {"emoji surrogate pair", L"a\xD83D\xDE00z", "a\xF0\x9F\x98\x80z"},
        {"lone high surrogate", L"a\xD83Dz", ""},
        {"lone low surrogate", L"\xDE00", ""},
        {"high surrogate at the end", L"ab\xD83D", ""},
        {"stops at the first NUL", std::wstring(L"ab\0cd", 5), "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ToUtf8(c.text.c_str()), c.expected);
    }
}

TEST(WinHostToUtf8, AbsentTextGivesEmpty) {
    EXPECT_EQ(ToUtf8(nullptr), "");
}

TEST(WinHostToUtf8, ConvertsAtMostTheLimitOfUnits) {
    // The 100 units too many are cut off; the text is not rejected.
    const std::wstring overLong(kMaxConvertedUnits + 100, L'x');
    EXPECT_EQ(ToUtf8(overLong.c_str()), std::string(kMaxConvertedUnits, 'x'));

    // The limit counts UTF-16 units, not bytes: this text of exactly kMaxConvertedUnits units
    // gives kMaxConvertedUnits + 1 bytes.
    std::wstring atLimit(kMaxConvertedUnits - 1, L'x');
    atLimit += L"\u00e9";  // the last unit counted; two bytes in UTF-8
    EXPECT_EQ(ToUtf8(atLimit.c_str()), std::string(kMaxConvertedUnits - 1, 'x') + "\xC3\xA9");
}

}  // namespace
}  // namespace tarvo::host
