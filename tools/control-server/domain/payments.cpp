/*
 * Answers the payment routes from a seeded catalog and a list of orders held in memory. create()
 * appends an order as pending, opening its checkout page marks it paid and extends the account's
 * membership, and the client learns of that by asking confirm() or orders() again. The order's
 * JSON record is both the stored state and the reply, and its status field decides what the
 * handlers allow. Deleting changes that status and keeps the record.
 */
#include "domain/payments.hpp"

#include <algorithm>
#include <cstring>

namespace tarvo::devserver {
namespace {

// Seed keys that steer the demo and are not part of the catalog reply: a provider's refusal, and
// orders whose checkout URL is plain http (which the client must never open).
constexpr char kRejectsWith[] = "rejectsWith";
constexpr char kHttpCheckout[] = "httpCheckout";
// Icon URLs of the seed may name the server itself.
constexpr char kServerPlaceholder[] = "{server}";

// The payment-method icons the server serves itself, by name: small images of each accepted
// format, and the answers a client must refuse (a page, one byte over the size limit, a miss).
ApiReply icon(const QString &name) {
    const auto image = [](const char *type, const char *base64) {
        ApiReply reply;
        reply.contentType = type;
        reply.body = QByteArray::fromBase64(base64);
        return reply;
    };
    if (name == QLatin1String("card.png")) {
        return image("image/png", "iVBORw0KGgoAAAANSUhEUgAAAAgAAAAIAQMAAAD+wSzIAAAAA1BMVEUvgO1xUzqJAAAAC0lEQVQI12NgQAUAABAAAaHFIcEAAAAASUVORK5CYII=");
    }
    if (name == QLatin1String("bank.jpg")) {
        return image("image/jpeg", "/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAMCAgICAgMCAgIDAwMDBAYEBAQEBAgGBgUGCQgKCgkICQkKDA8MCgsOCwkJDRENDg8QEBEQCgwSExIQEw8QEBD/2wBDAQMDAwQDBAgEBAgQCwkLEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBD/wAARCAAIAAgDAREAAhEBAxEB/8QAFAABAAAAAAAAAAAAAAAAAAAABP/EABQQAQAAAAAAAAAAAAAAAAAAAAD/xAAVAQEBAAAAAAAAAAAAAAAAAAAGCP/EABQRAQAAAAAAAAAAAAAAAAAAAAD/2gAMAwEAAhEDEQA/ADiiXH//2Q==");
    }
    if (name == QLatin1String("crypto.webp")) {
        return image("image/webp", "UklGRjgAAABXRUJQVlA4ICwAAADQAQCdASoIAAgAAgA0JaACdLoB+AADsAD+7xUH/nYLVWb70v/M0M8lHjgAAA==");
    }
    if (name == QLatin1String("page.png")) {
        ApiReply reply;
        reply.contentType = "text/html; charset=utf-8";
        reply.body = "<!doctype html><p>not an image</p>";
        return reply;
    }
    if (name == QLatin1String("huge.png")) {
        ApiReply reply;
        reply.contentType = "image/png";
        // 1,048,577 is 1024 * 1024 + 1, so the body passes a limit of 1 MiB by a single byte.
        reply.body = QByteArray(1'048'577, 'x');
        return reply;
    }
    return ApiReply::error(404, "not_found", "no such icon");
}

ApiReply page(int status, const QString &text) {
    ApiReply reply;
    reply.status = status;
    reply.contentType = "text/html; charset=utf-8";
    reply.body = "<!doctype html><html><body><h1>" + text.toHtmlEscaped().toUtf8() +
                 "</h1><p>Tarvo development control server: no money has changed hands.</p></body></html>";
    return reply;
}

// The catalog's list under `key`, or an empty list.
const Json &listIn(const Json &catalog, const char *key) {
    // Static because the function returns a reference, which must outlive the call. A value that
    // is not an array is treated like a missing key, so callers can loop over the result untested.
    static const Json empty = Json::array();
    const auto it = catalog.find(key);
    return it != catalog.end() && it->is_array() ? *it : empty;
}

} // namespace

Payments::Payments(const DemoContext &context, Accounts &accounts, const Json &seed)
    : _context(context), _accounts(accounts), _catalog(seed.value("payments", Json::object())) {}

// The handlers capture this, so the object must stay alive and in place for as long as the table
// can call them. A {placeholder} in a path arrives in request.parameters, counted from 0.
void Payments::addRoutes(RouteTable &routes) {
    const QString orders = QStringLiteral("/api/v1/payments/orders");
    routes.add("GET", QStringLiteral("/api/v1/payments/catalog"),
               [this](const ApiRequest &r) { return catalog(r); });
    routes.add("GET", orders, [this](const ApiRequest &r) { return this->orders(r); });
    routes.add("POST", orders, [this](const ApiRequest &r) { return create(r); });
    routes.add("POST", orders + QStringLiteral("/{number}/confirm"),
               [this](const ApiRequest &r) { return confirm(r); });
    routes.add("POST", orders + QStringLiteral("/{number}/delete"),
               [this](const ApiRequest &r) { return remove(r); });
    routes.add("GET", QStringLiteral("/checkout/{number}"), [this](const ApiRequest &r) { return checkout(r); });
    routes.add("GET", QStringLiteral("/_dev/payment-icons/{name}"),
               [](const ApiRequest &r) { return icon(r.parameters.at(0)); });
    routes.add("POST", QStringLiteral("/_dev/payments/orders/{number}/settle"),
               [this](const ApiRequest &r) { return settle(r); });
}

// Deleted orders are saved as well, so a resent requestId still finds its order in the next run.
// nextNumber goes along so that numbers already given out are not issued again.
Json Payments::saveState() const {
    Json orders = Json::array();
    for (const Order &order : _orders) {
        orders.push_back(
            Json{{"accountId", order.accountId}, {"requestId", order.requestId}, {"record", order.record}});
    }
    return Json{{"orders", orders}, {"nextNumber", _nextNumber}};
}

void Payments::restoreState(const Json &state) {
    // Everything is parsed into locals first and moved into the members at the end, so an
    // exception from at(), get() or the check below leaves the current orders in place.
    std::deque<Order> orders;
    for (const Json &entry : state.at("orders")) {
        Json record = entry.at("record");
        // The handlers compare both fields as strings, and checkout() converts the status to
        // std::string, which throws on another JSON type. For a missing field at() throws by
        // itself.
        if (!record.is_object() || !record.at("number").is_string() || !record.at("status").is_string()) {
            throw FormatException(QStringLiteral("an order without its number or status"));
        }
        orders.push_back(Order{entry.at("accountId").get<std::string>(), entry.at("requestId").get<std::string>(),
                               std::move(record)});
    }
    const int nextNumber = state.at("nextNumber").get<int>();
    _orders = std::move(orders);
    _nextNumber = nextNumber;
}

const Json *Payments::plan(const std::string &id) const {
    for (const Json &entry : listIn(_catalog, "plans")) {
        if (entry.value("id", std::string()) == id) {
            return &entry;
        }
    }
    return nullptr;
}

const Json *Payments::method(std::int64_t id) const {
    for (const Json &entry : listIn(_catalog, "methods")) {
        if (entry.value("id", std::int64_t{-1}) == id) {
            return &entry;
        }
    }
    return nullptr;
}

ApiReply Payments::catalog(const ApiRequest &request) {
    (void)_accounts.authenticate(request);
    // Works on a copy, because create() still needs the steering keys in _catalog that are removed
    // from the reply below.
    Json reply = _catalog;
    for (Json &entry : reply["methods"]) {
        entry.erase(kRejectsWith);
        entry.erase(kHttpCheckout);
        std::string url = entry.value("iconUrl", std::string());
        // For example, "{server}/_dev/payment-icons/card.png" becomes the base URL followed by
        // "/_dev/payment-icons/card.png". Other URLs stay as the seed has them.
        if (const auto at = url.find(kServerPlaceholder); at != std::string::npos) {
            entry["iconUrl"] = url.replace(at, std::strlen(kServerPlaceholder), _context.baseUrl.toStdString());
        }
    }
    return ApiReply::json(reply);
}

ApiReply Payments::orders(const ApiRequest &request) {
    const Account &account = _accounts.authenticate(request);
    Json list = Json::array();
    // Newest first; deleted orders are gone from the list.
    for (auto it = _orders.rbegin(); it != _orders.rend(); ++it) {
        if (it->accountId == account.id && it->record["status"] != "deleted") {
            list.push_back(it->record);
        }
    }
    return ApiReply::json(Json{{"orders", list}});
}

ApiReply Payments::create(const ApiRequest &request) {
    const Account &account = _accounts.authenticate(request);
    const Json body = request.jsonBody();
    const std::string requestId = requiredText(body, "requestId");
    // The same request sent again (after a lost answer) gets the same order.
    for (const Order &order : _orders) {
        // Request ids count per account, so two accounts may use the same one. The check runs
        // before plan and method are looked at, so a repeat gets the stored record with its
        // present status and uses up no number.
        if (order.accountId == account.id && order.requestId == requestId) {
            return ApiReply::json(order.record);
        }
    }
    const std::string planId = requiredText(body, "planId");
    const Json *chosenPlan = plan(planId);
    const auto methodId = body.find("paymentMethod");
    // A missing id, or one sent as text such as "3" instead of 3, leaves the pointer null and is
    // refused together with unknown ids.
    const Json *chosenMethod =
        methodId != body.end() && methodId->is_number_integer() ? method(methodId->get<std::int64_t>()) : nullptr;
    if (!chosenPlan || !chosenMethod) {
        throw ApiError::invalidInput("unknown plan or payment method");
    }
    // Missing entries fall back to an empty object and then to an empty status, so a method has to
    // list the plan as "supported" explicitly to be accepted.
    const Json compatibility =
        chosenMethod->value("planCompatibility", Json::object()).value(planId, Json::object());
    if (compatibility.value("status", std::string()) != "supported") {
        throw ApiError::invalidInput("this payment method cannot pay for this plan");
    }
    // The refusal comes before the order named in "replaces" is touched and before a number is
    // drawn, so a failed attempt leaves the earlier order as it was.
    if (chosenMethod->contains(kRejectsWith)) {
        throw ApiError(422, "payment_provider_rejected", chosenMethod->value(kRejectsWith, std::string()));
    }
    if (const std::string replaces = trimmedText(body, "replaces"); !replaces.empty()) {
        // ownOrder() throws for an unknown, foreign or deleted number, which ends the request
        // without a new order. An order that is no longer pending keeps its status, and the new
        // one is created all the same.
        Json &replaced = ownOrder(account, replaces).record;
        if (replaced["status"] == "pending") {
            replaced["status"] = "replaced";
        }
    }

    // _nextNumber starts at 1, so the first order is DEV100001 and the second DEV100002.
    const std::string number = "DEV" + std::to_string(100000 + _nextNumber++);
    QString checkoutBase = _context.baseUrl;
    if (chosenMethod->value(kHttpCheckout, false)) {
        checkoutBase.replace(QStringLiteral("https://"), QStringLiteral("http://"));
    }
    // The plan's terms are copied into the order, and checkout() takes durationDays from here, so
    // an order restored in a later run keeps its terms even if the catalog has changed. checkout()
    // fills in the null fields.
    Json record{{"id", _context.shortId("order-")},
                {"number", number},
                {"planId", planId},
                {"planName", chosenPlan->value("name", std::string())},
                {"planNameRu", chosenPlan->value("nameRu", std::string())},
                {"planNameEn", chosenPlan->value("nameEn", std::string())},
                {"durationDays", chosenPlan->value("durationDays", 30)},
                {"amountMinor", chosenPlan->value("amountMinor", 0)},
                {"currency", chosenPlan->value("currency", std::string("RUB"))},
                {"paymentMethod", chosenMethod->value("id", 0)},
                {"channelName", chosenMethod->value("officialName", std::string())},
                {"status", "pending"},
                {"createdAt", _context.nowText()},
                {"checkoutUrl", (checkoutBase + QStringLiteral("/checkout/")).toStdString() + number},
                {"paidAt", nullptr},
                {"allowedUntilBefore", nullptr},
                {"allowedUntilAfter", nullptr},
                {"reconciliationError", ""}};
    _orders.push_back(Order{account.id, requestId, record});
    return ApiReply::json(record);
}

// Throws the same error for an unknown number, another account's order and a deleted one, so the
// caller cannot tell them apart. The reference leads into _orders, so writes through it change the
// stored record.
Payments::Order &Payments::ownOrder(const Account &account, const std::string &number) {
    const auto it = std::find_if(_orders.begin(), _orders.end(), [&](const Order &order) {
        return order.accountId == account.id && order.record["number"] == number;
    });
    if (it == _orders.end() || it->record["status"] == "deleted") {
        throw ApiError::notFound();
    }
    return *it;
}

// Changes nothing and reports the record as it stands, so a client can ask repeatedly until the
// checkout page has turned the status to "paid".
ApiReply Payments::confirm(const ApiRequest &request) {
    const Account &account = _accounts.authenticate(request);
    return ApiReply::json(ownOrder(account, request.parameters.at(0).toStdString()).record);
}

ApiReply Payments::remove(const ApiRequest &request) {
    const Account &account = _accounts.authenticate(request);
    Json &record = ownOrder(account, request.parameters.at(0).toStdString()).record;
    if (record["status"] != "pending") {
        throw ApiError(409, "conflict", "only a pending order can be deleted");
    }
    // The record stays in _orders, so checkout() answers 409 for this number rather than 404, and
    // create() still recognises its requestId.
    record["status"] = "deleted";
    return ApiReply::json(record);
}

ApiReply Payments::settle(const ApiRequest &request) {
    const std::string number = request.parameters.at(0).toStdString();
    const Json body = request.jsonBody();
    const std::string status = requiredText(body, "status");
    if (status != "failed" && status != "cancelled") {
        throw ApiError::invalidInput("an order is settled \"failed\" or \"cancelled\" here");
    }
    const auto it = std::find_if(_orders.begin(), _orders.end(),
                                 [&](const Order &order) { return order.record["number"] == number; });
    if (it == _orders.end()) {
        throw ApiError::notFound();
    }
    it->record["status"] = status;
    // Leaving the field out stores an empty text, which clears an error from an earlier call.
    it->record["reconciliationError"] = body.value("reconciliationError", std::string());
    serverLog(QStringLiteral("order %1 settled %2").arg(QString::fromStdString(number), QString::fromStdString(status)));
    return ApiReply::json(it->record);
}

ApiReply Payments::checkout(const ApiRequest &request) {
    const std::string number = request.parameters.at(0).toStdString();
    const auto it = std::find_if(_orders.begin(), _orders.end(),
                                 [&](const Order &order) { return order.record["number"] == number; });
    if (it == _orders.end()) {
        return page(404, QStringLiteral("Unknown order"));
    }
    Json &record = it->record;
    const std::string status = record["status"];
    // Answering here keeps a page reload from extending the membership again: a 30-day order
    // opened twice adds its 30 days once.
    if (status == "paid") {
        return page(200, QStringLiteral("Order %1 is already paid").arg(QString::fromStdString(number)));
    }
    // A replaced order stays payable through its old link, while deleted, failed and cancelled
    // ones end here.
    if (status != "pending" && status != "replaced") {
        return page(409, QStringLiteral("Order %1 can no longer be paid").arg(QString::fromStdString(number)));
    }
    Account *account = _accounts.byId(it->accountId);
    if (!account) {
        return page(404, QStringLiteral("Unknown account"));
    }
    // Has to be read before extendMembership() changes the date; an account without a date gives
    // null.
    record["allowedUntilBefore"] = account->allowedUntil ? Json(isoText(*account->allowedUntil)) : Json();
    _accounts.extendMembership(*account, record["durationDays"].get<std::int64_t>());
    // The dereference relies on extendMembership() leaving a date set, also for an account that
    // had none.
    record["allowedUntilAfter"] = isoText(*account->allowedUntil);
    record["paidAt"] = _context.nowText();
    record["status"] = "paid";
    serverLog(QStringLiteral("order %1 paid").arg(QString::fromStdString(number)));
    return page(200, QStringLiteral("Order %1 is paid. Return to Tarvo.").arg(QString::fromStdString(number)));
}

} // namespace tarvo::devserver
