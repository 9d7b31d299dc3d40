// UTF-8 and UTF-16 conversions and the small text clean-ups the helper applies to file contents
// and system messages.
#pragma once

#include <string>
#include <string_view>

namespace tarvo::updater {

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF) to UTF-16; an invalid
// input gives an empty text.
std::u16string Utf8ToWide(std::string_view utf8);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD, as the system's own conversion does.
std::string WideToUtf8(std::u16string_view wide);

bool IsValidUtf8(std::string_view text);

// The text without trailing CR, LF and spaces (tabs stay).
std::string_view TrimTrailingLineEnds(std::string_view text);

// A system message as the log shows it: trailing CR, LF and spaces removed, "unknown error"
// when nothing is left.
std::string TidySystemMessage(std::string_view message);

}  // namespace tarvo::updater
