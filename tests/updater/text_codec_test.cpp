/*
 * Checks the conversion between UTF-8 and UTF-16 in both directions and the tidying of system
 * messages, with the stress on malformed input.
 */
#include "tarvo/updater/text_codec.hpp"

#include <gtest/gtest.h>

namespace tarvo::updater {
namespace {

TEST(TextCodecTest, ConvertsBothWaysIncludingSurrogatePairs) {
  const std::string text = "Tarvo Привет 数据 \xF0\x9F\x98\x80";
  const std::u16string wide = Utf8ToWide(text);
  EXPECT_EQ(wide, u"Tarvo Привет 数据 \U0001F600");
  EXPECT_EQ(WideToUtf8(wide), text);
}

TEST(TextCodecTest, InvalidUtf8GivesAnEmptyText) {
  // One bad byte empties the whole result, the valid "ok" included. An empty result alone is
  // ambiguous, since an empty text is valid too; IsValidUtf8 tells the two apart.
  for (const std::string invalid : {"\xC0\xAF", "\xED\xA0\x80", "\xE4\xB8", "\xF4\x90\x80\x80",
                                    "ok\x80", "\xFF"}) {
    EXPECT_FALSE(IsValidUtf8(invalid)) << invalid;
    EXPECT_TRUE(Utf8ToWide(invalid).empty()) << invalid;
  }
  EXPECT_TRUE(IsValidUtf8(""));
}

TEST(TextCodecTest, UnpairedSurrogateBecomesReplacementCharacter) {
  EXPECT_EQ(WideToUtf8(std::u16string{u'a', char16_t{0xD800}, u'b'}), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(WideToUtf8(std::u16string{char16_t{0xDC00}}), "\xEF\xBF\xBD");
}

// Blanks and line ends at the end go, but a tab stops the trimming.
TEST(TextCodecTest, SystemMessagesLoseTrailingLineEnds) {
  EXPECT_EQ(TidySystemMessage("Access is denied.\r\n"), "Access is denied.");
  EXPECT_EQ(TidySystemMessage("  leading kept \r\n "), "  leading kept");
  EXPECT_EQ(TidySystemMessage("tab kept\t \r\n"), "tab kept\t");
  EXPECT_EQ(TidySystemMessage(""), "unknown error");
  EXPECT_EQ(TidySystemMessage(" \r\n"), "unknown error");
}

}  // namespace
}  // namespace tarvo::updater
