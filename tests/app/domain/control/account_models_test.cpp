/*
 * Feeds JSON replies to the account and device models and checks what they accept, which defaults
 * they fill in and what they write back. Tables passed to expectReaderVerdicts settle just whether
 * a reader throws a FormatException; the values read are compared separately after them.
 * ControlUser goes furthest: it is read, asked whether it may connect at a given time, written,
 * and read again to compare equal.
 */
#include "domain/control/account_models.hpp"
#include "domain/control/device_models.hpp"
#include "model_test_support.hpp"

namespace tarvo::control {
namespace {

using testing::at;
using testing::parsed;
using testing::written;

// The inside of an object without its braces, so that a test can append further keys before user()
// closes it.
constexpr char kUser[] = R"("id":"u1","username":"alice","status":"active")";

// extra must be empty or begin with a comma, since it directly follows the last pair of kUser.
std::string user(const std::string &extra = {}) { return "{" + std::string(kUser) + extra + "}"; }

TEST(ControlUserReader, RefusesMissingOrMistypedValuesAndTakesDefaults) {
    // Required texts and the type of deviceLimit are strict, so even 4.0 is refused. For
    // allowedUntil the type counts but not the content: a number is refused, the text "soon" is
    // not.
    testing::expectReaderVerdicts(
        {
            {"complete", user(), false},
            {"no id", R"({"username":"a","status":"active"})", true},
            {"numeric id", R"({"id":1,"username":"a","status":"active"})", true},
            {"null status", R"({"id":"u","username":"a","status":null})", true},
            {"device limit as text", user(R"(,"deviceLimit":"4")"), true},
            {"device limit with fraction", user(R"(,"deviceLimit":4.0)"), true},
            {"device limit beyond 64 bits", user(R"(,"deviceLimit":99999999999999999999)"), true},
            {"membership end as number", user(R"(,"allowedUntil":1767225600)"), true},
            {"membership end not a date", user(R"(,"allowedUntil":"soon")"), false},
            {"trial of another shape", user(R"(,"trial":"big")"), false},
        },
        ControlUser::fromJson);

    // These are the values behind the lenient cases. A null deviceLimit becomes 4, and isSpecial
    // sent as the text "true" is not the boolean, so it reads as false.
    const auto plain =
        ControlUser::fromJson(parsed(user(R"(,"deviceLimit":null,"isSpecial":"true","allowedUntil":"soon")")));
    EXPECT_EQ(plain.deviceLimit, 4);
    EXPECT_FALSE(plain.isSpecial);
    EXPECT_FALSE(plain.allowedUntil);
    EXPECT_FALSE(plain.trial);
    const auto special = ControlUser::fromJson(
        parsed(user(R"(,"deviceLimit":2,"isSpecial":true,"allowedUntil":"2026-03-01T08:00:00+08:00")")));
    EXPECT_EQ(special.deviceLimit, 2);
    EXPECT_TRUE(special.isSpecial);
    // 08:00 at offset +08:00 is midnight UTC, so the offset must be applied and not dropped.
    EXPECT_EQ(special.allowedUntil, at("2026-03-01T00:00:00Z"));
}

TEST(RegistrationTrialReader, GivesATrialOnlyForAPositiveLimitAndClampsUsedBytes) {
    struct Case {
        const char *value;
        std::optional<RegistrationTrial> trial;
    };
    // Used bytes above the limit are cut to it: 300 of 100 is kept as 100 of 100. A negative count
    // is not raised to 0 but voids the trial, as do a zero limit, a missing key and a number sent
    // as text.
    const std::vector<Case> cases{
        {R"({"limitBytes":100,"usedBytes":30})", RegistrationTrial{100, 30}},
        {R"({"limitBytes":100,"usedBytes":300})", RegistrationTrial{100, 100}},
        {R"({"limitBytes":0,"usedBytes":0})", std::nullopt},
        {R"({"limitBytes":100,"usedBytes":-1})", std::nullopt},
        {R"({"limitBytes":"100","usedBytes":0})", std::nullopt},
        {R"({"limitBytes":100})", std::nullopt},
        {R"([100,0])", std::nullopt},
        {R"(null)", std::nullopt},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(RegistrationTrial::fromJson(parsed(c.value)), c.trial) << c.value;
    }
}

TEST(ControlUserRules, CanConnectOnlyWhenActiveWithinMembershipAndWithTrialBytesLeft) {
    // A fixed time, passed to canConnect, keeps the date cases independent of the day the test
    // runs.
    const Instant now = at("2026-01-10T00:00:00Z");
    struct Case {
        const char *name;
        std::string reply;
        bool canConnect;
    };
    // The conditions must all hold at once. A membership that ended on 1 January refuses although
    // 9 trial bytes are left, and 99 used bytes of 10 are clamped to 10, which leaves none.
    // Without an end date or a trial that condition does not apply, as the first row shows.
    const std::vector<Case> cases{
        {"active", user(), true},
        {"status in other letter case", R"({"id":"u","username":"a","status":"Active"})", false},
        {"membership ahead", user(R"(,"allowedUntil":"2026-02-01T00:00:00Z")"), true},
        {"membership ended, trial bytes left",
         user(R"(,"allowedUntil":"2026-01-01T00:00:00Z","trial":{"limitBytes":10,"usedBytes":1})"), false},
        {"trial used up", user(R"(,"trial":{"limitBytes":10,"usedBytes":99})"), false},
        {"trial bytes left", user(R"(,"trial":{"limitBytes":10,"usedBytes":9})"), true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ControlUser::fromJson(parsed(c.reply)).canConnect(now), c.canConnect) << c.name;
    }
}

TEST(ControlUserWriter, WritesTheStoredFormThatReadsBackEqual) {
    // The fraction .123456 is there to show that the stored date keeps its microseconds.
    const auto withTrial = ControlUser::fromJson(parsed(user(
        R"(,"deviceLimit":3,"allowedUntil":"2026-02-01T00:00:00.123456Z","trial":{"limitBytes":10,"usedBytes":2})")));
    EXPECT_EQ(written(withTrial.toJson()),
              R"({"id":"u1","username":"alice","status":"active","deviceLimit":3,"isSpecial":false,)"
              R"("allowedUntil":"2026-02-01T00:00:00.123456Z","trial":{"limitBytes":10,"usedBytes":2}})");
    EXPECT_EQ(ControlUser::fromJson(withTrial.toJson()), withTrial);

    // Defaults are written out, deviceLimit as 4 and a missing date as null, but an absent trial
    // gets no key.
    const auto plain = ControlUser::fromJson(parsed(user()));
    EXPECT_EQ(
        written(plain.toJson()),
        R"({"id":"u1","username":"alice","status":"active","deviceLimit":4,"isSpecial":false,"allowedUntil":null})");
    EXPECT_EQ(ControlUser::fromJson(plain.toJson()), plain);
}

TEST(RegistrationTrialOfferReader, OffersOnlyWhenAvailableOrElseEnabled) {
    struct Case {
        const char *reply;
        std::optional<RegistrationTrialOffer> offer;
    };
    // An available of false wins over enabled being true; a null or missing one leaves the
    // decision to enabled. Hours must be a positive whole number, so 0 and 1.5 give no offer.
    const std::vector<Case> cases{
        {R"({"available":true,"hours":24,"limitBytes":1000})", RegistrationTrialOffer{24, 1000}},
        {R"({"enabled":true,"hours":24,"limitBytes":1000})", RegistrationTrialOffer{24, 1000}},
        {R"({"available":null,"enabled":true,"hours":24,"limitBytes":1000})", RegistrationTrialOffer{24, 1000}},
        {R"({"available":false,"enabled":true,"hours":24,"limitBytes":1000})", std::nullopt},
        {R"({"available":"true","hours":24,"limitBytes":1000})", std::nullopt},
        {R"({"available":true,"hours":0,"limitBytes":1000})", std::nullopt},
        {R"({"available":true,"hours":24,"limitBytes":"1000"})", std::nullopt},
        {R"({"available":true,"hours":1.5,"limitBytes":1000})", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(RegistrationTrialOffer::fromJson(parsed(c.reply)), c.offer) << c.reply;
    }
}

TEST(SignInAndDeviceResults, RequireTheirTokenAndAStrictExpiryDate) {
    // The outer object is left open: rows that use it add the expiry, if any, and the closing
    // brace.
    const std::string login = std::string(R"({"accessToken":"t","user":)") + user();
    testing::expectReaderVerdicts(
        {
            {"complete", login + R"(,"expiresAt":"2026-01-02T00:00:00Z"})", false},
            {"no expiry", login + "}", true},
            {"expiry not a date", login + R"(,"expiresAt":"tomorrow"})", true},
            {"user not an object", R"({"accessToken":"t","user":"alice","expiresAt":"2026-01-02T00:00:00Z"})", true},
            {"user incomplete", R"({"accessToken":"t","user":{"id":"u"},"expiresAt":"2026-01-02T00:00:00Z"})", true},
        },
        ControlLoginResult::fromJson);
    EXPECT_EQ(ControlLoginResult::fromJson(parsed(login + R"(,"expiresAt":"2026-01-02T00:00:00Z"})")).accessToken,
              QStringLiteral("t"));

    testing::expectReaderVerdicts(
        {
            {"complete", R"({"deviceToken":"d","expiresAt":"2026-01-02T00:00:00Z"})", false},
            {"no token", R"({"expiresAt":"2026-01-02T00:00:00Z"})", true},
            {"expiry not a date", R"({"deviceToken":"d","expiresAt":12})", true},
        },
        ControlDeviceResult::fromJson);
}

TEST(ControlDeviceReader, ChecksVersionsItDoesNotKeepAndReadsFlagsOnlyAsBooleans) {
    testing::expectReaderVerdicts(
        {
            {"id only", R"({"id":"d1"})", false},
            {"no id", R"({"name":"PC"})", true},
            {"numeric system version", R"({"id":"d1","systemVersion":10})", true},
            {"null app version", R"({"id":"d1","appVersion":null})", false},
            {"numeric name", R"({"id":"d1","name":5})", true},
            {"last seen as number", R"({"id":"d1","lastSeenAt":5})", true},
        },
        ControlDevice::fromJson);
    // Unreadable optional values do not fail the reader: "later" gives no date, and the text
    // "true" leaves revoked false while a real boolean sets removed. Missing texts become empty
    // strings.
    const auto device = ControlDevice::fromJson(
        parsed(R"({"id":"d1","platform":"windows","lastSeenAt":"later","revoked":"true","removed":true})"));
    EXPECT_EQ(device, (ControlDevice{QStringLiteral("d1"), QString(), QStringLiteral("windows"), QString(),
                                     std::nullopt, false, true}));
}

TEST(ControlDeviceRegistrationWriter, WritesTheSevenKeysInOrder) {
    const ControlDeviceRegistration registration{
        QStringLiteral("cid"),   QStringLiteral("PC"),    QStringLiteral("windows"), QStringLiteral("10.0"),
        QStringLiteral("1.5.3"), QStringLiteral("Model"), QStringLiteral("key")};
    // Compared as text, because the order of the keys is part of what is checked.
    EXPECT_EQ(written(registration.toJson()),
              R"({"clientIdentifier":"cid","name":"PC","platform":"windows","systemVersion":"10.0",)"
              R"("appVersion":"1.5.3","model":"Model","publicKey":"key"})");
}

} // namespace
} // namespace tarvo::control
