/*
 * Issues six-digit codes into mailboxes kept in memory and checks them when they are used. Sending
 * puts a code at the front of its mailbox, and take() accepts only that newest one, once. Delivery
 * reports run beside this: a script set for an address is consumed by its next status token, whose
 * polls then step through the statuses. Addresses are lower-cased before each lookup, so spellings
 * that differ in case share one mailbox, script and request count.
 */
#include "domain/email_codes.hpp"

#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace tarvo::devserver {
namespace {

constexpr auto kCodeLifetime = std::chrono::minutes(10);
constexpr auto kRequestWindow = std::chrono::hours(1);
constexpr std::size_t kRequestsPerWindow = 5;

std::string lower(const std::string &text) { return QString::fromStdString(text).toLower().toStdString(); }

std::string addressOf(const Json &body) {
    const std::string address = lower(trimmedText(body, "to"));
    if (address.empty()) {
        throw ApiError::invalidInput("name the address as \"to\"");
    }
    return address;
}

// Wrong, expired, used and missing codes all get this one answer.
ApiError invalidCode() { return ApiError(400, "email_code_invalid", "the code is invalid or expired"); }

} // namespace

void EmailCodes::addRoutes(RouteTable &routes) {
    routes.add("GET", QStringLiteral("/_dev/mail"), [this](const ApiRequest &r) { return mailbox(r); });
    routes.add("POST", QStringLiteral("/_dev/delivery"), [this](const ApiRequest &r) { return scriptDelivery(r); });
    routes.add("POST", QStringLiteral("/_dev/mail/expire"), [this](const ApiRequest &r) { return expire(r); });
}

// A sliding window: requests an hour old or older leave from the front, and five that remain
// refuse the next. After requests at 10:00, 10:10, 10:20, 10:30 and 10:40, one at 10:50 is refused
// and one at 11:00 passes. A refused request is not recorded, so it does not lengthen the wait.
void EmailCodes::countRequest(const std::string &email) {
    std::deque<Instant> &requests = _requests[lower(email)];
    const Instant now = _context.now();
    while (!requests.empty() && requests.front() + kRequestWindow <= now) {
        requests.pop_front();
    }
    if (requests.size() >= kRequestsPerWindow) {
        throw ApiError(429, "email_code_limited", "too many code requests for this address");
    }
    requests.push_back(now);
}

void EmailCodes::send(const std::string &email, const std::string &purpose) {
    char code[8];
    // Zeros fill the code up to six digits, so 42 becomes "000042". The largest value, 999999, and
    // the closing null fit into the eight characters.
    std::snprintf(code, sizeof code, "%06llu", static_cast<unsigned long long>(_context.random.below(1'000'000)));
    // The front place makes this the only code that take() will accept, whatever the purpose of
    // the one before it.
    _mail[lower(email)].push_front(Mail{code, purpose, _context.now()});
    serverLog(QStringLiteral("e-mail code for %1 (%2): %3")
                  .arg(QString::fromStdString(email), QString::fromStdString(purpose), QLatin1String(code)));
}

std::optional<std::string> EmailCodes::statusToken(const std::string &email) {
    // Without a script, the first poll answers "submitted" and later ones "accepted_by_server".
    DeliveryScript script{{"submitted", "accepted_by_server"}};
    if (const auto scripted = _scripts.find(lower(email)); scripted != _scripts.end()) {
        // A script serves one token: it is moved out and erased, so the next token has the default
        // again, and an untracked script is used up too.
        script = std::move(scripted->second);
        _scripts.erase(scripted);
    }
    if (!script.tracked) {
        return std::nullopt;
    }
    std::string token = _context.token("delivery-");
    _deliveries[token] = Delivery{std::move(script.statuses)};
    return token;
}

std::string EmailCodes::pollStatus(const std::string &statusToken) {
    const auto delivery = _deliveries.find(statusToken);
    if (delivery == _deliveries.end() || delivery->second.statuses.empty()) {
        return "unknown";
    }
    const std::vector<std::string> &statuses = delivery->second.statuses;
    // polls++ gives the count before this poll: with two statuses, three polls read indexes 0, 1
    // and 1. The check for an empty list above keeps size() - 1 from wrapping around.
    return statuses[std::min(delivery->second.polls++, statuses.size() - 1)];
}

void EmailCodes::take(const std::string &email, const std::string &purpose, const std::string &code) {
    const auto mail = _mail.find(lower(email));
    if (mail == _mail.end() || mail->second.empty()) {
        throw invalidCode();
    }
    const Mail &latest = mail->second.front();
    // The end of the lifetime is exclusive: a code sent at 12:00:00 still works at 12:09:59 but
    // not at 12:10:00.
    if (latest.expired || latest.purpose != purpose || latest.code != code ||
        latest.sentAt + kCodeLifetime <= _context.now()) {
        throw invalidCode();
    }
    mail->second.front().expired = true; // used up; it stays in the mailbox
}

// Lists used and expired codes as well; an address without mail gets an empty list, not an error.
ApiReply EmailCodes::mailbox(const ApiRequest &request) const {
    const std::string address =
        lower(request.query.queryItemValue(QStringLiteral("to"), QUrl::FullyDecoded).trimmed().toStdString());
    Json list = Json::array();
    if (const auto mail = _mail.find(address); mail != _mail.end()) {
        for (const Mail &entry : mail->second) {
            list.push_back(Json{{"code", entry.code}, {"purpose", entry.purpose}, {"sentAt", isoText(entry.sentAt)}});
        }
    }
    return ApiReply::json(Json{{"mail", list}});
}

// The script is stored only after the whole body has passed, so a rejected one leaves an earlier
// script in place and an accepted one replaces it.
ApiReply EmailCodes::scriptDelivery(const ApiRequest &request) {
    const Json body = request.jsonBody();
    DeliveryScript script;
    const Json tracked = body.value("statusToken", Json(true));
    const Json statuses = body.value("statuses", Json::array());
    if (!tracked.is_boolean() || !statuses.is_array()) {
        throw ApiError::invalidInput("\"statusToken\" is true or false, \"statuses\" a list of texts");
    }
    script.tracked = tracked.get<bool>();
    for (const Json &status : statuses) {
        if (!status.is_string()) {
            throw ApiError::invalidInput("statuses are texts");
        }
        script.statuses.push_back(status.get<std::string>());
    }
    if (script.tracked && script.statuses.empty()) {
        throw ApiError::invalidInput("give \"statuses\", or \"statusToken\": false");
    }
    _scripts[addressOf(body)] = std::move(script);
    return ApiReply::json(Json::object());
}

ApiReply EmailCodes::expire(const ApiRequest &request) {
    // For an address without mail, this lookup adds an empty mailbox, which take() treats like a
    // missing one.
    for (Mail &entry : _mail[addressOf(request.jsonBody())]) {
        entry.expired = true;
    }
    return ApiReply::json(Json::object());
}

} // namespace tarvo::devserver
