/*
 * Reads node directories, node lists and leases from JSON and condenses a lease into the guard
 * that accompanies a connection. The directory, the node list and the lease share one helper for
 * their "nodes" array, and the entry type decides which fields an entry must have. Lease reading
 * tolerates missing ids and dates; completeness is enforced only when a guard is made from the
 * lease.
 */
#include "domain/control/lease_models.hpp"

#include "base/errors/control_api_exception.hpp"

#include <utility>

namespace tarvo::control {
namespace {

// Compares against ASCII ranges because QChar::isLetter would also accept letters of other
// scripts.
bool isAsciiLetter(QChar c) {
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

// A malformed code counts as no code and does not fail the node: "de" gives "DE", while "DEU" and
// "d1" give none.
std::optional<QString> countryCodeOf(const Json &object) {
    const auto text = json::textIf(object, "countryCode");
    if (!text || text->size() != 2 || !isAsciiLetter(text->at(0)) || !isAsciiLetter(text->at(1))) {
        return std::nullopt;
    }
    return text->toUpper();
}

// The entry type selects the reader, so lease nodes need a "config" and directory nodes do not.
template <typename Entry>
std::vector<Entry> entriesOf(const Json &object) {
    std::vector<Entry> entries;
    for (const Json *entry : json::objectList(object, "nodes")) {
        entries.push_back(Entry::fromJson(*entry));
    }
    return entries;
}

} // namespace

ControlNodeSummary ControlNodeSummary::fromJson(const Json &object) {
    json::requireObjectValue(object, "node");
    return {json::requireText(object, "id"), json::requireText(object, "name"), json::requireText(object, "protocol"),
            countryCodeOf(object)};
}

Json ControlNodeSummary::toJson() const {
    Json object = Json::object();
    object["id"] = id.toStdString();
    object["name"] = name.toStdString();
    object["protocol"] = protocol.toStdString();
    // The key is left out when there is no country, which countryCodeOf reads back as none.
    if (countryCode) {
        object["countryCode"] = countryCode->toStdString();
    }
    return object;
}

std::vector<ControlNodeSummary> ControlNodeSummary::listFromJson(const Json &object) {
    json::requireObjectValue(object, "node directory");
    return entriesOf<ControlNodeSummary>(object);
}

// The shared fields are read first, which also checks that the value is an object before "config"
// is looked up.
ControlLeaseNode ControlLeaseNode::fromJson(const Json &object) {
    ControlLeaseNode node{ControlNodeSummary::fromJson(object), {}};
    node.config = json::requireText(object, "config");
    return node;
}

ControlLease ControlLease::fromJson(const Json &object) {
    json::requireObjectValue(object, "lease");
    ControlLease lease;
    // Without the flag the lease counts as denied.
    lease.allowed = json::boolOr(object, "allowed", false);
    lease.reason = json::optionalText(object, "reason");
    lease.leaseId = json::optionalText(object, "leaseId");
    // Both dates may end up empty here; fromLease is where their absence becomes an error.
    lease.expiresAt = json::lenientDate(object, "expiresAt");
    lease.graceEndsAt = json::lenientDate(object, "graceEndsAt");
    lease.nodes = entriesOf<ControlLeaseNode>(object);
    return lease;
}

ControlNodeList ControlNodeList::fromJson(const Json &object) {
    json::requireObjectValue(object, "node list");
    ControlNodeList list;
    list.allowed = json::boolOr(object, "allowed", false);
    list.reason = json::optionalText(object, "reason");
    list.nodes = entriesOf<ControlNodeSummary>(object);
    return list;
}

NativeLeaseGuard NativeLeaseGuard::fromLease(QString controlBaseUrl, QString deviceToken, const ControlLease &lease,
                                             QString nodeId) {
    // The three optionals are dereferenced below, so this check must come first. It covers
    // completeness only; `allowed` is not consulted, which leaves that decision to the caller.
    if (!lease.leaseId || !lease.expiresAt || !lease.graceEndsAt) {
        throw ControlApiException(QStringLiteral("invalid_lease"), QStringLiteral("控制服务器返回的连接资格不完整。"));
    }
    // Values are matched to members by position. Neighbouring members share a type, so a swapped
    // pair would still compile.
    return {std::move(controlBaseUrl), std::move(deviceToken), *lease.leaseId,
            std::move(nodeId),         *lease.expiresAt,       *lease.graceEndsAt};
}

} // namespace tarvo::control
