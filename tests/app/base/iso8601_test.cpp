/*
 * Checks the conversion between ISO 8601 text and microseconds since 1970 UTC in both directions,
 * and the saturating arithmetic of Instant. The parser tests use a fixture that pins the process
 * time zone, because a text without a zone is read as local time; the writer tests go without it,
 * since their texts carry Z or an offset. The parser answers a bad text with an empty optional,
 * while the writer throws for an instant outside the years 0000 to 9999. The round trips tie the
 * two functions together.
 */
#include "base/errors/app_exception.hpp"
#include "base/time/iso8601.hpp"

#include <QByteArray>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <ctime>
#include <limits>

namespace tarvo {
namespace {

// value() throws on an empty optional, so a text that does not parse ends the test instead of
// yielding a number.
std::int64_t micros(const char *utc) { return parseIso8601(utc).value().microseconds(); }

// Runs the tests of local time in a fixed zone, UTC+3 without daylight saving.
class Iso8601Test : public ::testing::Test {
protected:
    void SetUp() override {
        _saved = qgetenv("TZ");
        // An unset TZ and an empty one both read as an empty array, so the difference is kept
        // apart for TearDown.
        _hadTz = qEnvironmentVariableIsSet("TZ");
        // POSIX counts the offset westwards, so "MSK-3" lies three hours ahead of UTC.
        qputenv("TZ", "MSK-3");
        // The C library need not notice a changed TZ by itself, so tzset follows each change of
        // the variable.
        tzset();
    }
    // Runs even after a failed ASSERT in the test body, so later tests in the process get the
    // former zone back.
    void TearDown() override {
        if (_hadTz) {
            qputenv("TZ", _saved);
        } else {
            qunsetenv("TZ");
        }
        tzset();
    }

private:
    QByteArray _saved;
    bool _hadTz = false;
};

TEST_F(Iso8601Test, ParsesZonesOffsetsAndFractions) {
    const std::int64_t base = 1714564800LL * 1'000'000; // 2024-05-01T12:00:00Z
    struct Case {
        const char *text;
        std::int64_t expected;
    };
    // A local time or an offset is taken off to reach UTC: 14:30 at +02:30 is 12:00Z. A bare date
    // means local midnight, here 21:00Z of the day before, which is 15 hours before the base.
    const Case cases[] = {
        {"2024-05-01T12:00:00Z", base},
        {"2024-05-01t12:00:00z", base},
        {"2024-05-01T12:00:00.5Z", base + 500'000},
        {"2024-05-01T12:00:00.123456Z", base + 123'456},
        {"2024-05-01T12:00:00.1234567Z", base + 123'456}, // digits past microseconds dropped
        {"2024-05-01T14:30:00+02:30", base},
        {"2024-05-01T07:00:00-0500", base},
        {"2024-05-01T15:00:00+03", base},
        {"2024-05-01 12:00:00Z", base},
        {"2024-05-01T12:00Z", base},
        // Without a zone: local time (UTC+3 here).
        {"2024-05-01T15:00:00", base},
        {"2024-05-01T15:00:00.250", base + 250'000},
        {"2024-05-01", base - 15LL * 3600 * 1'000'000},
        {"1969-12-31T23:59:59.999999Z", -1},
        {"2000-02-29T00:00:00Z", 951782400LL * 1'000'000},
    };
    for (const auto &c : cases) {
        const auto parsed = parseIso8601(c.text);
        // Fatal on purpose: the next line dereferences the optional.
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(parsed->microseconds(), c.expected) << c.text;
    }
}

TEST_F(Iso8601Test, RefusesGarbageAndOutOfRangeFields) {
    // Fields are checked against the calendar (2023 has no 29 February, April no day 31), second
    // 60 is refused, and nothing may surround the date, not even one space.
    const char *bad[] = {
        "", "garbage", "2024", "2024-05", "2024-5-01", "24-05-01T12:00:00Z", "2024-13-01T00:00:00Z",
        "2024-00-10", "2023-02-29", "2024-04-31", "2024-05-01T24:00:00Z", "2024-05-01T12:60:00Z",
        "2024-05-01T12:00:60Z", "2024-05-01T12", "2024-05-01T12:00:00.Z", "2024-05-01T12:00:00+25:00",
        "2024-05-01T12:00:00+02:", "2024-05-01T12:00:00Z ", " 2024-05-01", "2024-05-01T12:00:00GMT",
        "2024-05-01T12:00:00Zjunk", "1714564800",
    };
    for (const char *text : bad) {
        EXPECT_FALSE(parseIso8601(text).has_value()) << text;
    }
}

TEST(Iso8601Writer, WritesMillisecondsAndMicrosecondsOnlyWhenPresent) {
    struct Case {
        std::int64_t micros;
        const char *expected;
    };
    // Three fraction digits are written when the microseconds divide by 1000, otherwise six:
    // 123'000 gives .123, but 7 gives .000007. Before 1970 the seconds must round down: -1 is
    // second -1 plus 999'999 microseconds, not a time in 1970.
    const Case cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {1714564800LL * 1'000'000 + 123'000, "2024-05-01T12:00:00.123Z"},
        {1714564800LL * 1'000'000 + 123'456, "2024-05-01T12:00:00.123456Z"},
        {1714564800LL * 1'000'000 + 7, "2024-05-01T12:00:00.000007Z"},
        {-1, "1969-12-31T23:59:59.999999Z"},
        {951782400LL * 1'000'000, "2000-02-29T00:00:00.000Z"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(formatIso8601Utc(Instant::fromMicroseconds(c.micros)), c.expected);
    }
}

TEST(Iso8601Writer, RoundTripsThroughTheParser) {
    // 999 needs six digits and 1'000 only three, so both lengths are read back. The negative value
    // is one day and one microsecond before 1970.
    for (const std::int64_t value : {0LL, 1LL, 999LL, 1'000LL, 1714564800123456LL, -86'400'000'001LL}) {
        const auto text = formatIso8601Utc(Instant::fromMicroseconds(value));
        EXPECT_EQ(micros(text.c_str()), value) << text;
    }
}

TEST(Iso8601Writer, WritesExactlyTheYearsTheParserReads) {
    const Instant first = *parseIso8601("0000-01-01T00:00:00Z");
    const Instant last = *parseIso8601("9999-12-31T23:59:59.999999Z");
    for (const Instant edge : {first, last}) {
        EXPECT_EQ(parseIso8601(formatIso8601Utc(edge)), edge) << formatIso8601Utc(edge);
    }
    EXPECT_EQ(formatIso8601Utc(last), "9999-12-31T23:59:59.999999Z");
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    // One microsecond past either edge already needs a year that four digits cannot hold. The
    // 64-bit extremes check that the writer still throws there rather than computing a wrong date.
    for (const Instant outside : {last + Duration(1), first - Duration(1), Instant::fromMicroseconds(kMax),
                                  Instant::fromMicroseconds(kMin)}) {
        EXPECT_THROW((void)formatIso8601Utc(outside), ArgumentException) << outside.microseconds();
    }
    EXPECT_FALSE(parseIso8601("10000-01-01T00:00:00Z").has_value());
    // An offset moves a date at the edge of the range across it: what parses can be written.
    for (const char *across : {"9999-12-31T23:59:59-01:00", "0000-01-01T00:30:00+01:00"}) {
        // 23:59:59 at -01:00 is 00:59:59Z in the year 10000, and 00:30 at +01:00 is 23:30Z on the
        // day before year 0000 begins. The range therefore applies after the offset, not to the
        // written year.
        EXPECT_FALSE(parseIso8601(across).has_value()) << across;
    }
    // The opposite offsets move both times inwards, to 22:59:59Z and 01:30Z, so they stay in
    // range.
    for (const char *inside : {"9999-12-31T23:59:59+01:00", "0000-01-01T00:30:00-01:00"}) {
        const auto parsed = parseIso8601(inside);
        ASSERT_TRUE(parsed.has_value()) << inside;
        EXPECT_EQ(parseIso8601(formatIso8601Utc(*parsed)), parsed) << inside;
    }
}

TEST(Instant, ArithmeticSaturatesInsteadOfOverflowing) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    const Instant latest = Instant::fromMicroseconds(kMax);
    const Instant earliest = Instant::fromMicroseconds(kMin);
    const Instant now = Instant::fromMilliseconds(1'767'225'600'000);
    struct Case {
        const char *name;
        Instant actual;
        Instant expected;
    };
    // Results beyond 64 bits stick to the nearest end. Taking off the longest duration still fits,
    // and its expected value starts from kMin + 1 so that the sum itself cannot overflow.
    // Subtracting the shortest duration cannot be done by negating it first, as the lowest 64-bit
    // value has no positive counterpart.
    const Case cases[] = {
        {"milliseconds past the range", Instant::fromMilliseconds(kMax), latest},
        {"milliseconds before the range", Instant::fromMilliseconds(kMin), earliest},
        {"milliseconds within the range", Instant::fromMilliseconds(-1'500), Instant::fromMicroseconds(-1'500'000)},
        {"now plus the longest duration", now + Duration::max(), latest},
        {"now minus the longest duration", now - Duration::max(), Instant::fromMicroseconds(kMin + 1 + now.microseconds())},
        {"earliest minus the longest duration", earliest - Duration::max(), earliest},
        {"earliest plus the shortest duration", earliest + Duration::min(), earliest},
        {"latest minus the shortest duration", latest - Duration::min(), latest},
        {"ordinary sum", now + Duration(5), Instant::fromMicroseconds(now.microseconds() + 5)},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.actual.microseconds(), c.expected.microseconds()) << c.name;
    }
    // The true distance is 2^64 - 1 microseconds, about twice what a signed 64-bit count holds, so
    // differences saturate as well.
    EXPECT_EQ(latest - earliest, Duration::max());
    EXPECT_EQ(earliest - latest, Duration::min());
    EXPECT_EQ(now - (now - Duration(7)), Duration(7));
}

} // namespace
} // namespace tarvo
