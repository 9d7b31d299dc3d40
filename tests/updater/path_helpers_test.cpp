/*
 * Checks the text-only path functions with the path style passed as an argument, so Windows and
 * POSIX rules are both tested on either system. The cases are fixed strings and touch no file.
 * They pin down what counts as a root first, because tidying and finding a parent both stop there,
 * and joining and containment have to allow for the separator a root already ends in.
 */
#include "tarvo/updater/path_helpers.hpp"

#include <gtest/gtest.h>

namespace tarvo::updater {
namespace {

constexpr auto kWin = PathStyle::windows;
constexpr auto kPosix = PathStyle::posix;

// "C:" and "C:x\" are relative to the drive's current folder on Windows, so a drive root needs its
// separator right after the colon and nothing else.
TEST(PathHelpersTest, RootsAreDriveRootsOnWindowsAndSlashOnPosix) {
  EXPECT_TRUE(IsRootPath("C:\\", kWin));
  EXPECT_TRUE(IsRootPath("d:/", kWin));
  EXPECT_FALSE(IsRootPath("C:", kWin));
  EXPECT_FALSE(IsRootPath("C:\\x", kWin));
  EXPECT_FALSE(IsRootPath("C:x\\", kWin));
  EXPECT_TRUE(IsRootPath("/", kPosix));
  EXPECT_FALSE(IsRootPath("/a", kPosix));
  EXPECT_FALSE(IsRootPath("C:\\", kPosix));
}

TEST(PathHelpersTest, TidyFullPathUsesBackslashesAndKeepsOnlyTheRootsSeparator) {
  EXPECT_EQ(TidyFullPath("C:/Apps/Tarvo/", kWin), "C:\\Apps\\Tarvo");
  EXPECT_EQ(TidyFullPath("C:\\Apps\\\\", kWin), "C:\\Apps");
  EXPECT_EQ(TidyFullPath("C:\\\\", kWin), "C:\\");
  EXPECT_EQ(TidyFullPath("C:/", kWin), "C:\\");
  EXPECT_EQ(TidyFullPath("/opt/tarvo//", kPosix), "/opt/tarvo");
  EXPECT_EQ(TidyFullPath("/", kPosix), "/");
  EXPECT_EQ(TidyFullPath("/a\\b", kPosix), "/a\\b");  // a backslash is a name character there
}

// The parent of a root is the root itself, so a loop that climbs has to stop when the path no
// longer changes. Paths without a root above them give an empty text.
TEST(PathHelpersTest, ParentPathStopsAtTheRoot) {
  EXPECT_EQ(ParentPath("C:\\Apps\\Tarvo", kWin), "C:\\Apps");
  EXPECT_EQ(ParentPath("C:\\Apps/Tarvo", kWin), "C:\\Apps");
  EXPECT_EQ(ParentPath("C:\\Apps", kWin), "C:\\");
  EXPECT_EQ(ParentPath("C:/Apps", kWin), "C:/");
  EXPECT_EQ(ParentPath("C:\\", kWin), "C:\\");
  EXPECT_EQ(ParentPath("Tarvo", kWin), "");
  EXPECT_EQ(ParentPath("\\Tarvo", kWin), "");
  EXPECT_EQ(ParentPath("/opt/tarvo", kPosix), "/opt");
  EXPECT_EQ(ParentPath("/opt", kPosix), "/");
  EXPECT_EQ(ParentPath("a\\b", kPosix), "");
}

TEST(PathHelpersTest, JoinPathAddsASeparatorOnlyWhenNeeded) {
  EXPECT_EQ(JoinPath("C:\\Apps", "Tarvo.exe", kWin), "C:\\Apps\\Tarvo.exe");
  EXPECT_EQ(JoinPath("C:\\", "Tarvo.exe", kWin), "C:\\Tarvo.exe");
  EXPECT_EQ(JoinPath("C:/Apps/", "x", kWin), "C:/Apps/x");
  EXPECT_EQ(JoinPath("", "x", kWin), "x");
  EXPECT_EQ(JoinPath("/opt", "x", kPosix), "/opt/x");
  EXPECT_EQ(NativeRelativePath("core/wintun.dll", kWin), "core\\wintun.dll");
  EXPECT_EQ(NativeRelativePath("core/wintun.dll", kPosix), "core/wintun.dll");
  EXPECT_EQ(LastPathComponent("C:\\Apps/.tarvo-new-x", kWin), ".tarvo-new-x");
  EXPECT_EQ(LastPathComponent("/opt/a\\b", kPosix), "a\\b");
}

// A common text prefix is not enough: "Tarvo2" starts with "Tarvo" but is a different folder.
// Windows style ignores case here, and a root already ends in a separator, so "C:\" must hold
// "C:\x" without a second one.
TEST(PathHelpersTest, InsideMeansTheFolderOrBelowItByWholeNames) {
  EXPECT_TRUE(IsSameOrInside("C:\\Apps\\Tarvo", "C:\\Apps\\Tarvo", kWin));
  EXPECT_TRUE(IsSameOrInside("C:\\Apps\\Tarvo\\data\\x.marker", "c:\\apps\\TARVO", kWin));
  EXPECT_TRUE(IsSameOrInside("C:\\x", "C:\\", kWin));
  EXPECT_FALSE(IsSameOrInside("C:\\Apps\\Tarvo2\\x", "C:\\Apps\\Tarvo", kWin));
  EXPECT_FALSE(IsSameOrInside("C:\\Apps", "C:\\Apps\\Tarvo", kWin));
  EXPECT_FALSE(IsSameOrInside("D:\\Apps\\Tarvo\\x", "C:\\Apps\\Tarvo", kWin));
  EXPECT_TRUE(IsSameOrInside("/opt/tarvo/x", "/opt/tarvo", kPosix));
  EXPECT_TRUE(IsSameOrInside("/opt", "/", kPosix));
  EXPECT_FALSE(IsSameOrInside("/opt/tarvo-old/x", "/opt/tarvo", kPosix));
}

TEST(PathHelpersTest, PathsCompareWithoutCaseIndependentOfLanguage) {
  EXPECT_TRUE(PathsEqualIgnoreCase("C:\\Apps\\Tarvo", "c:\\APPS\\tarvo"));
  EXPECT_FALSE(PathsEqualIgnoreCase("C:\\Apps\\Tarvo", "C:\\Apps\\Tarvo2"));
  EXPECT_FALSE(PathsEqualIgnoreCase("C:\\Apps\\Tarvo", "C:/Apps/Tarvo"));
  EXPECT_TRUE(PathsEqualIgnoreCase("C:\\Пользователи\\Ёжик", "C:\\пользователи\\ёЖИК"));
  EXPECT_TRUE(PathsEqualIgnoreCase("Äpfel ÿ Łódź", "äPFEL Ÿ łÓDŹ"));
  EXPECT_TRUE(PathsEqualIgnoreCase("σς", "ΣΣ"));
  EXPECT_FALSE(PathsEqualIgnoreCase("straße", "STRASSE"));  // code unit by code unit
  EXPECT_FALSE(PathsEqualIgnoreCase("ı", "I"));             // no language-specific rules
  EXPECT_TRUE(PathsEqualIgnoreCase("数据", "数据"));
  // Neither text is valid UTF-8, and Utf8ToWide gives an empty text for such input. Comparing only
  // the converted texts would therefore call 0xFF and 0xFE equal.
  EXPECT_TRUE(PathsEqualIgnoreCase("\xFF", "\xFF"));
  EXPECT_FALSE(PathsEqualIgnoreCase("\xFF", "\xFE"));
}

}  // namespace
}  // namespace tarvo::updater
