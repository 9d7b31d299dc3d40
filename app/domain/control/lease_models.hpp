#pragma once

#include "base/json/json_readers.hpp"
#include "base/time/instant.hpp"

#include <QString>

#include <optional>
#include <vector>

// Node directories, leases and the lease data that travels with a started connection.
namespace tarvo::control {

using json::Json;

// One entry of a node directory.
struct ControlNodeSummary {
    QString id; // the control server's node id
    QString name;
    QString protocol;
    std::optional<QString> countryCode; // exit country: two ASCII letters, upper case

    [[nodiscard]] static ControlNodeSummary fromJson(const Json &object);
    [[nodiscard]] Json toJson() const;
    // The object's "nodes"; one bad entry fails the whole list, non-objects are skipped.
    [[nodiscard]] static std::vector<ControlNodeSummary> listFromJson(const Json &object);
    bool operator==(const ControlNodeSummary &) const = default;
};

// A node that a lease permits, with its share link.
struct ControlLeaseNode : ControlNodeSummary {
    QString config;

    [[nodiscard]] static ControlLeaseNode fromJson(const Json &object);
    bool operator==(const ControlLeaseNode &) const = default;
};

// The server's permission to connect now. The reader does not check that an allowed lease is
// complete; whoever uses it does.
struct ControlLease {
    bool allowed = false;
    std::optional<QString> reason; // the denial reason
    std::optional<QString> leaseId;
    std::optional<Instant> expiresAt;
    std::optional<Instant> graceEndsAt;
    std::vector<ControlLeaseNode> nodes;

    [[nodiscard]] static ControlLease fromJson(const Json &object);
    bool operator==(const ControlLease &) const = default;
};

// The reply of the device's node list.
struct ControlNodeList {
    bool allowed = false;
    std::optional<QString> reason;
    std::vector<ControlNodeSummary> nodes;

    [[nodiscard]] static ControlNodeList fromJson(const Json &object);
    bool operator==(const ControlNodeList &) const = default;
};

// The lease data attached to a started connection.
struct NativeLeaseGuard {
    QString controlBaseUrl; // text form of the control client's base URL
    QString deviceToken;
    QString leaseId;
    QString nodeId; // control node id of the connected node, "" when none is known
    Instant expiresAt;
    Instant graceEndsAt;

    // The guard of `lease` for a connection to `nodeId`; a lease without id, expiry or grace end
    // fails with ControlApiException "invalid_lease".
    [[nodiscard]] static NativeLeaseGuard fromLease(QString controlBaseUrl, QString deviceToken,
                                                    const ControlLease &lease, QString nodeId);
    bool operator==(const NativeLeaseGuard &) const = default;
};

} // namespace tarvo::control
