// The payment pages' rules on their own: amounts, dates, the provider fee, the per-day price, the
// fee and exchange notices, the badges, method categories, the preferred method and request ids.
#include "features/payment/payment_format.hpp"
#include "features/payment/payment_request_id.hpp"
#include "features/payment/payment_selection.hpp"

#include "base/testing/fake_clock.hpp"
#include "base/testing/fixed_random.hpp"
#include "ui/app_text.hpp"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <limits>

namespace tarvo::app {
namespace {

using control::PaymentCatalog;
using control::PaymentCompatibility;
using control::PaymentMethod;
using control::PaymentPlan;

// Grouping and the gap before the rouble sign in Russian amounts use U+00A0, so an amount is not
// broken across lines. Expected texts join it in by name because in a literal it looks just like
// an ordinary space, and a mix-up of the two would fail the comparison without showing why.
const QString nbsp(QChar(0x00A0));

// Captures the language by value, so the returned lookup stays usable after this function has
// returned.
PaymentTextLookup textsIn(ui::AppLanguage language) {
    return [language](const QString &key) { return ui::AppText::value(language, key); };
}

// Amounts are whole minor units, 100 to a rouble, so 12345 is 123.45. The smallest 64-bit value is
// in the table because its magnitude, one more than the largest value, does not fit the signed
// type: simply negating it would overflow.
TEST(PaymentMoneyTest, WritesRoublesByLanguage) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    struct Case {
        std::int64_t amount;
        // With true, two decimals are shown even for a round amount, so 0 becomes 0.00. With false
        // they are dropped only when the fraction is zero: 19900 gives 199, while 12345 keeps its
        // 45.
        bool cents;
        QString russian;
        QString other;
    };
    // Russian puts the sign last, groups by thousands and uses a decimal comma. The other
    // languages put the sign first with an ordinary space, use a point and do not group, and their
    // minus stands after the sign, as in "₽ -1990.50". The amount 5 checks that a single-digit
    // fraction is padded to 05.
    const Case cases[] = {
        {0, false, "0" + nbsp + "₽", "₽ 0"},
        {0, true, "0,00" + nbsp + "₽", "₽ 0.00"},
        {5, false, "0,05" + nbsp + "₽", "₽ 0.05"},
        {12345, false, "123,45" + nbsp + "₽", "₽ 123.45"},
        {19900, false, "199" + nbsp + "₽", "₽ 199"},
        {1990000, false, "19" + nbsp + "900" + nbsp + "₽", "₽ 19900"},
        {100000000, false, "1" + nbsp + "000" + nbsp + "000" + nbsp + "₽", "₽ 1000000"},
        {-199050, false, "-1" + nbsp + "990,50" + nbsp + "₽", "₽ -1990.50"},
        {kMax, false, "92" + nbsp + "233" + nbsp + "720" + nbsp + "368" + nbsp + "547" + nbsp + "758,07" + nbsp + "₽",
         "₽ 92233720368547758.07"},
        {kMin, false, "-92" + nbsp + "233" + nbsp + "720" + nbsp + "368" + nbsp + "547" + nbsp + "758,08" + nbsp + "₽",
         "₽ -92233720368547758.08"},
    };
    // Chinese shares the English expectation: only "ru" has a form of its own here.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.amount);
        EXPECT_EQ(paymentMoney(QStringLiteral("ru"), c.amount, c.cents), c.russian);
        EXPECT_EQ(paymentMoney(QStringLiteral("en"), c.amount, c.cents), c.other);
        EXPECT_EQ(paymentMoney(QStringLiteral("zh"), c.amount, c.cents), c.other);
    }
}

TEST(PaymentDateTest, PadsEveryFieldAndShowsADashWithoutADate) {
    // A fixed offset rather than a named zone, so the result depends neither on the machine's zone
    // nor on daylight saving.
    const QTimeZone zone(3 * 3600);
    // 2025-03-07 06:05 UTC is 09:05 at UTC+3.
    const Instant instant = Instant::fromMilliseconds(1741327500000);
    EXPECT_EQ(paymentDate(instant, zone), QStringLiteral("2025-03-07"));
    EXPECT_EQ(paymentDateTime(instant, zone), QStringLiteral("2025-03-07 09:05"));
    // A missing instant is an ordinary input and gives a dash, not an empty text or an error.
    EXPECT_EQ(paymentDate(std::nullopt, zone), QStringLiteral("—"));
}

