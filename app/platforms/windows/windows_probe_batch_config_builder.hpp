#pragma once

#include "domain/node/node_profile.hpp"

#include <QString>

#include <string>
#include <vector>

namespace tarvo::platforms {

// The configuration of one probe batch core: one loopback mixed inbound per node, each routed to
// that node's outbound, leaving through the physical interface and resolving names itself (IPv4).
class WindowsProbeBatchConfigBuilder {
public:
    // Compact JSON. `ports[i]` is node i's inbound port. Throws ArgumentException when ports and
    // nodes differ in number or are empty, ConnectionException for a node whose outbound the
    // configuration writer cannot express.
    [[nodiscard]] std::string build(const std::vector<int> &ports, const std::vector<node::NodeProfile> &nodes,
                                    const QString &interfaceAlias) const;
};

} // namespace tarvo::platforms
