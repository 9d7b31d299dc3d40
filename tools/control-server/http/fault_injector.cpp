/*
 * Keeps a list of deliberate failures and hands them to the requests that match. An admin POST is
 * parsed and checked by Fault::fromJson, gets its id in add and then waits in _faults until take
 * finds it by method and route pattern. A fault with a count leaves the list at its last hit, one
 * without stays until clear. A fault is only data here; whoever calls take has to act it out.
 */
#include "http/fault_injector.hpp"

#include <QScopeGuard>

#include <algorithm>
#include <array>
#include <utility>

namespace tarvo::devserver {
namespace {

// Read in both directions, by kindNamed for input and by nameOf for output, so a new kind needs
// one entry here. Without it the kind cannot be requested and would be listed as "status".
constexpr std::array kKindNames{
    std::pair{Fault::Kind::slow, "slow"},
    std::pair{Fault::Kind::status, "status"},
    std::pair{Fault::Kind::malformedJson, "malformed_json"},
    std::pair{Fault::Kind::oversized, "oversized"},
    std::pair{Fault::Kind::unauthorized, "unauthorized"},
    std::pair{Fault::Kind::revokedDevice, "revoked_device"},
    std::pair{Fault::Kind::drop, "drop"},
};

Fault::Kind kindNamed(const std::string &name) {
    for (const auto &[kind, text] : kKindNames) {
        if (name == text) {
            return kind;
        }
    }
    throw ApiError::invalidInput("unknown fault kind: " + name);
}

const char *nameOf(Fault::Kind kind) {
    for (const auto &[value, text] : kKindNames) {
        if (value == kind) {
            return text;
        }
    }
    return "status";
}

// The largest values a fault takes: a body the server can build in memory, a delay a timer can
// hold, a count that fits.
constexpr qint64 kMaxBytes = 64 * 1024 * 1024;
constexpr qint64 kMaxDelayMs = 24 * 60 * 60 * 1000;
constexpr qint64 kMaxTimes = 1'000'000;

// An absent or null key gives the fallback, which is not checked against the range; a present
// value must be an integer within both bounds, ends included.
qint64 integerOr(const Json &object, const char *key, qint64 fallback, qint64 minimum, qint64 maximum) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return fallback;
    }
    const auto value = json::strictInteger(*it);
    if (!value || *value < minimum || *value > maximum) {
        throw ApiError::invalidInput(std::string(key) + " must be an integer from " + std::to_string(minimum) +
                                     " to " + std::to_string(maximum));
    }
    return *value;
}

} // namespace

// Every number is checked whatever the kind, so a "drop" with status 99 is refused although it
// would not use the status.
Fault Fault::fromJson(const Json &object) {
    Fault fault;
    fault.route = QString::fromStdString(requiredText(object, "route"));
    fault.kind = kindNamed(requiredText(object, "kind"));
    if (const std::string method = trimmedText(object, "method"); !method.empty()) {
        // take compares methods exactly and the server passes them in capitals, so "post" has to
        // become "POST" here. A blank method stays unset and matches any request.
        fault.method = QByteArray::fromStdString(method).toUpper();
    }
    fault.delay = std::chrono::milliseconds(integerOr(object, "delayMs", 30'000, 0, kMaxDelayMs));
    fault.status = static_cast<int>(integerOr(object, "status", 503, 100, 599));
    if (const std::string code = trimmedText(object, "code"); !code.empty()) {
        fault.code = code;
    }
    // A body that is not a string is ignored, not refused.
    if (const auto it = object.find("body"); it != object.end() && it->is_string()) {
        fault.body = QByteArray::fromStdString(it->get<std::string>());
    }
    // The smallest JSON body of this shape is {"padding":""}.
    fault.bytes = integerOr(object, "bytes", 2'097'153, 14, kMaxBytes);
    // Absent or null leaves the count unset, which means no limit; the fallback of 1 below is
    // therefore not reached.
    if (object.contains("times") && !object["times"].is_null()) {
        fault.remaining = static_cast<int>(integerOr(object, "times", 1, 1, kMaxTimes));
    }
    return fault;
}

// Unset optional values are listed as null. The body is left out, so the list does not show
// whether one was given.
Json Fault::toJson() const {
    Json object{{"id", id}, {"route", route.toStdString()}, {"kind", nameOf(kind)}};
    object["method"] = method ? Json(method->toStdString()) : Json();
    object["delayMs"] = delay.count();
    object["status"] = status;
    object["code"] = code ? Json(*code) : Json();
    object["bytes"] = bytes;
    object["times"] = remaining ? Json(*remaining) : Json();
    return object;
}

void FaultInjector::addRoutes(RouteTable &routes) {
    const QString path = QStringLiteral("/_dev/faults");
    routes.add("GET", path, [this](const ApiRequest &) { return ApiReply::json(toJson()); });
    routes.add("POST", path, [this](const ApiRequest &request) {
        return ApiReply::json(add(Fault::fromJson(request.jsonBody())).toJson(), 201);
    });
    routes.add("DELETE", path, [this](const ApiRequest &) {
        clear();
        return ApiReply::json(toJson());
    });
}

Fault &FaultInjector::add(Fault fault) {
    // clear does not reset the counter, so an id is not given out twice in one run.
    fault.id = _nextId++;
    // The reference points into the vector and holds only until the list changes next.
    return _faults.emplace_back(std::move(fault));
}

void FaultInjector::clear() {
    _faults.clear();
}

Json FaultInjector::toJson() const {
    Json list = Json::array();
    for (const Fault &fault : _faults) {
        list.push_back(fault.toJson());
    }
    return Json{{"faults", list}};
}

std::optional<Fault> FaultInjector::take(QByteArrayView method, const QString &pattern) {
    // The oldest match wins: a "*" fault added first takes the request before a later one for the
    // exact route. The comparison is with the route's pattern, such as
    // "/_dev/accounts/{id}/trial", not with the path that was requested.
    const auto it = std::find_if(_faults.begin(), _faults.end(), [&](const Fault &fault) {
        const bool routeMatches = fault.route == QLatin1String("*") || fault.route == pattern;
        return routeMatches && (!fault.method || *fault.method == method);
    });
    if (it == _faults.end()) {
        return std::nullopt;
    }
    // With "times" 2, the first hit lowers the count to 1 and returns a copy; the second lowers it
    // to 0 and removes the fault.
    if (it->remaining && --*it->remaining == 0) {
        // Its last hit: it leaves the list once it has been moved into the answer.
        const auto leave = qScopeGuard([&] { _faults.erase(it); });
        return std::move(*it);
    }
    // A copy, so that clearing or changing the list does not affect a fault already being played.
    return *it;
}

} // namespace tarvo::devserver