// The fee is amount times rate divided by 100, in minor units. 19900 at 3.5 is 696.5 and becomes
// 697; 99 at 0.5 is 0.495 and becomes 0. The rate arrives as text and is never allowed to fail
// loudly: whatever does not parse gives a fee of 0.
TEST(PaymentFeeTest, IsThePercentageRoundedHalfUpInExactIntegers) {
    struct Case {
        std::int64_t amount;
        const char *rate;
        std::int64_t fee;
    };
    // A rate is digits with an optional point and one to four decimals; spaces around it are
    // accepted, a sign, comma or exponent is not. For the largest amount at 100 percent the fee
    // itself would fit, but amount plus fee would not, so the result is 0. A negative amount
    // carries no fee either.
    const Case cases[] = {
        {19900, "3.5", 697},
        {100, "0.5", 1},
        {99, "0.5", 0},
        {12345, "2.25", 278},
        {0, "3.5", 0},
        {19900, " 3.5 ", 697},
        {19900, "12", 2388},
        {19900, "0.0001", 0},
        {1000000, "0.0001", 1},
        // Texts that are no rate.
        {19900, "", 0},
        {19900, "-3.5", 0},
        {19900, "+3.5", 0},
        {19900, "3,5", 0},
        {19900, "3.12345", 0},
        {19900, "3.", 0},
        {19900, ".5", 0},
        {19900, "3e2", 0},
        {19900, "abc", 0},
        {19900, "0", 0},
        // Digits beyond 64 bits, and a product that needs more than 64 bits but fits as a fee.
        {19900, "123456789012345678901234567890", 0},
        {std::numeric_limits<std::int64_t>::max(), "100", 0}, // the total would not fit
        {4'000'000'000'000'000'000, "50", 2'000'000'000'000'000'000},
        {-100, "3.5", 0},
    };
    // The trace quotes the rate because many cases share the amount 19900 and differ only in the
    // rate text, sometimes just by its spaces.
    for (const auto &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 at \"%2\"").arg(c.amount).arg(QString::fromLatin1(c.rate)).toStdString());
        EXPECT_EQ(paymentFeeMinor(c.amount, QString::fromLatin1(c.rate)), c.fee);
    }
}

// The price per day is the amount divided by the days, always written with two decimals. 19900
// over 30 days is 663.33 minor units, shown as 6.63.
TEST(PaymentDailyPriceTest, RoundsHalfUpAndCountsZeroDaysAsOne) {
    PaymentPlan plan;
    plan.amountMinor = 19900;
    plan.durationDays = 30;
    EXPECT_EQ(paymentDailyPrice(plan, QStringLiteral("en"), textsIn(ui::AppLanguage::english)),
              QStringLiteral("≈ ₽ 6.63 / day"));
    EXPECT_EQ(paymentDailyPrice(plan, QStringLiteral("ru"), textsIn(ui::AppLanguage::russian)),
              "≈ 6,63" + nbsp + "₽ в день");
    // Zero days must not reach the division. Counted as one day, the whole amount becomes the
    // daily price, and 199.00 shows that the decimals stay even for a round sum.
    plan.durationDays = 0;
    EXPECT_EQ(paymentDailyPrice(plan, QStringLiteral("en"), textsIn(ui::AppLanguage::english)),
              QStringLiteral("≈ ₽ 199.00 / day"));
    plan.durationDays = 2;
    plan.amountMinor = 101; // 50.5 rounds up
    EXPECT_EQ(paymentDailyPrice(plan, QStringLiteral("en"), textsIn(ui::AppLanguage::english)),
              QStringLiteral("≈ ₽ 0.51 / day"));
    // Over a single day the amount has to come back unchanged, down to the last digit; a detour
    // through floating point would lose the low digits.
    plan.amountMinor = std::numeric_limits<std::int64_t>::max();
    plan.durationDays = 1;
    EXPECT_EQ(paymentDailyPrice(plan, QStringLiteral("en"), textsIn(ui::AppLanguage::english)),
              QStringLiteral("≈ ₽ 92233720368547758.07 / day"));
    // Remainder and half a period together beyond 64 bits: 1.5 minor units a day, rounded up.
    plan.amountMinor = std::numeric_limits<std::int64_t>::max() - 1;
    // The whole quotient is 0 and the remainder is one short of a full period, so the price rounds
    // up to one minor unit, 0.01. Adding half a period to that remainder in std::int64_t would
    // overflow, so this case guards the way the rounding is done.
    plan.durationDays = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(paymentDailyPrice(plan, QStringLiteral("en"), textsIn(ui::AppLanguage::english)),
              QStringLiteral("≈ ₽ 0.01 / day"));
}

