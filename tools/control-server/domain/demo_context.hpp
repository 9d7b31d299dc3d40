#pragma once

#include "http/api_exchange.hpp"
#include "base/errors/app_exception.hpp"
#include "base/random/secure_random.hpp"
#include "base/time/clock.hpp"
#include "base/time/iso8601.hpp"

#include <QString>

#include <chrono>
#include <optional>
#include <string>

namespace tarvo::devserver {

// What every part of the demo service shares: the clock, the token source, the URL the server
// is reached at.
struct DemoContext {
    Clock &clock;
    RandomSource &random;
    QString baseUrl; // without a trailing "/"

    [[nodiscard]] Instant now() const { return clock.now(); }
    [[nodiscard]] std::string nowText() const { return formatIso8601Utc(now()); }
    [[nodiscard]] std::string token(const std::string &prefix) const { return prefix + random.hexToken(24); }
    [[nodiscard]] std::string shortId(const std::string &prefix) const { return prefix + random.hexToken(6); }

    // An instant given in the seed as a number of minutes from now under `key` (negative: past).
    [[nodiscard]] Instant minutesFromNow(const Json &seed, const char *key, std::int64_t fallback = 0) const {
        const std::int64_t minutes = seed.value(key, fallback);
        return now() + std::chrono::minutes(minutes);
    }
};

[[nodiscard]] inline std::string isoText(Instant instant) {
    return formatIso8601Utc(instant);
}

// An instant that may be absent: its text, or null.
[[nodiscard]] inline Json isoTextOrNull(const std::optional<Instant> &instant) {
    return instant ? Json(isoText(*instant)) : Json();
}

// An instant kept in a saved state as isoText wrote it; anything else throws.
[[nodiscard]] inline Instant savedInstant(const Json &text) {
    const auto instant = parseIso8601(text.get<std::string>());
    if (!instant) {
        throw FormatException(QStringLiteral("not an instant: ") + QString::fromStdString(text.dump()));
    }
    return *instant;
}

// A saved instant that may be null.
[[nodiscard]] inline std::optional<Instant> savedInstantOrNone(const Json &text) {
    return text.is_null() ? std::nullopt : std::optional<Instant>(savedInstant(text));
}

} // namespace tarvo::devserver
