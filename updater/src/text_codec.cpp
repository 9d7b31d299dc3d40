/*
 * Converts text between UTF-8 and UTF-16, checks UTF-8 and trims trailing spaces and line ends.
 * Utf8ToWide and IsValidUtf8 share one strict decoder, which moves the position forward only on
 * success, so both stop at the first bad sequence. The opposite direction is lenient: WideToUtf8
 * replaces what it cannot pair and carries on. No state is kept between calls.
 */
#include "tarvo/updater/text_codec.hpp"

#include <cstdint>

namespace tarvo::updater {
namespace {

// Decodes one code point at `pos` and advances it; false for an invalid sequence.
bool DecodeUtf8(std::string_view text, std::size_t& pos, char32_t& codePoint) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t length = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    codePoint = lead;
    ++pos;
    return true;
  }
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    minimum = 0x80;
    codePoint = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    minimum = 0x800;
    codePoint = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    minimum = 0x10000;
    codePoint = lead & 0x07;
  } else {
    return false;
  }
  // Checked before the continuation bytes are read, so a sequence cut off by the end of the text
  // is refused instead of read past it.
  if (text.size() - pos < length) return false;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[pos + i]);
    if ((next & 0xC0) != 0x80) return false;
    codePoint = (codePoint << 6) | (next & 0x3F);
  }
  // Refuses overlong forms, surrogates and values above U+10FFFF; C0 80 decodes to 0, below the
  // two-byte minimum 0x80, and fails here.
  if (codePoint < minimum || codePoint > 0x10FFFF ||
      (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
    return false;
  }
  pos += length;
  return true;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::u16string Utf8ToWide(std::string_view utf8) {
  std::u16string wide;
  wide.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    char32_t cp = 0;
    // One bad sequence discards the whole result, so a caller gets the same empty string as for
    // empty input.
    if (!DecodeUtf8(utf8, pos, cp)) return {};
    if (cp < 0x10000) {
      wide += static_cast<char16_t>(cp);
    } else {
      // U+1F600 leaves 0xF600 here, whose upper ten bits give 0xD83D and lower ten 0xDE00.
      cp -= 0x10000;
      wide += static_cast<char16_t>(0xD800 + (cp >> 10));
      wide += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
  }
  return wide;
}

std::string WideToUtf8(std::u16string_view wide) {
  std::string utf8;
  utf8.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    char32_t cp = wide[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // A surrogate without its partner has no UTF-8 form, so the replacement character U+FFFD
      // stands in for it.
      cp = 0xFFFD;
    }
    AppendUtf8(utf8, cp);
  }
  return utf8;
}

bool IsValidUtf8(std::string_view text) {
  std::size_t pos = 0;
  char32_t cp = 0;
  while (pos < text.size()) {
    if (!DecodeUtf8(text, pos, cp)) return false;
  }
  return true;
}

std::string_view TrimTrailingLineEnds(std::string_view text) {
  const auto end = text.find_last_not_of("\r\n ");
  return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

std::string TidySystemMessage(std::string_view message) {
  const auto tidy = TrimTrailingLineEnds(message);
  return tidy.empty() ? std::string("unknown error") : std::string(tidy);
}

}  // namespace tarvo::updater
