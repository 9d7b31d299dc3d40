/*
 * Reads the payment catalogue and payment orders from JSON and answers the questions asked about
 * them: which name to show, whether a method suits a plan, and whether an order can still be paid.
 * A catalogue holds plans and methods, and each method carries its own table of plan compatibility
 * keyed by plan id. Gaps in that table come out as "unknown" and do not fail the read. Statuses
 * stay plain text and are compared exactly, so an unfamiliar status is kept but matches none of
 * the checks.
 */
#include "domain/control/payment_models.hpp"

namespace tarvo::control {
namespace {

// Gives optional display texts an empty string as their fallback, which the name pickers treat as
// not available.
QString text(const Json &object, std::string_view key) { return json::textOr(object, key, {}); }

// A name in the language of `languageCode` ("ru", "en"), or the Chinese one.
QString localisedName(const QString &languageCode, const QString &chinese, const QString &russian,
                      const QString &english) {
    // An empty translation falls through to the Chinese name, not to the other translation: "ru"
    // with only an English name available still gives Chinese.
    if (languageCode == QLatin1String("ru") && !russian.isEmpty()) {
        return russian;
    }
    if (languageCode == QLatin1String("en") && !english.isEmpty()) {
        return english;
    }
    return chinese;
}

// Flattens the JSON map into pairs of plan id and compatibility. A missing or malformed map gives
// an empty list, and a value that is not an object is skipped; compatibilityForPlan then reports
// "unknown" for the plans concerned.
std::vector<std::pair<QString, PaymentCompatibility>> compatibilityOf(const Json &object) {
    std::vector<std::pair<QString, PaymentCompatibility>> entries;
    const auto map = object.find("planCompatibility");
    if (map == object.end() || !map->is_object()) {
        return entries;
    }
    for (const auto &[planId, value] : map->items()) {
        if (value.is_object()) {
            entries.emplace_back(QString::fromStdString(planId), PaymentCompatibility::fromJson(value));
        }
    }
    return entries;
}

// Keeps the order of the array, and a failing entry fails the whole list.
template <typename Entry>
std::vector<Entry> listOf(const Json &object, std::string_view key) {
    std::vector<Entry> entries;
    for (const Json *entry : json::objectList(object, key)) {
        entries.push_back(Entry::fromJson(*entry));
    }
    return entries;
}

} // namespace

// The code and currency are read as required texts although the plan does not store them, so a
// plan without them is treated like one without an id.
PaymentPlan PaymentPlan::fromJson(const Json &object) {
    json::requireObjectValue(object, "plan");
    PaymentPlan plan;
    plan.id = json::requireText(object, "id");
    plan.name = json::requireText(object, "name");
    plan.durationDays = json::requireInteger(object, "durationDays");
    plan.amountMinor = json::requireInteger(object, "amountMinor");
    plan.badge = text(object, "badge");
    plan.nameRu = text(object, "nameRu");
    plan.nameEn = text(object, "nameEn");
    // The translated badges stay optional, so an absent badge can be told from an empty one,
    // unlike the translated names above.
    plan.badgeRu = json::optionalText(object, "badgeRu");
    plan.badgeEn = json::optionalText(object, "badgeEn");
    (void)json::requireText(object, "code");
    (void)json::requireText(object, "currency");
    return plan;
}

QString PaymentPlan::nameFor(const QString &languageCode) const {
    return localisedName(languageCode, name, nameRu, nameEn);
}

// Reduces the status to three values and fills in a reason where needed. A status of "supported"
// alone keeps an empty reason, "maybe" alone becomes "unknown" with reason "unknown", and "maybe"
// with reason "limit" becomes "unknown" with reason "limit".
PaymentCompatibility PaymentCompatibility::fromJson(const Json &object) {
    const auto given = json::textIf(object, "status");
    // An empty optional compares unequal to both texts, so `known` also guarantees that `given`
    // holds a value when it is dereferenced below.
    const bool known = given == QLatin1String("supported") || given == QLatin1String("unsupported");
    PaymentCompatibility compatibility{known ? *given : QStringLiteral("unknown"), {}};
    const auto reason = json::textIf(object, "reason");
    // Trimming serves only to detect a blank reason; the text is stored as it was sent.
    if (reason && !reason->trimmed().isEmpty()) {
        compatibility.reason = *reason;
    } else if (!known) {
        compatibility.reason = QStringLiteral("unknown");
    }
    return compatibility;
}

// The same pair that fromJson yields for an object with neither status nor reason.
PaymentCompatibility PaymentCompatibility::unknown() { return {QStringLiteral("unknown"), QStringLiteral("unknown")}; }

// Only the id is required. The other fields have fallbacks, so a method with sparse details still
// appears in the catalogue.
PaymentMethod PaymentMethod::fromJson(const Json &object) {
    json::requireObjectValue(object, "payment method");
    PaymentMethod method;
    method.id = json::requireInteger(object, "id");
    method.officialName = text(object, "officialName");
    method.currency = json::textOr(object, "currency", QStringLiteral("RUB"));
    method.category = json::textOr(object, "category", QStringLiteral("wallet"));
    method.nameZh = text(object, "nameZh");
    method.nameRu = text(object, "nameRu");
    method.nameEn = text(object, "nameEn");
    method.descriptionZh = text(object, "descriptionZh");
    method.descriptionRu = text(object, "descriptionRu");
    method.descriptionEn = text(object, "descriptionEn");
    method.iconUrl = text(object, "iconUrl");
    method.recommended = json::boolOr(object, "recommended", false);
    // The rate stays text, and nothing here converts it to a number.
    method.userFeeRate = json::textOr(object, "userFeeRate", QStringLiteral("0"));
    method.planCompatibility = compatibilityOf(object);
    (void)json::optionalText(object, "merchantFeeRate");
    (void)json::optionalText(object, "limitMin");
    (void)json::optionalText(object, "limitMax");
    return method;
}

QString PaymentMethod::nameFor(const QString &languageCode) const {
    // Codes other than "zh" and "ru" select English. All branches are members of the same type, so
    // the reference binds to the chosen one without a copy.
    const QString &name = languageCode == QLatin1String("zh")   ? nameZh
                          : languageCode == QLatin1String("ru") ? nameRu
                                                                : nameEn;
    // The fallback is the official name, not another language as in localisedName.
    return name.isEmpty() ? officialName : name;
}

// Searches the pairs in order and returns the first match. A plan that is not listed gets
// "unknown", so callers need no separate case for it.
PaymentCompatibility PaymentMethod::compatibilityForPlan(const QString &planId) const {
    for (const auto &[plan, compatibility] : planCompatibility) {
        if (plan == planId) {
            return compatibility;
        }
    }
    return PaymentCompatibility::unknown();
}

// Both "unsupported" and "unknown" give false; use compatibilityForPlan where the difference or
// the reason matters.
bool PaymentMethod::supportsPlan(const QString &planId) const {
    return compatibilityForPlan(planId).status == QLatin1String("supported");
}

PaymentCatalog PaymentCatalog::fromJson(const Json &object) {
    json::requireObjectValue(object, "payment catalog");
    // Plans and methods are read even when the catalogue is marked unavailable, so a bad entry
    // fails the read in that case too.
    return {json::boolOr(object, "available", false), listOf<PaymentPlan>(object, "plans"),
            listOf<PaymentMethod>(object, "methods")};
}

PaymentOrder PaymentOrder::fromJson(const Json &object) {
    json::requireObjectValue(object, "payment order");
    PaymentOrder order;
    order.number = json::requireText(object, "number");
    order.planName = json::requireText(object, "planName");
    order.planNameRu = text(object, "planNameRu");
    order.planNameEn = text(object, "planNameEn");
    order.durationDays = json::requireInteger(object, "durationDays");
    order.amountMinor = json::requireInteger(object, "amountMinor");
    order.paymentMethod = json::requireInteger(object, "paymentMethod");
    order.channelName = text(object, "channelName");
    order.status = json::requireText(object, "status");
    order.createdAt = json::requireDate(object, "createdAt");
    order.checkoutUrl = json::optionalText(object, "checkoutUrl");
    // The payment time and both membership ends may be missing, as for an order that is not paid
    // yet.
    order.paidAt = json::lenientDate(object, "paidAt");
    order.allowedUntilBefore = json::lenientDate(object, "allowedUntilBefore");
    order.allowedUntilAfter = json::lenientDate(object, "allowedUntilAfter");
    order.reconciliationError = text(object, "reconciliationError");
    (void)json::requireText(object, "id");
    (void)json::requireText(object, "planId");
    (void)json::requireText(object, "currency");
    return order;
}

// Orders carry their own copy of the plan's names, so no catalogue is needed to show them.
QString PaymentOrder::planNameFor(const QString &languageCode) const {
    return localisedName(languageCode, planName, planNameRu, planNameEn);
}

bool PaymentOrder::isPending() const { return status == QLatin1String("pending"); }

std::optional<QUrl> PaymentOrder::checkoutUri() const {
    // An absent link, an empty one and one made of spaces all end up as the same empty text and
    // give none.
    const QString trimmed = checkoutUrl.value_or(QString()).trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    const QUrl url(trimmed, QUrl::StrictMode);
    // User information before the host ("https://pay.example@evil.example/") passes another host
    // off as the payment provider's.
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty() || !url.userInfo().isEmpty()) {
        return std::nullopt;
    }
    return url;
}

// A "replaced" order can be continued like a pending one, but either needs a link that checkoutUri
// accepts. An order in another status gives false even if its link is still present.
bool PaymentOrder::canContinue() const {
    return (isPending() || status == QLatin1String("replaced")) && checkoutUri().has_value();
}

} // namespace tarvo::control
