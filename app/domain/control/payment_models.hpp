#pragma once

#include "base/json/json_readers.hpp"
#include "base/time/instant.hpp"

#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// Membership purchase: catalog, plans, payment methods with their plan compatibility, orders.
// Amounts are integers in minor units.
namespace tarvo::control {

using json::Json;

struct PaymentPlan {
    QString id;
    QString name; // Chinese
    std::int64_t durationDays = 0;
    std::int64_t amountMinor = 0;
    QString badge; // Chinese
    QString nameRu;
    QString nameEn;
    std::optional<QString> badgeRu; // absent and empty differ here, unlike `badge`
    std::optional<QString> badgeEn;

    // "code" and "currency" must be texts as well; they are not kept.
    [[nodiscard]] static PaymentPlan fromJson(const Json &object);
    // "ru" and "en" give their own name when it is not empty; everything else the Chinese name.
    [[nodiscard]] QString nameFor(const QString &languageCode) const;
    bool operator==(const PaymentPlan &) const = default;
};

// Whether a method can pay for a plan.
struct PaymentCompatibility {
    QString status; // "supported", "unsupported" or "unknown"
    QString reason;

    [[nodiscard]] static PaymentCompatibility fromJson(const Json &object);
    [[nodiscard]] static PaymentCompatibility unknown();
    bool operator==(const PaymentCompatibility &) const = default;
};

struct PaymentMethod {
    std::int64_t id = 0; // sent as "paymentMethod" when an order is created
    QString officialName;
    QString currency = QStringLiteral("RUB");
    QString category = QStringLiteral("wallet");
    QString nameZh;
    QString nameRu;
    QString nameEn;
    QString descriptionZh;
    QString descriptionRu;
    QString descriptionEn;
    QString iconUrl;
    bool recommended = false;
    QString userFeeRate = QStringLiteral("0");                               // as the server writes it
    std::vector<std::pair<QString, PaymentCompatibility>> planCompatibility; // by plan id, in reply order

    // "merchantFeeRate", "limitMin" and "limitMax", when given, must be texts; they are not kept.
    [[nodiscard]] static PaymentMethod fromJson(const Json &object);
    // "zh", "ru", else English; an empty name falls back to the official name.
    [[nodiscard]] QString nameFor(const QString &languageCode) const;
    [[nodiscard]] PaymentCompatibility compatibilityForPlan(const QString &planId) const;
    [[nodiscard]] bool supportsPlan(const QString &planId) const;
    bool operator==(const PaymentMethod &) const = default;
};

struct PaymentCatalog {
    bool available = false; // whether purchases are open
    std::vector<PaymentPlan> plans;
    std::vector<PaymentMethod> methods;

    [[nodiscard]] static PaymentCatalog fromJson(const Json &object);
    bool operator==(const PaymentCatalog &) const = default;
};

struct PaymentOrder {
    QString number;   // used in paths and stored as the pending order
    QString planName; // Chinese
    QString planNameRu;
    QString planNameEn;
    std::int64_t durationDays = 0;
    std::int64_t amountMinor = 0;
    std::int64_t paymentMethod = 0; // the method's id
    QString channelName;
    QString status; // "pending", "replaced", "paid" or a terminal status
    Instant createdAt;
    std::optional<QString> checkoutUrl;
    std::optional<Instant> paidAt;
    std::optional<Instant> allowedUntilBefore; // membership end before the payment
    std::optional<Instant> allowedUntilAfter;  // and after it
    QString reconciliationError;

    // "id", "planId" and "currency" must be texts as well; they are not kept.
    [[nodiscard]] static PaymentOrder fromJson(const Json &object);
    [[nodiscard]] QString planNameFor(const QString &languageCode) const;
    [[nodiscard]] bool isPending() const;
    // The checkout page: only an https URL with a host; the payment page opens nothing else.
    [[nodiscard]] std::optional<QUrl> checkoutUri() const;
    [[nodiscard]] bool canContinue() const;
    bool operator==(const PaymentOrder &) const = default;
};

} // namespace tarvo::control
