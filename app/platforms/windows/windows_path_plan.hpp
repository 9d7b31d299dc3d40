#pragma once
// The plan of one core start's network path, made by the path planning and read by the session
// configuration and the exit verification.

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace tarvo::platforms {

// One split-DNS rule of a path plan: names under `suffix` ("" for the default server) are resolved
// by `server` through the adapter `interfaceName`.
struct WindowsDnsRule {
    QString suffix;        // lower case, no leading or trailing dot
    QString server;        // an IP address, possibly with a "%" zone
    QString interfaceName; // the adapter the query is sent through
    bool exact = false;    // the suffix is a whole host name
    bool bootstrapOnly = false;
    friend bool operator==(const WindowsDnsRule &, const WindowsDnsRule &) = default;
};

// How one core start reaches the network: the node address to dial and its uplink, the IP families
// that work, the split-DNS rules, the TUN address and the office addresses that keep their route.
struct WindowsPathPlan {
    QString nodeAddress;
    QString uplink;
    QString source;
    bool ipv4 = false;
    bool ipv6 = false;
    std::vector<WindowsDnsRule> dnsRules;
    QString tunAddress; // "a.b.c.d/30"; "" in system-proxy mode
    std::vector<std::pair<QString, QStringList>> officeNames; // at most one name
    std::vector<std::pair<QString, QString>> officeRoutes;    // address to interface name, in plan order, at most six
};

} // namespace tarvo::platforms
