/*
 * Checks how node lists and leases are read from JSON replies and how a lease becomes a
 * NativeLeaseGuard. Reading and using are separate steps with different strictness:
 * ControlLease::fromJson accepts a lease that lacks its id or dates, and
 * NativeLeaseGuard::fromLease then refuses it with a ControlApiException. Malformed replies fail
 * earlier, in the readers, with a FormatException. Node summaries are also written and read back.
 */
#include "domain/control/lease_models.hpp"
#include "base/errors/control_api_exception.hpp"
#include "model_test_support.hpp"

namespace tarvo::control {
namespace {

using testing::at;
using testing::parsed;
using testing::written;

TEST(ControlNodeSummaryReader, KeepsOnlyTwoLetterCountryCodesInUpperCase) {
    struct Case {
        const char *value;
        std::optional<QString> countryCode;
    };
    // Two ASCII letters are needed: "D1" and "ÄB" are both two characters long and still give no
    // code. A bad code costs the node just its code, even when it is a number, and the rest stays
    // readable.
    const std::vector<Case> cases{
        {R"("de")", QStringLiteral("DE")}, {R"("Jp")", QStringLiteral("JP")}, {R"("DEU")", std::nullopt},
        {R"("D1")", std::nullopt},         {R"(49)", std::nullopt},           {R"("ÄB")", std::nullopt},
        {R"(null)", std::nullopt},
    };
    for (const auto &c : cases) {
        const auto node = ControlNodeSummary::fromJson(
            parsed(std::string(R"({"id":"n1","name":"Tokyo","protocol":"vless","countryCode":)") + c.value + "}"));
        EXPECT_EQ(node.countryCode, c.countryCode) << c.value;
    }
}

TEST(ControlNodeSummaryWriter, WritesTheCountryCodeOnlyWhenKnown) {
    const ControlNodeSummary withCode{QStringLiteral("n1"), QStringLiteral("Tokyo"), QStringLiteral("vless"),
                                      QStringLiteral("JP")};
    EXPECT_EQ(written(withCode.toJson()), R"({"id":"n1","name":"Tokyo","protocol":"vless","countryCode":"JP"})");
    const ControlNodeSummary withoutCode{QStringLiteral("n2"), QStringLiteral("Far"), QStringLiteral("tuic"),
                                         std::nullopt};
    // No null is written for an unknown code; the key is left out.
    EXPECT_EQ(written(withoutCode.toJson()), R"({"id":"n2","name":"Far","protocol":"tuic"})");
    EXPECT_EQ(ControlNodeSummary::listFromJson(parsed(R"({"nodes":[)" + written(withCode.toJson()) + "]}")),
              std::vector{withCode});
}

TEST(NodeListReaders, SkipNonObjectEntriesAndFailOnOneBadEntry) {
    // Without config this is a complete entry for ControlNodeList but a refused one for
    // ControlLease, as the two tables below show.
    const std::string node = R"({"id":"n1","name":"A","protocol":"vless"})";
    const std::string leaseNode = R"({"id":"n1","name":"A","protocol":"vless","config":"vless://x@127.0.0.1:1"})";
    // Entries that are not objects are skipped, yet one object without its name fails the whole
    // list instead of being dropped from it.
    testing::expectReaderVerdicts(
        {
            {"nodes as object", R"({"allowed":true,"nodes":{"n1":{}}})", true},
            {"entry without name", R"({"allowed":true,"nodes":[{"id":"n1","protocol":"vless"}]})", true},
            {"numeric reason", R"({"allowed":false,"reason":3})", true},
            {"allowed as text", R"({"allowed":"yes"})", true},
            {"text and null entries", R"({"allowed":true,"nodes":["n1",null,)" + node + "]}", false},
        },
        ControlNodeList::fromJson);
    const auto list = ControlNodeList::fromJson(parsed(R"({"allowed":true,"nodes":["n1",)" + node + "]}"));
    EXPECT_TRUE(list.allowed);
    // Stops the test here on a wrong size, before nodes[0] is read from a list that may be empty.
    ASSERT_EQ(list.nodes.size(), 1U);
    EXPECT_EQ(list.nodes[0].id, QStringLiteral("n1"));

    testing::expectReaderVerdicts(
        {
            {"lease node without config", R"({"allowed":true,"nodes":[)" + node + "]}", true},
            {"lease node with numeric config", R"({"nodes":[{"id":"n","name":"A","protocol":"v","config":1}]})", true},
            {"complete lease node", R"({"allowed":true,"nodes":[7,)" + leaseNode + "]}", false},
        },
        ControlLease::fromJson);
    EXPECT_THROW((void)ControlNodeSummary::listFromJson(parsed(R"({"nodes":"none"})")), FormatException);
}

TEST(ControlLeaseReader, LeavesCompletenessToItsUserAndReadsDatesLeniently) {
    // allowed alone is enough to read a lease; the missing parts stay empty, and it is up to
    // whoever uses the lease to insist on them.
    const auto bare = ControlLease::fromJson(parsed(R"({"allowed":true})"));
    EXPECT_EQ(bare, (ControlLease{true, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}}));

