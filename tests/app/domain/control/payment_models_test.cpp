#include "domain/control/payment_models.hpp"
#include "model_test_support.hpp"

namespace tarvo::control {
namespace {

using testing::at;
using testing::parsed;

constexpr char kPlan[] =
    R"({"id":"p1","name":"月卡","durationDays":30,"amountMinor":19900,"code":"m1","currency":"RUB")";
constexpr char kOrder[] =
    R"({"number":"N-1","planName":"月卡","durationDays":30,"amountMinor":19900,"paymentMethod":3,)"
    R"("status":"pending","createdAt":"2026-01-01T00:00:00Z","id":"o1","planId":"p1","currency":"RUB")";

std::string plan(const std::string &extra = {}) { return kPlan + extra + "}"; }
std::string order(const std::string &extra = {}) { return kOrder + extra + "}"; }
std::string method(const std::string &extra = {}) { return R"({"id":3)" + extra + "}"; }

TEST(PaymentReaders, RefuseMissingOrMistypedRequiredValues) {
    testing::expectReaderVerdicts(
        {
            {"complete plan", plan(), false},
            {"plan without code", R"({"id":"p1","name":"月卡","durationDays":30,"amountMinor":1,"currency":"RUB"})",
             true},
            {"plan price as text",
             R"({"id":"p1","name":"x","durationDays":30,"amountMinor":"1","code":"c","currency":"RUB"})", true},
            {"plan price beyond 64 bits",
             R"({"id":"p1","name":"x","durationDays":30,"amountMinor":18446744073709551616,"code":"c","currency":"RUB"})",
             true},
            {"numeric badge", plan(R"(,"badgeRu":1)"), true},
        },
        PaymentPlan::fromJson);
    testing::expectReaderVerdicts(
        {
            {"complete order", order(), false},
            {"created not a date", order(R"(,"createdAt":"yesterday")"), true},
            {"paid not a date", order(R"(,"paidAt":"yesterday")"), false},
            {"no currency",
             R"({"number":"N","planName":"x","durationDays":1,"amountMinor":1,"paymentMethod":3,"status":"paid","createdAt":"2026-01-01T00:00:00Z","id":"o","planId":"p"})",
             true},
            {"method id as text",
             R"({"number":"N","planName":"x","durationDays":1,"amountMinor":1,"paymentMethod":"3","status":"paid","createdAt":"2026-01-01T00:00:00Z","id":"o","planId":"p","currency":"RUB"})",
             true},
        },
        PaymentOrder::fromJson);
    testing::expectReaderVerdicts(
        {
            {"id only", method(), false},
            {"id as text", R"({"id":"3"})", true},
            {"numeric fee limit", method(R"(,"limitMin":100)"), true},
            {"text fee rates", method(R"(,"merchantFeeRate":"0.02","limitMin":"1","limitMax":"9")"), false},
        },
        PaymentMethod::fromJson);
    testing::expectReaderVerdicts(
        {
            {"empty", "{}", false},
            {"plans as object", R"({"plans":{}})", true},
            {"a bad plan", R"({"plans":[{"id":"p1"}]})", true},
            {"text entries", R"({"available":true,"plans":["p1"],"methods":[1]})", false},
        },
        PaymentCatalog::fromJson);
}

TEST(PaymentMethodReader, TakesItsDefaultsAndReadsPlanCompatibility) {
    const auto bare = PaymentMethod::fromJson(parsed(method()));
    EXPECT_EQ(bare.currency, QStringLiteral("RUB"));
    EXPECT_EQ(bare.category, QStringLiteral("wallet"));
    EXPECT_EQ(bare.userFeeRate, QStringLiteral("0"));
    EXPECT_FALSE(bare.recommended);

    const auto listed =
        PaymentMethod::fromJson(parsed(method(R"(,"planCompatibility":[{"p1":{"status":"supported"}}])")));
    EXPECT_TRUE(listed.planCompatibility.empty());
    EXPECT_FALSE(listed.supportsPlan(QStringLiteral("p1")));
    EXPECT_EQ(listed.compatibilityForPlan(QStringLiteral("p1")), PaymentCompatibility::unknown());

    const auto mapped = PaymentMethod::fromJson(parsed(method(
        R"(,"planCompatibility":{"p1":{"status":"supported"},"p2":{"status":"Supported"},"p3":{"status":"unsupported","reason":"  "},)"
        R"("p4":{"status":"unsupported","reason":"amount_too_low"},"p5":"supported","p6":{"status":5,"reason":" why "}})")));
    ASSERT_EQ(mapped.planCompatibility.size(), 5U);
    EXPECT_EQ(mapped.planCompatibility[0].first, QStringLiteral("p1"));
    EXPECT_TRUE(mapped.supportsPlan(QStringLiteral("p1")));
    EXPECT_EQ(mapped.compatibilityForPlan(QStringLiteral("p2")), PaymentCompatibility::unknown());
    EXPECT_EQ(mapped.compatibilityForPlan(QStringLiteral("p3")),
              (PaymentCompatibility{QStringLiteral("unsupported"), QString()}));
    EXPECT_EQ(mapped.compatibilityForPlan(QStringLiteral("p4")).reason, QStringLiteral("amount_too_low"));
    EXPECT_EQ(mapped.compatibilityForPlan(QStringLiteral("p5")), PaymentCompatibility::unknown());
    EXPECT_EQ(mapped.compatibilityForPlan(QStringLiteral("p6")),
              (PaymentCompatibility{QStringLiteral("unknown"), QStringLiteral(" why ")}));
}

TEST(PaymentNames, FollowTheLanguageWithTheirFallbacks) {
    const auto p = PaymentPlan::fromJson(parsed(plan(R"(,"nameRu":"Месяц","nameEn":"")")));
    EXPECT_EQ(p.nameFor(QStringLiteral("ru")), QStringLiteral("Месяц"));
    EXPECT_EQ(p.nameFor(QStringLiteral("en")), QStringLiteral("月卡"));
    EXPECT_EQ(p.nameFor(QStringLiteral("zh")), QStringLiteral("月卡"));
    EXPECT_FALSE(p.badgeRu);
    EXPECT_EQ(p.badge, QString());

    const auto m = PaymentMethod::fromJson(parsed(method(R"(,"officialName":"SBP","nameRu":"СБП","nameEn":"Fast")")));
    EXPECT_EQ(m.nameFor(QStringLiteral("zh")), QStringLiteral("SBP"));
    EXPECT_EQ(m.nameFor(QStringLiteral("ru")), QStringLiteral("СБП"));
    EXPECT_EQ(m.nameFor(QStringLiteral("de")), QStringLiteral("Fast"));

    const auto o = PaymentOrder::fromJson(parsed(order(R"(,"planNameEn":"Month")")));
    EXPECT_EQ(o.planNameFor(QStringLiteral("en")), QStringLiteral("Month"));
    EXPECT_EQ(o.planNameFor(QStringLiteral("ru")), QStringLiteral("月卡"));
}

TEST(PaymentOrderRules, ContinueOnlyPendingOrReplacedOrdersWithAnHttpsCheckout) {
    struct Case {
        const char *status;
        const char *checkoutUrl; // nullptr: absent
        bool hasCheckout;
        bool canContinue;
    };
    const std::vector<Case> cases{
        {"pending", " https://pay.test/c?id=1 ", true, true},
        {"replaced", "https://pay.test/c", true, true},
        {"paid", "https://pay.test/c", true, false},
        {"pending", "http://pay.test/c", false, false},
        {"pending", "https:///nohost", false, false},
        // The host is evil.example: what stands before "@" is user information, not the host.
        {"pending", "https://pay.example@evil.example/", false, false},
        {"pending", "https://user:secret@pay.test/c", false, false},
        {"pending", "   ", false, false},
        {"pending", nullptr, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.status) + " " + (c.checkoutUrl ? c.checkoutUrl : "(none)"));
        std::string extra = std::string(R"(,"status":")") + c.status + "\"";
        if (c.checkoutUrl) {
            extra += std::string(R"(,"checkoutUrl":")") + c.checkoutUrl + "\"";
        }
        const auto o = PaymentOrder::fromJson(parsed(order(extra)));
        EXPECT_EQ(o.checkoutUri().has_value(), c.hasCheckout);
        EXPECT_EQ(o.canContinue(), c.canContinue);
        EXPECT_EQ(o.isPending(), std::string(c.status) == "pending");
    }
    const auto o = PaymentOrder::fromJson(parsed(order(
        R"(,"checkoutUrl":" https://pay.test/c?id=1 ","paidAt":"x","allowedUntilAfter":"2026-02-01T00:00:00Z")")));
    EXPECT_EQ(o.checkoutUri(), QUrl(QStringLiteral("https://pay.test/c?id=1")));
    EXPECT_FALSE(o.paidAt);
    EXPECT_EQ(o.allowedUntilAfter, at("2026-02-01T00:00:00Z"));
    EXPECT_EQ(o.createdAt, at("2026-01-01T00:00:00Z"));
}

} // namespace
} // namespace tarvo::control
