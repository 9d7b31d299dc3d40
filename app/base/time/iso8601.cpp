/*
 * Converts between ISO-8601 text and microseconds since the Unix epoch. The parser moves one
 * cursor through the text, checks each field as it is read, then turns the date into a day count
 * and the whole into microseconds, less the zone offset. The writer runs the other way, splitting
 * microseconds into days, seconds and a remainder. The two day-count functions are inverses and
 * must change together. Text without a zone goes through Qt's local time instead, so its result
 * depends on the machine's time zone.
 */
#include "base/time/iso8601.hpp"

#include "base/errors/app_exception.hpp"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <array>
#include <cstdio>

namespace tarvo {
namespace {

constexpr std::int64_t kMicrosPerSecond = 1'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `count` digits at `pos`.
std::optional<int> digits(std::string_view text, std::size_t &pos, std::size_t count) {
    // The cursor moves only once the whole field has been read; a short or non-digit field leaves
    // it where it was.
    if (pos + count > text.size()) {
        return std::nullopt;
    }
    // Callers ask for 2 or 4 digits, so the value stays far within an int.
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[pos + i];
        if (!isDigit(c)) {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    pos += count;
    return value;
}

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Needs a month from 1 to 12, since it indexes the table with month - 1; the parser tests the
// month before it calls this.
int daysInMonth(int year, int month) {
    static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    // Years are counted from March, so a leap day falls at the end of its year: January and
    // February belong to the year before.
    year -= month <= 2;
    // Subtracting 399 makes the division round down for negative years: -1 gives era -1, where
    // plain division gives 0 and a negative year of era that the unsigned cast would wrap.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yoe = static_cast<unsigned>(year - era * 400);
    // March becomes month 0 and February month 11. For 1 April this is (153 + 2) / 5 = 31, the
    // length of March.
    const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The final constant puts 1970-01-01 at day 0: 4 * 146097 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Undoes daysFromCivil: the same shift, then 400-year eras of 146097 days, again rounded down for
// negative counts.
CivilDate civilFromDays(std::int64_t days) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<unsigned>(days - era * 146097);
    // Leap days are taken out before dividing by 365. Day 1460 is the 29 February ending the
    // fourth year: 1459 / 365 gives 3, while 1460 / 365 would already give 4.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned day = doy - (153 * mp + 2) / 5 + 1;
    // Turns the March-based month back into a calendar month (10 becomes January); the return then
    // adds the year that January and February had given up.
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    return {year + (month <= 2), month, day};
}

// Rounds towards minus infinity for times before the epoch: -1 over 1'000'000 gives -1, where
// plain division gives 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// A parsed instant, unless a zone offset moved it out of the years the UTC writer can write
// (0000 to 9999).
std::optional<Instant> withinWritableYears(std::int64_t micros) {
    // The range includes the first microsecond of year 0 and excludes that of year 10000. So
    // 9999-12-31T23:30-01:00, half past midnight UTC in year 10000, gives none.
    static const std::int64_t first = daysFromCivil(0, 1, 1) * kSecondsPerDay * kMicrosPerSecond;
    static const std::int64_t end = daysFromCivil(10000, 1, 1) * kSecondsPerDay * kMicrosPerSecond;
    if (micros < first || micros >= end) {
        return std::nullopt;
    }
    return Instant::fromMicroseconds(micros);
}

} // namespace

std::optional<Instant> parseIso8601(std::string_view text) {
    std::size_t pos = 0;
    const auto year = digits(text, pos, 4);
    // The length test must come before the read, which also steps past the separator; the later
    // separators follow the same pattern.
    if (!year || pos >= text.size() || text[pos++] != '-') {
        return std::nullopt;
    }
    const auto month = digits(text, pos, 2);
    if (!month || *month < 1 || *month > 12 || pos >= text.size() || text[pos++] != '-') {
        return std::nullopt;
    }
    const auto day = digits(text, pos, 2);
    if (!day || *day < 1 || *day > daysInMonth(*year, *month)) {
        return std::nullopt;
    }

    // These zeros stand when the text has a date alone, so it means midnight.
    int hour = 0;
    int minute = 0;
    int second = 0;
    std::int64_t micros = 0;
    if (pos < text.size() && (text[pos] == 'T' || text[pos] == 't' || text[pos] == ' ')) {
        ++pos;
        const auto h = digits(text, pos, 2);
        if (!h || *h > 23 || pos >= text.size() || text[pos++] != ':') {
            return std::nullopt;
        }
        const auto m = digits(text, pos, 2);
        if (!m || *m > 59) {
            return std::nullopt;
        }
        hour = *h;
        minute = *m;
        if (pos < text.size() && text[pos] == ':') {
            ++pos;
            const auto s = digits(text, pos, 2);
            if (!s || *s > 59) {
                return std::nullopt;
            }
            second = *s;
            if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
                ++pos;
                const std::size_t start = pos;
                // The first fraction digit is worth 100'000 microseconds, so ".5" adds 500'000.
                // From the seventh digit on the scale is 0, and further digits are read but add
                // nothing.
                std::int64_t scale = 100'000;
                while (pos < text.size() && isDigit(text[pos])) {
                    micros += (text[pos] - '0') * scale;
                    scale /= 10;
                    ++pos;
                }
                // A point or comma needs at least one digit after it.
                if (pos == start) {
                    return std::nullopt;
                }
            }
        }
    }

