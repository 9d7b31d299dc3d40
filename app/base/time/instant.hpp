#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <limits>

namespace tarvo {

using Duration = std::chrono::microseconds;

// A point in time: microseconds since the Unix epoch, UTC. The one representation of wall-clock
// instants in the application logic (dates from servers, stored records, log stamps).
// Arithmetic saturates at the representable range instead of overflowing: "now plus the longest
// duration" is the latest instant, not a date before the epoch.
class Instant {
public:
    constexpr Instant() = default;

    [[nodiscard]] static constexpr Instant fromMicroseconds(std::int64_t micros) {
        return Instant(micros);
    }
    [[nodiscard]] static constexpr Instant fromMilliseconds(std::int64_t millis) {
        if (millis > kMax / 1000) {
            return Instant(kMax);
        }
        if (millis < kMin / 1000) {
            return Instant(kMin);
        }
        return Instant(millis * 1000);
    }

    [[nodiscard]] constexpr std::int64_t microseconds() const { return _micros; }

    constexpr auto operator<=>(const Instant &) const = default;

    constexpr Instant operator+(Duration d) const { return Instant(add(_micros, d.count())); }
    constexpr Instant operator-(Duration d) const { return Instant(subtract(_micros, d.count())); }
    constexpr Duration operator-(Instant other) const { return Duration(subtract(_micros, other._micros)); }

private:
    static constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    static constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

    static constexpr std::int64_t add(std::int64_t a, std::int64_t b) {
        if (b > 0 && a > kMax - b) {
            return kMax;
        }
        if (b < 0 && a < kMin - b) {
            return kMin;
        }
        return a + b;
    }
    static constexpr std::int64_t subtract(std::int64_t a, std::int64_t b) {
        if (b < 0 && a > kMax + b) {
            return kMax;
        }
        if (b > 0 && a < kMin + b) {
            return kMin;
        }
        return a - b;
    }

    constexpr explicit Instant(std::int64_t micros) : _micros(micros) {}
    std::int64_t _micros = 0;
};

// Whether `stamp` lies less than `window` before `now`. A stamp after `now` is not recent: the wall
// clock was set back since, so its age is unknown.
[[nodiscard]] constexpr bool isRecent(Instant stamp, Duration window, Instant now) {
    const Duration age = now - stamp;
    return age >= Duration::zero() && age < window;
}

} // namespace tarvo
