#pragma once

#include "features/payment/payment_format.hpp"

#include "domain/control/payment_models.hpp"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace tarvo::app {

// The provider's fee on `amountMinor` at the percentage `rate` (digits, optionally "." and one to
// four decimals, surrounding blanks ignored), rounded half up to a minor unit in exact integer
// arithmetic. A rate of any other form, a negative amount, or a fee or total beyond 64 bits gives 0.
[[nodiscard]] std::int64_t paymentFeeMinor(std::int64_t amountMinor, const QString &rate);

// "≈ " + the per-day price with cents + " " + "payment_per_day"; a plan of 0 days counts as one day.
[[nodiscard]] QString paymentDailyPrice(const control::PaymentPlan &plan, const QString &languageCode,
                                        const PaymentTextLookup &t);

// The badge of a plan tile in a language: the Russian or English badge when the server sent one
// (an empty one means none), otherwise the Chinese `badge`.
[[nodiscard]] QString paymentPlanBadge(const control::PaymentPlan &plan, const QString &languageCode);

// The method's description in a language, with no fallback to another.
[[nodiscard]] QString paymentMethodDescription(const control::PaymentMethod &method, const QString &languageCode);

// Among the methods that support the plan, in catalog order: the first recommended one, else the
// first; none when no method supports it.
[[nodiscard]] std::optional<control::PaymentMethod> preferredPaymentMethod(const control::PaymentCatalog &catalog,
                                                                          const QString &planId);

// Whether any catalog method supports the plan.
[[nodiscard]] bool hasSupportedPaymentMethod(const control::PaymentCatalog &catalog, const QString &planId);

// What method selection shows for a plan: its supporting methods, their categories in display order
// ("recommended", "bank", "wallet", "crypto", each when a method has it), the category shown for
// the page's chosen one, and the methods of that category.
struct PaymentMethodChoice {
    std::vector<control::PaymentMethod> supporting;
    QStringList categories;
    QString shownCategory;
    std::vector<control::PaymentMethod> shown;

    [[nodiscard]] static PaymentMethodChoice of(const control::PaymentCatalog &catalog, const QString &planId,
                                                const QString &chosenCategory);
};

// The notice under the methods: the crypto fee ("fee"), the exchange notice ("exchange") or none ("").
struct PaymentMethodNotice {
    QString kind;
    QString text;

    [[nodiscard]] static PaymentMethodNotice of(const control::PaymentPlan &plan,
                                                const std::optional<control::PaymentMethod> &method,
                                                const QString &languageCode, const PaymentTextLookup &t);
};

} // namespace tarvo::app
