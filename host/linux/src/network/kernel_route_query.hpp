#pragma once
// Asks the kernel which route it would use for a destination, as "ip route get" does, over a
// NETLINK_ROUTE socket.

#include "tarvo/host/network_paths.hpp"

#include <cstdint>
#include <optional>

namespace tarvo::host {

struct KernelRoute {
    std::uint32_t interfaceIndex = 0;
    int prefixLength = 0;     // of the routing-table entry that matched
    std::uint32_t metric = 0;
    bool local = false;       // the destination is one of this machine's addresses
    std::string source;       // the preferred source address, "" when the kernel names none
};

// The route to `destination`, leaving by `interfaceIndex` when one is given; none when the
// kernel has no such route or cannot be asked.
std::optional<KernelRoute> QueryKernelRoute(const IpAddress& destination, std::optional<std::uint32_t> interfaceIndex);

}  // namespace tarvo::host