    // graceEndsAt is the number 12: a date of the wrong type reads as none here, and expiresAt
    // next to it is still kept.
    const auto lease = ControlLease::fromJson(parsed(
        R"({"allowed":true,"leaseId":"L1","expiresAt":"2026-01-01T00:10:00Z","graceEndsAt":12,)"
        R"("nodes":[{"id":"n1","name":"A","protocol":"hysteria2","countryCode":"nl","config":"hysteria2://p@127.0.0.1:2"}]})"));
    EXPECT_EQ(lease.leaseId, QStringLiteral("L1"));
    EXPECT_EQ(lease.expiresAt, at("2026-01-01T00:10:00Z"));
    EXPECT_FALSE(lease.graceEndsAt);
    ASSERT_EQ(lease.nodes.size(), 1U);
    EXPECT_EQ(lease.nodes[0].countryCode, QStringLiteral("NL"));
    EXPECT_EQ(lease.nodes[0].config, QStringLiteral("hysteria2://p@127.0.0.1:2"));

    const auto denied = ControlLease::fromJson(parsed(R"({"allowed":false,"reason":"account_unpaid"})"));
    EXPECT_FALSE(denied.allowed);
    EXPECT_EQ(denied.reason, QStringLiteral("account_unpaid"));
}

TEST(NativeLeaseGuardBuilder, RefusesALeaseWithoutIdOrDates) {
    const auto complete = ControlLease::fromJson(parsed(
        R"({"allowed":true,"leaseId":"L1","expiresAt":"2026-01-01T00:10:00Z","graceEndsAt":"2026-01-01T00:15:00Z"})"));
    // The first two values and the node id come from the caller; the lease supplies its own id and
    // both dates.
    const auto guard = NativeLeaseGuard::fromLease(QStringLiteral("https://control.test/"), QStringLiteral("D"),
                                                   complete, QStringLiteral("n1"));
    EXPECT_EQ(guard,
              (NativeLeaseGuard{QStringLiteral("https://control.test/"), QStringLiteral("D"), QStringLiteral("L1"),
                                QStringLiteral("n1"), at("2026-01-01T00:10:00Z"), at("2026-01-01T00:15:00Z")}));
    for (const char *missing : {"leaseId", "expiresAt", "graceEndsAt"}) {
        SCOPED_TRACE(missing);
        auto object = parsed(
            R"({"allowed":true,"leaseId":"L1","expiresAt":"2026-01-01T00:10:00Z","graceEndsAt":"2026-01-01T00:15:00Z"})");
        // One key is removed at a time, so each is shown to be needed by itself. The shortened
        // lease still reads, which puts the refusal in fromLease and not in the reader.
        object.erase(missing);
        try {
            (void)NativeLeaseGuard::fromLease({}, {}, ControlLease::fromJson(object), {});
            ADD_FAILURE() << "accepted";
        } catch (const ControlApiException &e) {
            // The code is checked as well as the type, which is why a try block stands here and
            // not EXPECT_THROW.
            EXPECT_EQ(e.code(), QStringLiteral("invalid_lease"));
        }
    }
}

} // namespace
} // namespace tarvo::control
