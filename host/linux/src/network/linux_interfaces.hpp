#pragma once
// Linux's own network tables as the host services read them: the interfaces under
// /sys/class/net, the IPv4 main routing table in /proc/net/route and the resolver's servers in
// /etc/resolv.conf. Each root is a parameter so tests can read a folder of their own.

#include "tarvo/host/network_paths.hpp"
#include "tarvo/host/tun_readiness.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::host {

struct LinuxInterface {
    std::string name;
    std::uint32_t index = 0;
    OperState state = OperState::other;
    InterfaceTraits traits;  // alias, description, interface type, hardware
};

// The interfaces in the kernel's order of indexes; none when the folder cannot be read.
// State: "up" is up; "unknown" (drivers that do not report it, such as TUN devices) is up while
// the interface is administratively up and has a carrier, else down; "down" is down; any other
// state (dormant, testing, lowerlayerdown, notpresent) counts as starting.
// Type: the link type mapped to its interface-type number (loopback 24, PPP 23, TUN 53, IP
// tunnels 131, wireless 71, Ethernet 6); hardware: a link with a physical device behind it, or
// one whose lower link is another (a veth, VLAN or macvlan: the uplink of a namespace);
// description: the device driver's name and the link's device type, as the kernel names them.
std::optional<std::vector<LinuxInterface>> ReadLinuxInterfaces(
    const std::filesystem::path& classNet = "/sys/class/net");

// The IPv4 routes of the main table, by interface index; none when the file cannot be read.
std::optional<std::vector<Ipv4RouteEntry>> ReadLinuxIpv4Routes(const std::vector<LinuxInterface>& interfaces,
                                                               const std::filesystem::path& file = "/proc/net/route");

struct ResolverSettings {
    std::vector<std::string> servers;
    std::vector<std::string> searchDomains;
};

ResolverSettings ReadResolverSettings(const std::filesystem::path& file = "/etc/resolv.conf");

}  // namespace tarvo::host
