/*
 * Takes paths apart, joins and compares them as text alone, without asking the file system whether
 * anything exists. The style argument decides which characters separate components and how long a
 * root is, and the small helpers at the top hold those two rules for the rest. IsSameOrInside
 * builds on ParentPath and PathsEqualIgnoreCase, and it ends only because ParentPath returns a
 * root unchanged or an empty text once nothing is left to climb.
 */
#include "tarvo/updater/path_helpers.hpp"

#include <utility>

#include "tarvo/updater/text_codec.hpp"

namespace tarvo::updater {
namespace {

char PreferredSeparator(PathStyle style) { return style == PathStyle::windows ? '\\' : '/'; }

bool IsPathSeparator(char c, PathStyle style) {
  return c == '/' || (style == PathStyle::windows && c == '\\');
}

// The size test comes first because the two index reads need at least three characters.
bool IsDriveRootPrefix(std::string_view path) {
  return path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

// Counts the root's characters including its separator: 3 for "C:\x", 1 for "/x", and 0 for a path
// without such a root.
std::size_t RootLength(std::string_view path, PathStyle style) {
  if (style == PathStyle::windows) return IsDriveRootPrefix(path) ? 3 : 0;
  return !path.empty() && path[0] == '/' ? 1 : 0;
}

// Simple upper-case mapping of one UTF-16 code unit for the letters of Latin-1, Latin
// Extended-A, unaccented Greek and Cyrillic; other code units are their own upper case.
char16_t SimpleUpper(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
  if (c < 0x80) return c;
  // Must precede the Greek range, where subtracting 0x20 would give 0x3A2 instead of the capital
  // sigma 0x3A3.
  if (c == 0x3C2) return 0x3A3;  // final sigma
  // 0xF7 is the division sign; without the exception it would become 0xD7, the multiplication
  // sign.
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3CB) ||
      (c >= 0x430 && c <= 0x44F)) {
    return static_cast<char16_t>(c - 0x20);
  }
  if (c == 0xFF) return 0x178;
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
  // Latin Extended-A and the Cyrillic supplements pair each capital with the small letter after
  // it; the Latin block shifts that pairing in two stretches.
  const bool latinEvenPairs =
      (c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177);
  const bool latinOddPairs = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
  const bool cyrillicPairs = (c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) ||
                             (c >= 0x4D0 && c <= 0x52F);
  // Here capitals are even: 0x101 becomes 0x100, while 0x100 stays.
  if ((latinEvenPairs || cyrillicPairs) && (c % 2) == 1) return static_cast<char16_t>(c - 1);
  // Here capitals are odd: 0x13A becomes 0x139.
  if (latinOddPairs && (c % 2) == 0) return static_cast<char16_t>(c - 1);
  return c;
}

}  // namespace

bool IsRootPath(std::string_view path, PathStyle style) {
  if (style == PathStyle::windows) return path.size() == 3 && IsDriveRootPrefix(path);
  return path == "/";
}

std::string TidyFullPath(std::string_view absolutePath, PathStyle style) {
  std::string path(absolutePath);
  if (style == PathStyle::windows) {
    // Runs before the trimming below, which looks only for the preferred separator.
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
  }
  const std::size_t keep = style == PathStyle::windows ? 3 : 1;
  while (path.size() > keep && path.back() == PreferredSeparator(style)) path.pop_back();
  return path;
}

std::string ParentPath(std::string_view path, PathStyle style) {
  std::size_t pos = path.size();
  while (pos > 0 && !IsPathSeparator(path[pos - 1], style)) --pos;
  if (pos == 0) return {};
  const std::size_t separator = pos - 1;
  const std::size_t root = RootLength(path, style);
  // For "C:\x" the separator is at index 2 and the root is 3 long, so the root keeps its
  // separator. "C:\Apps\x" has its last one at 7 and gives "C:\Apps".
  if (root > 0 && separator + 1 == root) return std::string(path.substr(0, root));
  return std::string(path.substr(0, separator));
}

// The result is a view into the caller's text and must not outlive it. A path ending in a
// separator gives an empty name.
std::string_view LastPathComponent(std::string_view path, PathStyle style) {
  std::size_t pos = path.size();
  while (pos > 0 && !IsPathSeparator(path[pos - 1], style)) --pos;
  return path.substr(pos);
}

std::string JoinPath(std::string_view folder, std::string_view name, PathStyle style) {
  std::string joined(folder);
  if (!joined.empty() && !IsPathSeparator(joined.back(), style)) {
    joined += PreferredSeparator(style);
  }
  joined += name;
  return joined;
}

std::string NativeRelativePath(std::string_view slashPath, PathStyle style) {
  std::string path(slashPath);
  for (char& c : path) {
    if (c == '/') c = PreferredSeparator(style);
  }
  return path;
}

bool IsSameOrInside(std::string_view path, std::string_view folder, PathStyle style) {
  // Walking up by whole components never takes "C:\Apps\Tarvo2" for a place inside
  // "C:\Apps\Tarvo".
  std::string current(path);
  for (;;) {
    if (PathsEqualIgnoreCase(current, folder)) return true;
    std::string parent = ParentPath(current, style);
    // Empty means a relative path ran out of components; an unchanged parent means the root was
    // reached. Otherwise the parent is shorter, so the loop ends.
    if (parent.empty() || parent == current) return false;
    current = std::move(parent);
  }
}

bool PathsEqualIgnoreCase(std::string_view a, std::string_view b) {
  const std::u16string wideA = Utf8ToWide(a);
  const std::u16string wideB = Utf8ToWide(b);
  // Utf8ToWide returns an empty text for invalid input, so an empty result from a non-empty path
  // marks bad UTF-8.
  if ((wideA.empty() && !a.empty()) || (wideB.empty() && !b.empty())) return a == b;
  // SimpleUpper maps one unit to one unit, so texts of different lengths cannot match.
  if (wideA.size() != wideB.size()) return false;
  for (std::size_t i = 0; i < wideA.size(); ++i) {
    if (SimpleUpper(wideA[i]) != SimpleUpper(wideB[i])) return false;
  }
  return true;
}

}  // namespace tarvo::updater