    // Empty means that no zone was given, which must stay distinct from the zero offset of "Z".
    std::optional<std::int64_t> offsetSeconds;
    if (pos < text.size()) {
        const char zone = text[pos++];
        if (zone == 'Z' || zone == 'z') {
            offsetSeconds = 0;
        } else if (zone == '+' || zone == '-') {
            const auto oh = digits(text, pos, 2);
            if (!oh || *oh > 23) {
                return std::nullopt;
            }
            int om = 0;
            // Offset minutes may be left out, but a colon commits the text to them: "+05" is
            // accepted and "+05:" is not.
            if (pos < text.size()) {
                if (text[pos] == ':') {
                    ++pos;
                }
                const auto m = digits(text, pos, 2);
                if (!m || *m > 59) {
                    return std::nullopt;
                }
                om = *m;
            }
            // The sign covers hours and minutes together: "-05:30" gives -(18000 + 1800) = -19800
            // seconds.
            offsetSeconds = (zone == '-' ? -1 : 1) * (static_cast<std::int64_t>(*oh) * 3600 + om * 60);
        } else {
            return std::nullopt;
        }
        // Trailing characters after the zone, even a blank, reject the whole text.
        if (pos != text.size()) {
            return std::nullopt;
        }
    }

    if (!offsetSeconds) {
        // No zone: the wall-clock time of the local time zone.
        const QDateTime local(QDate(*year, *month, *day), QTime(hour, minute, second), Qt::LocalTime);
        if (!local.isValid()) {
            return std::nullopt;
        }
        // QTime received whole seconds, so the fraction is added here at full microsecond
        // resolution.
        return withinWritableYears(local.toMSecsSinceEpoch() * 1000 + micros);
    }
    const std::int64_t days = daysFromCivil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
    // Local time minus its offset is UTC: 1970-01-02T01:00+02:00 gives 86400 + 3600 - 7200 =
    // 82800, which is 23:00 on 1 January.
    const std::int64_t seconds = days * kSecondsPerDay + hour * 3600 + minute * 60 + second - *offsetSeconds;
    return withinWritableYears(seconds * kMicrosPerSecond + micros);
}

std::string formatIso8601Utc(Instant instant) {
    const std::int64_t micros = instant.microseconds();
    const std::int64_t totalSeconds = floorDiv(micros, kMicrosPerSecond);
    // The remainder of a negative number is negative in C++, so it is shifted into 0 to 999'999.
    // With the rounded-down seconds, -1 microsecond becomes 23:59:59.999999 on 1969-12-31.
    const std::int64_t subMicros = (micros % kMicrosPerSecond + kMicrosPerSecond) % kMicrosPerSecond;
    const std::int64_t days = floorDiv(totalSeconds, kSecondsPerDay);
    const std::int64_t secondOfDay = totalSeconds - days * kSecondsPerDay;
    const CivilDate date = civilFromDays(days);
    // Checked before printing, since the parser reads exactly four year digits; it also keeps the
    // first print at 23 characters, well inside the buffer.
    if (date.year < 0 || date.year > 9999) {
        throw ArgumentException(QStringLiteral("instant"),
                                QStringLiteral("only the years 0000 to 9999 can be written as a date"));
    }

    std::array<char, 48> buffer{};
    int length = std::snprintf(buffer.data(), buffer.size(), "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%03lld",
                               static_cast<long long>(date.year), date.month, date.day,
                               static_cast<long long>(secondOfDay / 3600),
                               static_cast<long long>(secondOfDay / 60 % 60),
                               static_cast<long long>(secondOfDay % 60),
                               static_cast<long long>(subMicros / 1000));
    std::string result(buffer.data(), static_cast<std::size_t>(length));
    // The last three digits appear only when needed: 123'000 microseconds end in ".123Z", 123'456
    // in ".123456Z".
    if (subMicros % 1000 != 0) {
        length = std::snprintf(buffer.data(), buffer.size(), "%03lld", static_cast<long long>(subMicros % 1000));
        result.append(buffer.data(), static_cast<std::size_t>(length));
    }
    result += 'Z';
    return result;
}

} // namespace tarvo
