/*
 * Converts between UTF-16 and UTF-8 in two passes, one to measure and one to write, and gives an
 * empty text for invalid input rather than replacement characters.
 */
#include "utf8.h"

#include <windows.h>

#include <climits>
#include <cwchar>

namespace tarvo::host {

std::string ToUtf8(const wchar_t* text) {
    if (text == nullptr) {
        return {};
    }
    return ToUtf8(std::wstring_view(text, wcsnlen(text, kMaxConvertedUnits)));
}

std::string ToUtf8(std::wstring_view text) {
    // The Windows call takes its length as an int, so a size above INT_MAX could not be passed on.
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) {
        return {};
    }
    const int units = static_cast<int>(text.size());
    // With an explicit length no terminator is counted and embedded NULs are kept; a single "é" is
    // one unit and measures 2 bytes.
    const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), units, nullptr, 0, nullptr, nullptr);
    if (size == 0) {
        return {};
    }
    std::string utf8(static_cast<size_t>(size), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), units, utf8.data(), size, nullptr, nullptr) == 0) {
        return {};
    }
    return utf8;
}

std::wstring ToWide(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                          nullptr, 0);
    if (units == 0) {
        return {};
    }
    std::wstring wide(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), wide.data(), units);
    return wide;
}

}  // namespace tarvo::host
