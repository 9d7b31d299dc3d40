#pragma once
// The two public addresses that every route query to the host carries first: the routes to them
// tell whether IPv4 and IPv6 work, the exit verification fetches its trace from them, and the core
// configuration sends them (port 443) through the node.

namespace tarvo::platforms {

inline constexpr char kIpv4ProbeAddress[] = "1.1.1.1";
inline constexpr char kIpv6ProbeAddress[] = "2606:4700:4700::1111";

} // namespace tarvo::platforms
