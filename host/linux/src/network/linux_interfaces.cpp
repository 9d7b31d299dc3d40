/*
 * Builds the host's view of links, IPv4 routes and resolver settings from the text files that
 * Linux offers. The interface list comes first, because the route reader needs it to turn the
 * names in the route table into indexes. Links and routes answer nullopt when their source cannot
 * be opened, while a single unreadable value falls back to empty or 0 and an unusable route line
 * is skipped. Nothing is cached, so each call reads the files again.
 */
#include "linux_interfaces.hpp"

#include <algorithm>
#include <bit>
#include <fstream>
#include <sstream>
#include <system_error>

#include <arpa/inet.h>
#include <net/if_arp.h>

namespace tarvo::host {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kIffUp = 0x1;
constexpr std::uint32_t kIfTypeEthernet = 6;
constexpr std::uint32_t kIfTypeWireless = 71;

// Gives an empty text when the file cannot be opened or read. The carrier test relies on this,
// since a refused read must count as no carrier.
std::string ReadLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// A missing, empty or unparsable file gives 0, so callers cannot tell these from a real 0. Base 16
// accepts the "0x" prefix: "0x1003" gives 4099.
unsigned long ReadNumber(const fs::path& file, int base = 10) {
    const std::string text = ReadLine(file);
    try {
        return text.empty() ? 0 : std::stoul(text, nullptr, base);
    } catch (const std::exception&) {
        return 0;
    }
}

OperState StateOf(const std::string& operstate, unsigned long flags, bool carrier) {
    if (operstate == "up") {
        return OperState::up;
    }
    // Drivers that do not report an operational state, as is usual for tun and loopback links,
    // stay at "unknown" even while they work. The administrative flag and the carrier decide
    // instead: flags 0x1003 with a carrier mean up, the same flags without one mean down.
    if (operstate == "unknown") {
        return (flags & kIffUp) != 0 && carrier ? OperState::up : OperState::down;
    }
    if (operstate == "down") {
        return OperState::down;
    }
    // Takes in states such as "dormant" and also the empty text of an unreadable file.
    // QueryTunReadiness treats `other` as an adapter that is still starting.
    return OperState::other;
}

std::uint32_t InterfaceType(const fs::path& link, unsigned long linkType) {
    switch (linkType) {
    case ARPHRD_LOOPBACK: return kIfTypeSoftwareLoopback;
    case ARPHRD_PPP: return kIfTypePpp;
    case ARPHRD_NONE: return kIfTypePropVirtual;
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE: return kIfTypeTunnel;
    default: break;
    }
    // Wireless links commonly report the same link type as Ethernet, so the "wireless" folder
    // tells them apart. A type not listed above, or an unreadable one, also ends as Ethernet
    // unless that folder exists.
    std::error_code ignored;
    return fs::exists(link / "wireless", ignored) ? kIfTypeWireless : kIfTypeEthernet;
}

// Joins whichever hints exist with spaces, in a fixed order: driver name, DEVTYPE, then "tun". A
// wireless card may give "iwlwifi wlan"; a link with none of them gives an empty text.
std::string Description(const fs::path& link) {
    std::vector<std::string> parts;
    std::error_code error;
    const fs::path driver = fs::read_symlink(link / "device" / "driver", error);
    if (!error) {
        parts.push_back(driver.filename().string());
    }
    std::ifstream uevent(link / "uevent");
    for (std::string line; std::getline(uevent, line);) {
        // The search is pinned to position 0, so it tests for a prefix; 8 is the length of
        // "DEVTYPE=".
        if (line.rfind("DEVTYPE=", 0) == 0) {
            parts.push_back(line.substr(8));
        }
    }
    if (fs::exists(link / "tun_flags", error)) {
        parts.emplace_back("tun");
    }
    std::string description;
    for (const std::string& part : parts) {
        description += (description.empty() ? "" : " ") + part;
    }
    return description;
}

}  // namespace

