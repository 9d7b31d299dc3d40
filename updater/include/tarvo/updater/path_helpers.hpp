// Lexical path helpers. Paths are UTF-8 texts in the form of one system: Windows paths take
// either slash and have drive roots, POSIX paths use "/" only. The run asks its OS layer for the
// style, so Windows paths are handled (and tested) the same way on every system.
#pragma once

#include <string>
#include <string_view>

namespace tarvo::updater {

enum class PathStyle { windows, posix };

#ifdef _WIN32
inline constexpr PathStyle kNativePathStyle = PathStyle::windows;
#else
inline constexpr PathStyle kNativePathStyle = PathStyle::posix;
#endif

// A drive root ("C:\" or "C:/") on Windows, "/" on POSIX.
bool IsRootPath(std::string_view path, PathStyle style);

// An absolute path in canonical spelling: Windows slashes become backslashes, and trailing
// separators go as long as the path is longer than its root ("C:\" and "/" keep theirs).
std::string TidyFullPath(std::string_view absolutePath, PathStyle style);

// The text before the last separator; empty when there is none; the root itself when the last
// separator is the root's ("C:\x" gives "C:\", "/x" gives "/").
std::string ParentPath(std::string_view path, PathStyle style);

// The text after the last separator.
std::string_view LastPathComponent(std::string_view path, PathStyle style);

// The folder, a separator unless the folder is empty or already ends in one, and the name.
std::string JoinPath(std::string_view folder, std::string_view name, PathStyle style);

// A relative path written with "/" (as the contract lists them) in the style's own spelling.
std::string NativeRelativePath(std::string_view slashPath, PathStyle style);

// Whether the path is the folder itself or lies below it, comparing without case (see
// PathsEqualIgnoreCase); both are tidied full paths.
bool IsSameOrInside(std::string_view path, std::string_view folder, PathStyle style);

// Whole-text comparison by UTF-16 code units with the simple upper-case mapping of the letters
// of Latin-1, Latin Extended-A, unaccented Greek and Cyrillic, independent of the language
// settings; other letters compare as they are. Texts that are not valid UTF-8 compare byte for
// byte.
bool PathsEqualIgnoreCase(std::string_view a, std::string_view b);

}  // namespace tarvo::updater
