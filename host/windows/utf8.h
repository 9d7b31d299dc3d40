#pragma once
// Conversion of the system's UTF-16 texts to the UTF-8 texts that the engine and channels use.

#include <string>
#include <string_view>

namespace tarvo::host {

// The longest text converted, in UTF-16 code units; the rest is cut off.
inline constexpr int kMaxConvertedUnits = 32767;

// Converts `text` (up to its first NUL, at most kMaxConvertedUnits units) to UTF-8. An absent
// or empty text, or one that is not valid UTF-16 (a lone surrogate), gives the empty text.
std::string ToUtf8(const wchar_t* text);

// Converts all of `text` to UTF-8, however long; a text that is not valid UTF-16 gives the
// empty text. For stored values that must come back whole.
std::string ToUtf8(std::wstring_view text);

// Converts UTF-8 to UTF-16; a text that is not valid UTF-8 gives the empty text.
std::wstring ToWide(const std::string& text);

}  // namespace tarvo::host