std::optional<std::vector<LinuxInterface>> ReadLinuxInterfaces(const fs::path& classNet) {
    std::error_code error;
    fs::directory_iterator entries(classNet, error);
    if (error) {
        return std::nullopt;
    }
    std::vector<LinuxInterface> interfaces;
    for (const fs::directory_entry& entry : entries) {
        const fs::path link = entry.path();
        LinuxInterface interface;
        interface.name = link.filename().string();
        interface.index = static_cast<std::uint32_t>(ReadNumber(link / "ifindex"));
        // The carrier reads 1 while the link runs; the kernel refuses to tell it while the link is down.
        interface.state =
            StateOf(ReadLine(link / "operstate"), ReadNumber(link / "flags", 16), ReadLine(link / "carrier") == "1");
        interface.traits.alias = interface.name;
        interface.traits.description = Description(link);
        interface.traits.type = InterfaceType(link, ReadNumber(link / "type"));
        // A link with a device behind it, or one paired with or stacked on another link: a
        // network namespace's or a container's uplink is a veth, a VLAN or a macvlan.
        const unsigned long lowerIndex = ReadNumber(link / "iflink");
        // A link that stands alone names itself in iflink: index 7 with iflink 7 needs a device
        // folder to count, while index 7 with iflink 3 counts without one. 0 is left out because
        // it is also what an unreadable file gives.
        interface.traits.hardware =
            fs::exists(link / "device", error) || (lowerIndex != 0 && lowerIndex != interface.index);
        interfaces.push_back(std::move(interface));
    }
    // Directory order is unspecified; sorting by index makes the result repeatable.
    std::sort(interfaces.begin(), interfaces.end(),
              [](const LinuxInterface& a, const LinuxInterface& b) { return a.index < b.index; });
    return interfaces;
}

// An unreadable file gives nullopt, whereas a table without usable lines gives an empty list.
// Routes through a link that is not in `interfaces` are dropped, so the list should be read
// shortly before.
std::optional<std::vector<Ipv4RouteEntry>> ReadLinuxIpv4Routes(const std::vector<LinuxInterface>& interfaces,
                                                               const fs::path& file) {
    std::ifstream in(file);
    if (!in) {
        return std::nullopt;
    }
    std::vector<Ipv4RouteEntry> routes;
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
        std::istringstream columns(line);
        std::string name;
        std::string destination;
        std::string gateway;
        std::string flags;
        std::string references;
        std::string use;
        std::string metric;
        std::string mask;
        if (!(columns >> name >> destination >> gateway >> flags >> references >> use >> metric >> mask)) {
            continue;
        }
        const auto interface = std::find_if(interfaces.begin(), interfaces.end(),
                                            [&](const LinuxInterface& candidate) { return candidate.name == name; });
        if (interface == interfaces.end()) {
            continue;
        }
        try {
            // The kernel prints the addresses' bytes in memory order as one hexadecimal number.
            const auto rawDestination = static_cast<std::uint32_t>(std::stoul(destination, nullptr, 16));
            const auto rawMask = static_cast<std::uint32_t>(std::stoul(mask, nullptr, 16));
            routes.push_back({interface->index, ntohl(rawDestination), std::popcount(rawMask)});
        } catch (const std::exception&) {
            continue;
        }
    }
    return routes;
}

// Servers add up in file order, one from each nameserver line, while each search or domain line
// replaces the domains before it. A file that cannot be opened gives empty settings, and lines
// with other keywords, comments included, are ignored.
ResolverSettings ReadResolverSettings(const fs::path& file) {
    ResolverSettings settings;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string keyword;
        words >> keyword;
        if (keyword == "nameserver") {
            std::string server;
            if (words >> server) {
                settings.servers.push_back(server);
            }
        } else if (keyword == "search" || keyword == "domain") {
            settings.searchDomains.clear();  // the last of the two lines holds
            for (std::string domain; words >> domain;) {
                settings.searchDomains.push_back(domain);
            }
        }
    }
    return settings;
}

}  // namespace tarvo::host
