#pragma once

#include "base/time/instant.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tarvo {

// Parses an ISO-8601 date and time: "YYYY-MM-DD", optionally followed by "T" (or a blank) and
// "HH:MM", ":SS" and a fraction of any length (digits past microseconds are dropped), then an
// optional zone: "Z", or an offset "+hh:mm", "+hhmm" or "+hh" (or "-"). A text without a zone is
// local time. Anything else, a field out of range (month 13, 30 February, hour 24), or an instant
// an offset moves out of the years 0000 to 9999, gives none.
[[nodiscard]] std::optional<Instant> parseIso8601(std::string_view text);

// The UTC form "YYYY-MM-DDTHH:MM:SS.mmmZ", with three further digits (microseconds) before the
// "Z" when the microsecond part is not zero. Only the years 0000 to 9999 have that form (and parse
// back): an instant outside them throws ArgumentException.
[[nodiscard]] std::string formatIso8601Utc(Instant instant);

} // namespace tarvo
