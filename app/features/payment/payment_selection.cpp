/*
 * Works out what plan and method selection shows: fees, daily prices, badges, descriptions, the
 * methods that fit a plan and the notice beneath them. The functions keep no state and read the
 * plan or catalog passed in. A fee runs from rateUnits, which turns the rate text into an integer,
 * through mulAddDiv, which scales the amount without overflow, to paymentFeeMinor, which returns 0
 * whenever either step yields nothing. PaymentMethodNotice::of adds that fee to the amount and
 * relies on paymentFeeMinor's bound on the sum.
 */
#include "features/payment/payment_selection.hpp"

#include "ui/app_text_context.hpp"

#include <algorithm>
#include <limits>

namespace tarvo::app {
namespace {

using control::PaymentCatalog;
using control::PaymentMethod;
using control::PaymentPlan;

constexpr std::uint64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

// The rate in ten-thousandths of a percent ("3.5" gives 35000); none for any other form or a value
// beyond 64 bits.
std::optional<std::uint64_t> rateUnits(const QString &text) {
    const QString rate = text.trimmed();
    const qsizetype point = rate.indexOf(QLatin1Char('.'));
    const QString whole = point < 0 ? rate : rate.left(point);
    const QString decimals = point < 0 ? QString() : rate.mid(point + 1);
    const auto allDigits = [](const QString &digits) {
        return std::all_of(digits.begin(), digits.end(),
                           [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
    };
    // Digits are required on both sides of a point, so "3.", ".5" and "3.12345" are refused; so
    // are a sign and a second point, as neither is a digit.
    if (whole.isEmpty() || !allDigits(whole) || (point >= 0 && (decimals.isEmpty() || decimals.size() > 4)) ||
        !allDigits(decimals)) {
        return std::nullopt;
    }
    std::uint64_t units = 0;
    // Padding to four decimals fixes the scale: "3.5" is read as "3" + "5000", and "12" as "12" +
    // "0000", giving 120000.
    for (const QChar c : whole + decimals.leftJustified(4, QLatin1Char('0'))) {
        const auto digit = static_cast<std::uint64_t>(c.unicode() - '0');
        // Tested before the multiplication, so units × 10 + digit cannot pass kInt64Max.
        if (units > (kInt64Max - digit) / 10) {
            return std::nullopt;
        }
        units = units * 10 + digit;
    }
    return units;
}

// (a × b + add) / divisor, exactly, for any two factors below 2^64 (a 128-bit product in 32-bit
// limbs, portable to compilers without a 128-bit type); none when the quotient exceeds 63 bits.
std::optional<std::uint64_t> mulAddDiv(std::uint64_t a, std::uint64_t b, std::uint32_t add, std::uint32_t divisor) {
    constexpr std::uint64_t kLow = 0xFFFFFFFFu;
    const std::uint64_t aLow = a & kLow, aHigh = a >> 32, bLow = b & kLow, bHigh = b >> 32;
    const std::uint64_t lowLow = aLow * bLow, lowHigh = aLow * bHigh, highLow = aHigh * bLow, highHigh = aHigh * bHigh;
    // Each of the three terms is below 2^32, so the sum fits in 64 bits; its upper half is the
    // carry into high.
    const std::uint64_t middle = (lowLow >> 32) + (lowHigh & kLow) + (highLow & kLow);
    std::uint64_t low = (middle << 32) | (lowLow & kLow);
    std::uint64_t high = highHigh + (lowHigh >> 32) + (highLow >> 32) + (middle >> 32);
    low += add;
    // Unsigned addition wraps, so a sum smaller than add means a carry out of low.
    high += low < add ? 1 : 0;
    // Long division limb by limb: every partial remainder stays below divisor × 2^32.
    const std::uint32_t limbs[4] = {static_cast<std::uint32_t>(high >> 32), static_cast<std::uint32_t>(high),
                                    static_cast<std::uint32_t>(low >> 32), static_cast<std::uint32_t>(low)};
    std::uint64_t remainder = 0;
    std::uint64_t quotient[4] = {};
    for (int i = 0; i < 4; ++i) {
        const std::uint64_t part = (remainder << 32) | limbs[i];
        quotient[i] = part / divisor;
        remainder = part % divisor;
    }
    // A non-zero limb in either upper place means a quotient of 2^64 or more.
    if (quotient[0] != 0 || quotient[1] != 0 || ((quotient[2] << 32) | quotient[3]) > kInt64Max) {
        return std::nullopt;
    }
    return (quotient[2] << 32) | quotient[3];
}

} // namespace

std::int64_t paymentFeeMinor(std::int64_t amountMinor, const QString &rate) {
    const auto units = rateUnits(rate);
    if (!units || amountMinor < 0) {
        return 0;
    }
    // Units are ten-thousandths of a percent, so the whole is 1000000 and adding 500000 rounds
    // half up. For 9900 at "3.5": 9900 × 35000 + 500000 = 347000000, which divided by 1000000
    // gives 347 for an exact 346.5.
    const auto fee = mulAddDiv(static_cast<std::uint64_t>(amountMinor), *units, 500000, 1000000);
    if (!fee || *fee > kInt64Max - static_cast<std::uint64_t>(amountMinor)) {
        return 0; // a fee, or the total shown beside it, beyond 64 bits
    }
    return static_cast<std::int64_t>(*fee);
}

QString paymentDailyPrice(const PaymentPlan &plan, const QString &languageCode, const PaymentTextLookup &t) {
    const std::int64_t days = std::max<std::int64_t>(plan.durationDays, 1);
    // (amount + days / 2) / days without forming a sum: the remainder and half a period reach a
    // whole one exactly when the remainder is at least the other half.
    const std::int64_t remainder = plan.amountMinor % days;
    // 29900 over 30 days is 996 with remainder 20, and 20 >= 15 makes it 997. For one day the
    // remainder is 0 and the limit is 1, so nothing is added.
    const std::int64_t perDay = plan.amountMinor / days + (remainder >= days - days / 2 ? 1 : 0);
    return QStringLiteral("≈ ") + paymentMoney(languageCode, perDay, true) + QLatin1Char(' ') +
           t(QStringLiteral("payment_per_day"));
}

QString paymentPlanBadge(const PaymentPlan &plan, const QString &languageCode) {
    if (languageCode == QLatin1String("ru") && plan.badgeRu) {
        return *plan.badgeRu;
    }
    if (languageCode == QLatin1String("en") && plan.badgeEn) {
        return *plan.badgeEn;
    }
    return plan.badge;
}

QString paymentMethodDescription(const PaymentMethod &method, const QString &languageCode) {
    if (languageCode == QLatin1String("zh")) {
        return method.descriptionZh;
    }
    return languageCode == QLatin1String("ru") ? method.descriptionRu : method.descriptionEn;
}

std::optional<PaymentMethod> preferredPaymentMethod(const PaymentCatalog &catalog, const QString &planId) {
    std::optional<PaymentMethod> first;
    for (const auto &method : catalog.methods) {
        if (!method.supportsPlan(planId)) {
            continue;
        }
        if (method.recommended) {
            return method;
        }
        // Kept aside rather than returned, since a recommended method further down still wins.
        if (!first) {
            first = method;
        }
    }
    return first;
}

bool hasSupportedPaymentMethod(const PaymentCatalog &catalog, const QString &planId) {
    return std::any_of(catalog.methods.begin(), catalog.methods.end(),
                       [&](const PaymentMethod &method) { return method.supportsPlan(planId); });
}

PaymentMethodChoice PaymentMethodChoice::of(const PaymentCatalog &catalog, const QString &planId,
                                            const QString &chosenCategory) {
    PaymentMethodChoice choice;
    for (const auto &method : catalog.methods) {
        if (method.supportsPlan(planId)) {
            choice.supporting.push_back(method);
        }
    }
    const auto any = [&](const auto &test) {
        return std::any_of(choice.supporting.begin(), choice.supporting.end(), test);
    };
    if (any([](const PaymentMethod &method) { return method.recommended; })) {
        choice.categories.append(QStringLiteral("recommended"));
    }
    // A recommended method counts under its own category too, so it can be listed in two. A method
    // whose category is none of these three stays in supporting and can be shown only when it is
    // recommended.
    for (const QString &category : {QStringLiteral("bank"), QStringLiteral("wallet"), QStringLiteral("crypto")}) {
        if (any([&](const PaymentMethod &method) { return method.category == category; })) {
            choice.categories.append(category);
        }
    }
    // A chosen category that this plan lacks gives way to the first available one. With no
    // categories the result is "bank" with an empty shown list.
    choice.shownCategory = choice.categories.contains(chosenCategory) ? chosenCategory
                           : choice.categories.isEmpty()              ? QStringLiteral("bank")
                                                                      : choice.categories.first();
    const bool recommendedOnly = choice.shownCategory == QLatin1String("recommended");
    for (const auto &method : choice.supporting) {
        if (recommendedOnly ? method.recommended : method.category == choice.shownCategory) {
            choice.shown.push_back(method);
        }
    }
    return choice;
}

PaymentMethodNotice PaymentMethodNotice::of(const PaymentPlan &plan, const std::optional<PaymentMethod> &method,
                                            const QString &languageCode, const PaymentTextLookup &t) {
    // A method left over from another plan gives no notice.
    if (!method || !method->supportsPlan(plan.id)) {
        return {};
    }
    // A rate that cannot be read also gives 0, so such a crypto method goes on to the currency
    // check. An amount of 9900 with a fee of 347 shows a total of 10247.
    const std::int64_t fee =
        method->category == QLatin1String("crypto") ? paymentFeeMinor(plan.amountMinor, method->userFeeRate) : 0;
    if (fee > 0) {
        return {QStringLiteral("fee"),
                t(QStringLiteral("payment_crypto_fee_prefix")) + QLatin1Char(' ') +
                    paymentMoney(languageCode, plan.amountMinor) + QStringLiteral(" + KASSA ") + method->userFeeRate +
                    QStringLiteral("% = ") + paymentMoney(languageCode, plan.amountMinor + fee) +
                    ui::clauseComma(ui::appLanguageFromCode(languageCode).value_or(ui::AppLanguage::english)) +
                    t(QStringLiteral("payment_crypto_fee_suffix"))};
    }
    if (method->currency != QLatin1String("RUB")) {
        return {QStringLiteral("exchange"), t(QStringLiteral("payment_exchange_notice"))};
    }
    return {};
}

} // namespace tarvo::app
