#include "domain/control/trial_amount.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace tarvo::control {
namespace {

TEST(TrialGigabytes, WritesAtMostThreeRoundedDecimalsWithoutTrailingZeros) {
    struct Case {
        std::int64_t bytes;
        const char *text;
    };
    const std::vector<Case> cases{
        {0, "0"},
        {1, "<0.001"},
        {999'999, "<0.001"},
        {1'000'000, "0.001"},
        {1'234'567, "0.001"},
        {1'499'999, "0.001"},
        {1'500'000, "0.002"},
        {10'000'000, "0.01"},
        {120'000'000, "0.12"},
        {999'499'999, "0.999"},
        {999'500'000, "1"},
        {1'500'000'000, "1.5"},
        {2'000'000'000, "2"},
        {5'000'000'000, "5"},
        {10'250'000'000, "10.25"},
        {100'000'000'000, "100"},
        {1'000'001'000'000, "1000.001"},
        {std::numeric_limits<std::int64_t>::max(), "9223372036.855"},
        {-1'500'000'000, "-1.5"},
        {-400'000, "0"},
    };
    for (const auto &row : cases) {
        EXPECT_EQ(trialGigabytes(row.bytes), QString::fromLatin1(row.text)) << row.bytes;
    }
}

} // namespace
} // namespace tarvo::control
