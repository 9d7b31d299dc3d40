#pragma once

#include "domain/devices.hpp"

#include <map>
#include <string>

namespace tarvo::devserver {

// Nodes and leases: the public catalog, the device's node list, leases with their renewal, and
// the network region. Nodes come from the seed with their share links.
class Vpn {
public:
    Vpn(const DemoContext &context, Accounts &accounts, Devices &devices, const Json &seed);
    void addRoutes(RouteTable &routes);

private:
    struct Lease {
        std::string deviceId;
        Instant expiresAt;
        Instant graceEndsAt;
    };

    [[nodiscard]] ApiReply acquire(const ApiRequest &request);
    [[nodiscard]] ApiReply renew(const ApiRequest &request);
    [[nodiscard]] ApiReply nodeList(const ApiRequest &request);
    [[nodiscard]] ApiReply removeNode(const ApiRequest &request);
    // Why the device may not use nodes now (its own state, its account's, or no nodes), or "".
    [[nodiscard]] std::string denialFor(const Device &device);
    [[nodiscard]] Json summaries() const;
    [[nodiscard]] Json leaseReply(const std::string &leaseId, const Lease &lease) const;

    const DemoContext &_context;
    Accounts &_accounts;
    Devices &_devices;
    Json _nodes;
    std::chrono::seconds _leaseLifetime;
    std::chrono::seconds _gracePeriod;
    Json _networkRegion;
    std::map<std::string, Lease> _leases; // by lease id
};

} // namespace tarvo::devserver
