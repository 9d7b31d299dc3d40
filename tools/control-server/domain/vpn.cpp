/*
 * Hands out VPN leases and node lists to devices, from nodes that the seed supplies. The device
 * routes authenticate first and then ask denialFor whether the device may use nodes; a refusal is
 * an ordinary reply with "allowed" false, while an unknown lease or node is thrown as a 404.
 * Leases are held in memory by id. A lease reply reads the current _nodes, so a removed node is
 * also gone from the next renewal.
 */
#include "domain/vpn.hpp"

#include <algorithm>

namespace tarvo::devserver {
namespace {

// The reply keeps status 200, so a client has to read "allowed" and not the HTTP status.
Json denial(const std::string &reason) {
    return Json{{"allowed", false}, {"reason", reason}, {"nodes", Json::array()}};
}

// A length the seed gives in seconds (`secondsKey`, for short runs) or else in minutes.
std::chrono::seconds seedSeconds(const Json &seed, const char *secondsKey, const char *minutesKey, int minutes) {
    // The seconds win when both keys are present: leaseSeconds 20 with leaseMinutes 10 gives 20
    // seconds. With neither, the default applies, so 10 minutes become 600 seconds.
    if (seed.contains(secondsKey)) {
        return std::chrono::seconds(seed.at(secondsKey).get<int>());
    }
    return std::chrono::minutes(seed.value(minutesKey, minutes));
}

} // namespace

// The context, accounts and devices are kept as references and must outlive this object; the seed
// is read only here.
Vpn::Vpn(const DemoContext &context, Accounts &accounts, Devices &devices, const Json &seed)
    : _context(context), _accounts(accounts), _devices(devices), _nodes(seed.value("nodes", Json::array())),
      _leaseLifetime(seedSeconds(seed, "leaseSeconds", "leaseMinutes", 10)),
      _gracePeriod(seedSeconds(seed, "leaseGraceSeconds", "leaseGraceMinutes", 5)),
      _networkRegion(seed.value("networkRegion", Json())) {}

void Vpn::addRoutes(RouteTable &routes) {
    routes.add("POST", QStringLiteral("/api/v1/vpn/lease"), [this](const ApiRequest &r) { return acquire(r); });
    routes.add("POST", QStringLiteral("/api/v1/vpn/lease/renew"),
               [this](const ApiRequest &r) { return renew(r); });
    routes.add("GET", QStringLiteral("/api/v1/vpn/nodes"), [this](const ApiRequest &r) { return nodeList(r); });
    routes.add("GET", QStringLiteral("/api/v1/vpn/catalog"), [this](const ApiRequest &) {
        return ApiReply::json(Json{{"nodes", summaries()}});
    });
    routes.add("GET", QStringLiteral("/api/v1/network/region"), [this](const ApiRequest &) {
        return ApiReply::json(Json{{"countryCode", _networkRegion}});
    });
    // Admin (loopback peers only): the node leaves the catalog, the node lists and new leases.
    routes.add("DELETE", QStringLiteral("/_dev/nodes/{id}"), [this](const ApiRequest &r) { return removeNode(r); });
}

ApiReply Vpn::removeNode(const ApiRequest &request) {
    const std::string id = request.parameters.at(0).toStdString();
    const auto found = std::find_if(_nodes.begin(), _nodes.end(),
                                    [&id](const Json &node) { return node.value("id", std::string()) == id; });
    if (found == _nodes.end()) {
        throw ApiError::notFound();
    }
    _nodes.erase(found);
    return ApiReply::json(Json{{"nodes", summaries()}});
}

// The checks run from the device to its account to the nodes, and the first reason wins. A refused
// device therefore gets its own reason even when no nodes are left.
std::string Vpn::denialFor(const Device &device) {
    if (const auto refusal = device.refusal()) {
        return *refusal;
    }
    const Account *account = _accounts.byId(device.accountId);
    if (!account) {
        return "access_denied";
    }
    if (std::string reason = _accounts.denialReason(*account); !reason.empty()) {
        return reason;
    }
    return _nodes.empty() ? "no_available_nodes" : "";
}

Json Vpn::summaries() const {
    Json list = Json::array();
    for (const Json &node : _nodes) {
        Json summary = node;
        // The erase works on a copy. It matters because the catalog route serves this list without
        // authenticating a device; the config goes out only in lease replies.
        summary.erase("config");
        list.push_back(summary);
    }
    return list;
}

Json Vpn::leaseReply(const std::string &leaseId, const Lease &lease) const {
    return Json{{"allowed", true},
                {"leaseId", leaseId},
                {"expiresAt", isoText(lease.expiresAt)},
                {"graceEndsAt", isoText(lease.graceEndsAt)},
                {"nodes", _nodes}};
}

ApiReply Vpn::acquire(const ApiRequest &request) {
    const Device &device = _devices.authenticate(request);
    if (const std::string reason = denialFor(device); !reason.empty()) {
        return ApiReply::json(denial(reason));
    }
    const std::string leaseId = _context.token("lease-");
    const Instant expiresAt = _context.now() + _leaseLifetime;
    // The grace period starts where the lease ends: with the defaults, a lease taken at 12:00
    // expires at 12:10 and its grace ends at 12:15.
    const Lease &lease = _leases[leaseId] = Lease{device.id, expiresAt, expiresAt + _gracePeriod};
    return ApiReply::json(leaseReply(leaseId, lease));
}

ApiReply Vpn::renew(const ApiRequest &request) {
    const Device &device = _devices.authenticate(request);
    const std::string leaseId = requiredText(request.jsonBody(), "leaseId");
    const auto it = _leases.find(leaseId);
    // Another device's lease gets the same 404 as an unknown id, so the answer does not reveal
    // that it exists.
    if (it == _leases.end() || it->second.deviceId != device.id) {
        throw ApiError::notFound();
    }
    if (const std::string reason = denialFor(device); !reason.empty()) {
        // A denial ends the lease for good; the device must acquire a new one even if the cause
        // goes away.
        _leases.erase(it);
        return ApiReply::json(denial(reason));
    }
    // The end of the grace period decides, not expiresAt: for the 12:00 lease a renewal at 12:12
    // still works, one at exactly 12:15 is too late.
    if (it->second.graceEndsAt <= _context.now()) {
        _leases.erase(it);
        return ApiReply::json(denial("lease_expired"));
    }
    // The new term counts from now, not from the old expiry: renewed at 12:12, the lease expires
    // at 12:22 and its grace ends at 12:27.
    it->second.expiresAt = _context.now() + _leaseLifetime;
    it->second.graceEndsAt = it->second.expiresAt + _gracePeriod;
    return ApiReply::json(leaseReply(leaseId, it->second));
}

ApiReply Vpn::nodeList(const ApiRequest &request) {
    const Device &device = _devices.authenticate(request);
    if (const std::string reason = denialFor(device); !reason.empty()) {
        return ApiReply::json(denial(reason));
    }
    return ApiReply::json(Json{{"allowed", true}, {"nodes", summaries()}});
}

} // namespace tarvo::devserver