// The defaults describe a rouble method without a fee that supports plan "p1". Passing an empty
// plan list leaves the method with no entry at all for a plan, which is a different input from an
// entry that says "unsupported"; both are tested below.
PaymentMethod method(std::int64_t id, const char *category, bool recommended, const char *currency = "RUB",
                     const char *rate = "0", std::vector<std::pair<QString, QString>> plans = {{"p1", "supported"}}) {
    PaymentMethod m;
    m.id = id;
    m.category = QString::fromLatin1(category);
    m.recommended = recommended;
    m.currency = QString::fromLatin1(currency);
    m.userFeeRate = QString::fromLatin1(rate);
    for (const auto &[plan, status] : plans) {
        m.planCompatibility.emplace_back(plan, PaymentCompatibility{status, {}});
    }
    return m;
}

// The default of 19900 for 30 days is what the notice texts below are computed from.
PaymentPlan plan(const char *id, std::int64_t amount = 19900) {
    PaymentPlan p;
    p.id = QString::fromLatin1(id);
    p.amountMinor = amount;
    p.durationDays = 30;
    return p;
}

// A notice is either the fee calculation or the exchange hint, never both. The crypto method here
// is also in a foreign currency, so these texts show that a usable fee wins over the exchange
// notice.
TEST(PaymentNoticeTest, ShowsTheCryptoFeeCharacterForCharacterElseTheExchangeNotice) {
    const auto english = textsIn(ui::AppLanguage::english);
    const auto crypto = method(4, "crypto", false, "USDT", "3.5");
    auto notice = PaymentMethodNotice::of(plan("p1"), crypto, QStringLiteral("en"), english);
    EXPECT_EQ(notice.kind, QStringLiteral("fee"));
    // The fee on 19900 at 3.5 percent is 697, so the total is 20597 minor units, 205.97. The rate
    // is printed with its point in every language, while the amounts around it follow the
    // language.
    EXPECT_EQ(notice.text, QStringLiteral("Item ₽ 199 + KASSA 3.5% = ₽ 205.97, the final crypto amount is shown at checkout."));
    // The comma before the suffix is the language's own: full-width in Chinese only.
    notice = PaymentMethodNotice::of(plan("p1"), crypto, QStringLiteral("ru"), textsIn(ui::AppLanguage::russian));
    // The suffix is read from the text table, so rewording it does not break this test; the item,
    // the sum and the comma before the suffix are spelled out and do.
    EXPECT_EQ(notice.text, "Тариф 199" + nbsp + "₽ + KASSA 3.5% = 205,97" + nbsp + "₽, " +
                               ui::AppText::value(ui::AppLanguage::russian, QStringLiteral("payment_crypto_fee_suffix")));
    notice = PaymentMethodNotice::of(plan("p1"), crypto, QStringLiteral("zh"), textsIn(ui::AppLanguage::chinese));
    EXPECT_TRUE(notice.text.endsWith(QStringLiteral("，") + ui::AppText::value(ui::AppLanguage::chinese,
                                                                              QStringLiteral("payment_crypto_fee_suffix"))))
        << notice.text.toStdString();

    struct Case {
        const char *name;
        std::optional<PaymentMethod> method;
        QString kind;
    };
    // Without a usable fee the currency decides: anything but RUB gives "exchange", RUB gives no
    // notice. So the rate "3,5" in USDT still ends in "exchange", while "3.50000" in RUB, one
    // decimal too many, ends in nothing. A fee rate counts only for crypto, and a method that does
    // not support the plan gets no notice whatever its currency and rate.
    const Case cases[] = {
        {"no method", std::nullopt, ""},
        {"a rouble method", method(1, "bank", true), ""},
        {"a foreign currency", method(2, "wallet", false, "USD"), "exchange"},
        {"crypto at a zero rate", method(3, "crypto", false, "USDT", "0"), "exchange"},
        {"crypto at a bad rate", method(3, "crypto", false, "USDT", "3,5"), "exchange"},
        {"crypto in roubles at five decimals", method(3, "crypto", false, "RUB", "3.50000"), ""},
        {"a fee rate outside crypto", method(5, "wallet", false, "RUB", "3.5"), ""},
        {"a method that does not pay for the plan", method(6, "crypto", false, "USDT", "3.5", {{"p1", "unsupported"}}),
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PaymentMethodNotice::of(plan("p1"), c.method, QStringLiteral("en"), english).kind, c.kind);
    }
}

// Zero gives an empty text rather than "0", and 99 is the last count written out: from 100 on the
// badge reads "99+".
TEST(PaymentBadgeTest, CountsPendingOrdersUpTo99) {
    EXPECT_EQ(pendingOrdersBadge(0), QString());
    EXPECT_EQ(pendingOrdersBadge(1), QStringLiteral("1"));
    EXPECT_EQ(pendingOrdersBadge(99), QStringLiteral("99"));
    EXPECT_EQ(pendingOrdersBadge(100), QStringLiteral("99+"));
}

