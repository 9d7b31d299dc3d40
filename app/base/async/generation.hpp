#pragma once

#include <cstdint>

namespace tarvo::async {

// A counter that orders overlapping work: a task notes the value when it starts and stops (or drops
// its result) once the value has moved on.
class Generation {
public:
    // Moves to a new generation and returns it.
    std::uint64_t advance() noexcept { return ++_value; }
    [[nodiscard]] std::uint64_t current() const noexcept { return _value; }
    [[nodiscard]] bool isCurrent(std::uint64_t noted) const noexcept { return noted == _value; }

private:
    std::uint64_t _value = 0;
};

} // namespace tarvo::async
