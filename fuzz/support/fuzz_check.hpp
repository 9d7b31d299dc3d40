#pragma once
// What every fuzz target shares: the input as text and checks that end the run. A failed check
// aborts, so libFuzzer keeps the input as a crash and the replay test fails on it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tarvo::fuzz {

[[nodiscard]] inline std::string_view textOf(const std::uint8_t *data, std::size_t size) {
    return {reinterpret_cast<const char *>(data), size};
}

inline void check(bool holds, const char *what) {
    if (!holds) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

} // namespace tarvo::fuzz
