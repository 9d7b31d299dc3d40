#pragma once

#include <chrono>
#include <compare>
#include <cstdint>

namespace tarvo {

using Duration = std::chrono::microseconds;

// A point in time: microseconds since the Unix epoch, UTC. The one representation of wall-clock
// instants in the application logic (dates from servers, stored records, log stamps).
class Instant {
public:
    constexpr Instant() = default;

    [[nodiscard]] static constexpr Instant fromMicroseconds(std::int64_t micros) {
        return Instant(micros);
    }
    [[nodiscard]] static constexpr Instant fromMilliseconds(std::int64_t millis) {
        return Instant(millis * 1000);
    }

    [[nodiscard]] constexpr std::int64_t microseconds() const { return _micros; }

    constexpr auto operator<=>(const Instant &) const = default;

    constexpr Instant operator+(Duration d) const { return Instant(_micros + d.count()); }
    constexpr Instant operator-(Duration d) const { return Instant(_micros - d.count()); }
    constexpr Duration operator-(Instant other) const { return Duration(_micros - other._micros); }

private:
    constexpr explicit Instant(std::int64_t micros) : _micros(micros) {}
    std::int64_t _micros = 0;
};

} // namespace tarvo
