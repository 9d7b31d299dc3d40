#pragma once

#include "base/random/secure_random.hpp"

#include <deque>

namespace tarvo::testing {

// Random values scripted by a test: below() returns the queued values in order (each reduced
// modulo the bound), then 0; hexToken() gives a run of "ab".
class FixedRandom final : public RandomSource {
public:
    explicit FixedRandom(std::deque<std::uint64_t> values = {}) : _values(std::move(values)) {}
    void push(std::uint64_t value) { _values.push_back(value); }

    [[nodiscard]] std::uint64_t below(std::uint64_t bound) override;
    [[nodiscard]] std::string hexToken(std::size_t byteCount) override;

private:
    std::deque<std::uint64_t> _values;
};

} // namespace tarvo::testing
