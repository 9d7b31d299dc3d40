/*
 * Checks how one reading of the interface and route tables becomes a readiness word. The interface
 * table is judged first, by alias and state; the route table matters once an adapter is up, and
 * must then show both halves of the IPv4 space on that adapter. The parameterised test walks the
 * combinations, and the two tests after it cover the order of the reads and the spelling of the
 * words.
 */
#include "fake_readiness_tables.hpp"

#include <gtest/gtest.h>

namespace tarvo::host {
namespace {

using testing::FakeReadinessTables;

constexpr std::uint32_t kLower = 0x00000000;
constexpr std::uint32_t kUpper = 0x80000000;

// An empty optional means the table could not be read, which differs from a table that was read
// and has no rows.
struct ReadinessCase {
    const char* name;
    std::optional<std::vector<InterfaceEntry>> interfaces;
    std::optional<std::vector<Ipv4RouteEntry>> routes;
    TunReadiness expected;
};

class TunReadinessTable : public ::testing::TestWithParam<ReadinessCase> {};

TEST_P(TunReadinessTable, DecidesFromTheInterfaceAndRouteTables) {
    FakeReadinessTables tables;
    tables.interfaces = GetParam().interfaces;
    tables.routes = GetParam().routes;
    // Comparing the words makes a failure print names instead of enum numbers; std::string makes
    // it compare the text and not two pointers.
    EXPECT_EQ(ReadinessWord(QueryTunReadiness(tables)), std::string(ReadinessWord(GetParam().expected)));
}

// Route rows are interface id, destination and prefix length. "defaultRouteIsNoHalf" has the right
// destinations but lengths 0 and 2, so neither counts. When several adapters share the alias, up
// outranks other and other outranks down: in "upWithoutRoutesAndDown" the halves belong to the
// down adapter 2, so the up adapter 1 still waits for its routes. "tarvo0" shows that the alias
// must match whole, though not in case.
INSTANTIATE_TEST_SUITE_P(
    Cases, TunReadinessTable,
    ::testing::Values(
        ReadinessCase{"ready", {{{"tarvo", OperState::up, 1}}}, {{{1, kLower, 1}, {1, kUpper, 1}}}, TunReadiness::ready},
        ReadinessCase{"aliasInCapitals", {{{"TARVO", OperState::up, 1}}}, {{{1, kLower, 1}, {1, kUpper, 1}}},
                      TunReadiness::ready},
        ReadinessCase{"oneHalfMissing", {{{"tarvo", OperState::up, 1}}}, {{{1, kLower, 1}}}, TunReadiness::routesPending},
        ReadinessCase{"halvesOnAnotherInterface", {{{"tarvo", OperState::up, 1}, {"eth", OperState::up, 2}}},
                      {{{2, kLower, 1}, {2, kUpper, 1}}}, TunReadiness::routesPending},
        ReadinessCase{"defaultRouteIsNoHalf", {{{"tarvo", OperState::up, 1}}}, {{{1, kLower, 0}, {1, kUpper, 2}}},
                      TunReadiness::routesPending},
        ReadinessCase{"upWithoutRoutesAndDown", {{{"tarvo", OperState::up, 1}, {"tarvo", OperState::down, 2}}},
                      {{{2, kLower, 1}, {2, kUpper, 1}}}, TunReadiness::routesPending},
        ReadinessCase{"starting", {{{"tarvo", OperState::down, 1}, {"tarvo", OperState::other, 2}}}, std::nullopt,
                      TunReadiness::adapterStarting},
        ReadinessCase{"down", {{{"tarvo", OperState::down, 1}}}, std::nullopt, TunReadiness::adapterDown},
        ReadinessCase{"missing", {{{"tarvo0", OperState::up, 1}, {"eth0", OperState::up, 2}}}, std::nullopt,
                      TunReadiness::adapterMissing},
        ReadinessCase{"interfacesUnreadable", std::nullopt, std::nullopt, TunReadiness::checkFailed},
        ReadinessCase{"routesUnreadable", {{{"tarvo", OperState::up, 1}}}, std::nullopt, TunReadiness::checkFailed}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(TunReadiness, RoutesAreReadOnlyWhenTheAdapterIsUp) {
    FakeReadinessTables tables;
    // A down adapter settles the answer alone, so the route table must stay unread.
    tables.interfaces = {{{"tarvo", OperState::down, 1}}};
    EXPECT_EQ(QueryTunReadiness(tables), TunReadiness::adapterDown);
    EXPECT_EQ(tables.routeReads, 0);
}

TEST(TunReadiness, WordsAreTheApplicationsMemberNames) {
    const std::pair<TunReadiness, const char*> words[] = {
        {TunReadiness::ready, "ready"},
        {TunReadiness::routesPending, "routesPending"},
        {TunReadiness::adapterStarting, "adapterStarting"},
        {TunReadiness::adapterDown, "adapterDown"},
        {TunReadiness::adapterMissing, "adapterMissing"},
        {TunReadiness::checkFailed, "checkFailed"},
        {TunReadiness::cancelled, "cancelled"},
    };
    for (const auto& [readiness, word] : words) {
        EXPECT_STREQ(ReadinessWord(readiness), word);
    }
}

}  // namespace
}  // namespace tarvo::host
