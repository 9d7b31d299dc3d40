/*
 * Draws from SecureRandom and checks that bounded integers stay in range and spread over it, and
 * that hex tokens are well formed and distinct.
 */
#include "base/random/secure_random.hpp"

#include <gtest/gtest.h>

#include <array>
#include <set>

namespace tarvo {
namespace {

TEST(SecureRandom, BelowStaysInRangeAndReachesEveryValue) {
    SecureRandom random;
    std::array<int, 6> seen{};
    for (int i = 0; i < 2000; ++i) {
        const auto value = random.below(6);
        // Must stop the test on failure, since value indexes the six counters on the next line.
        ASSERT_LT(value, 6U);
        ++seen[value];
    }
    for (const int count : seen) {
        EXPECT_GT(count, 200); // about 333 each; a stuck or biased source fails here
    }
    EXPECT_EQ(random.below(1), 0U);
    EXPECT_EQ(random.below(0), 0U);
}

TEST(SecureRandom, HexTokensAreLowerCaseAndDistinct) {
    SecureRandom random;
    std::set<std::string> tokens;
    for (int i = 0; i < 50; ++i) {
        const std::string token = random.hexToken(16);
        // Two digits come back for each unit asked for, so 16 gives 32.
        ASSERT_EQ(token.size(), 32U);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
        tokens.insert(token);
    }
    EXPECT_EQ(tokens.size(), 50U);
}

} // namespace
} // namespace tarvo
