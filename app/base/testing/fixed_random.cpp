/*
 * Hands out queued numbers front first and builds a constant token.
 */
#include "base/testing/fixed_random.hpp"

namespace tarvo::testing {

std::uint64_t FixedRandom::below(std::uint64_t bound) {
    // A zero bound returns before the pop, so it uses up no queued value and avoids a modulo by
    // zero.
    if (bound == 0 || _values.empty()) {
        return 0;
    }
    const auto value = _values.front();
    _values.pop_front();
    return value % bound;
}

std::string FixedRandom::hexToken(std::size_t byteCount) {
    std::string text;
    for (std::size_t i = 0; i < byteCount; ++i) {
        text += "ab";
    }
    return text;
}

} // namespace tarvo::testing