// A language's own badge counts as soon as it is set, even when it is empty. The Russian one is
// set to an empty text, so the plan shows no badge in Russian although the general badge has one.
TEST(PaymentBadgeTest, PlanBadgeFollowsTheLanguageAndASentEmptyBadgeMeansNone) {
    PaymentPlan p = plan("p1");
    p.badge = QStringLiteral("推荐");
    p.badgeEn = QStringLiteral("Best");
    p.badgeRu = QString();
    EXPECT_EQ(paymentPlanBadge(p, QStringLiteral("en")), QStringLiteral("Best"));
    EXPECT_EQ(paymentPlanBadge(p, QStringLiteral("ru")), QString());
    EXPECT_EQ(paymentPlanBadge(p, QStringLiteral("zh")), QStringLiteral("推荐"));
    // Only an unset badge falls back to the general one, which is why English now shows the
    // Chinese text.
    p.badgeEn.reset();
    EXPECT_EQ(paymentPlanBadge(p, QStringLiteral("en")), QStringLiteral("推荐"));
}

TEST(PaymentMethodLabelTest, NamesTheCatalogsMethodInTheLanguageElseTheChannelElseTheId) {
    PaymentMethod card = method(7, "bank", true);
    card.officialName = QStringLiteral("Demo card");
    card.nameZh = QStringLiteral("演示银行卡");
    card.nameRu = QStringLiteral("Демо-карта");
    card.nameEn = QStringLiteral("Demo card");
    // Being found in the catalog is not enough for a label: this method has no name in any
    // language, so the order's channel name has to step in.
    PaymentMethod unnamed = method(8, "wallet", false);
    const std::vector<PaymentMethod> catalog = {card, unnamed};
    const auto order = [](std::int64_t methodId, const char *channel) {
        control::PaymentOrder o;
        o.paymentMethod = methodId;
        o.channelName = QString::fromUtf8(channel);
        return o;
    };
    struct Case {
        const char *name;
        control::PaymentOrder order;
        const char *language;
        QString label;
    };
    // The order of choice is the catalog name in the language, then the order's channel, then "#"
    // with the method id. The first row shows it: the channel says "Demo card", yet Russian takes
    // the catalog's own name.
    const Case cases[] = {
        {"in the catalog, Russian", order(7, "Demo card"), "ru", QStringLiteral("Демо-карта")},
        {"in the catalog, Chinese", order(7, "Demo card"), "zh", QStringLiteral("演示银行卡")},
        {"in the catalog, English", order(7, "Demo card"), "en", QStringLiteral("Demo card")},
        {"in the catalog without any name", order(8, "SBP"), "ru", QStringLiteral("SBP")},
        {"not in the catalog", order(3, "SBP"), "ru", QStringLiteral("SBP")},
        {"not in the catalog, no channel", order(3, ""), "ru", QStringLiteral("#3")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(paymentMethodLabelIn(c.order, catalog, QString::fromLatin1(c.language)), c.label) << c.name;
    }
    // Without a catalog there is no name by language, and the order's channel name is used as it
    // is.
    EXPECT_EQ(paymentMethodLabel(order(7, "Demo card")), QStringLiteral("Demo card"));
}

// The comparison is case-sensitive, so "Paid" does not get the colour of "paid". A status that is
// not known, such as "chargeback", gets the same colour as "pending" instead of an error.
TEST(PaymentStatusColorTest, ComparesTheStatusExactly) {
    EXPECT_EQ(paymentStatusColor(QStringLiteral("paid")), QColor(0x65E8B7));
    EXPECT_EQ(paymentStatusColor(QStringLiteral("failed")), QColor(0xFF7B8B));
    EXPECT_EQ(paymentStatusColor(QStringLiteral("cancelled")), QColor(0xFF7B8B));
    EXPECT_EQ(paymentStatusColor(QStringLiteral("refunded")), QColor(0xFFD47D));
    EXPECT_EQ(paymentStatusColor(QStringLiteral("replaced")), QColor(0x91A1C6));
    EXPECT_EQ(paymentStatusColor(QStringLiteral("deleted")), QColor(0x91A1C6));
    EXPECT_EQ(paymentStatusColor(QStringLiteral("pending")), QColor(0x83D7FF));
    EXPECT_EQ(paymentStatusColor(QStringLiteral("Paid")), QColor(0x83D7FF));
    EXPECT_EQ(paymentStatusColor(QStringLiteral("chargeback")), QColor(0x83D7FF));
}

// The catalog order is deliberately mixed up: crypto comes first in it but last among the
// categories. Only methods that support the plan count towards a category, and "recommended" leads
// the list when at least one of them is recommended.
TEST(PaymentMethodChoiceTest, ListsCategoriesOfTheSupportingMethodsInDisplayOrder) {
    PaymentCatalog catalog;
    catalog.available = true;
    catalog.methods = {method(1, "crypto", false), method(2, "bank", true), method(3, "wallet", false),
                       method(4, "other", true), method(5, "other", false), method(6, "bank", false, "RUB", "0", {})};

    auto choice = PaymentMethodChoice::of(catalog, QStringLiteral("p1"), QStringLiteral("recommended"));
    EXPECT_EQ(choice.categories, (QStringList{"recommended", "bank", "wallet", "crypto"}));
    EXPECT_EQ(choice.shownCategory, QStringLiteral("recommended"));
    ASSERT_EQ(choice.shown.size(), 2u); // a method of an unknown category appears only when recommended
    EXPECT_EQ(choice.shown[0].id, 2);
    EXPECT_EQ(choice.shown[1].id, 4);

    // Method 2 appears here as well as under "recommended": a recommended method stays in its own
    // category too.
    choice = PaymentMethodChoice::of(catalog, QStringLiteral("p1"), QStringLiteral("bank"));
    ASSERT_EQ(choice.shown.size(), 1u); // method 6 has no entry for the plan
    EXPECT_EQ(choice.shown[0].id, 2);

    // A category the plan lacks falls back to the first one.
    catalog.methods = {method(3, "wallet", false), method(1, "bank", false)};
    // No method is recommended now, so that category disappears. The fallback follows the display
    // order and not the catalog, hence "bank" although the wallet method comes first in the
    // vector.
    choice = PaymentMethodChoice::of(catalog, QStringLiteral("p1"), QStringLiteral("crypto"));
    EXPECT_EQ(choice.categories, (QStringList{"bank", "wallet"}));
    EXPECT_EQ(choice.shownCategory, QStringLiteral("bank"));

    // No supporting method at all.
    choice = PaymentMethodChoice::of(catalog, QStringLiteral("p2"), QStringLiteral("crypto"));
    // With nothing to offer, the shown category is still a valid name, "bank", and not the one
    // asked for. A caller has to look at the empty lists to tell that no method exists.
    EXPECT_TRUE(choice.categories.isEmpty());
    EXPECT_EQ(choice.shownCategory, QStringLiteral("bank"));
    EXPECT_TRUE(choice.shown.empty());
}

// Support for the plan is checked before the recommendation: method 1 is recommended but
// unsupported and is passed over. Method 2 is supported but not recommended, so method 3 wins,
// ahead of 4 by its position.
TEST(PaymentMethodChoiceTest, PrefersTheFirstRecommendedSupportingMethod) {
    PaymentCatalog catalog;
    catalog.methods = {method(1, "bank", true, "RUB", "0", {{"p1", "unsupported"}}), method(2, "bank", false),
                       method(3, "wallet", true), method(4, "crypto", true)};
    EXPECT_EQ(preferredPaymentMethod(catalog, QStringLiteral("p1"))->id, 3);
    // Leaves methods 1 and 2. With no recommended method supporting the plan, the first supporting
    // one is taken.
    catalog.methods.erase(catalog.methods.begin() + 2, catalog.methods.end());
    EXPECT_EQ(preferredPaymentMethod(catalog, QStringLiteral("p1"))->id, 2);
    EXPECT_FALSE(preferredPaymentMethod(catalog, QStringLiteral("p2")).has_value());
    EXPECT_FALSE(hasSupportedPaymentMethod(catalog, QStringLiteral("p2")));
}

// Clock and random source are both fixed, so the id can be compared as a whole.
TEST(PaymentRequestIdTest, IsTheTimeInBase36AndTwelveHexDigitsFromSeparateDraws) {
    testing::FakeClock clock(Instant::fromMicroseconds(1'767'225'600'123'456));
    // One draw for each hex digit, twelve in all: 10 becomes "a" and 15 becomes "f".
    testing::FixedRandom random({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 15});
    const QString id = newPaymentRequestId(clock, random);
    // The time part counts microseconds and is neither padded nor shortened.
    EXPECT_EQ(id, QString::number(1'767'225'600'123'456LL, 36) + QStringLiteral("-0123456789af"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-z]+-[0-9a-f]{12}$")).match(id).hasMatch());
}

} // namespace
} // namespace tarvo::app
