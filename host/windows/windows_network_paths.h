#pragma once
// The Windows tables behind the "networkPaths" reply: adapter addresses, interface rows,
// Remote Access connections, best interfaces and best routes.

#include "tarvo/host/network_paths.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

namespace tarvo::host {

// An address as text (IPv6 with "%" and its scope id when that is not 0); "" for anything else.
std::string FormatAddress(const SOCKADDR* address);

// Active Remote Access connections of device type "vpn": interface LUID to connection name.
std::map<std::uint64_t, std::string> QueryRasVpnNames();

class WindowsNetworkPathSource final : public NetworkPathSource {
public:
    AdapterRead ReadAdapters(std::vector<AdapterRecord>& adapters) override;
    std::map<std::uint64_t, std::string> RasVpnNames() override;
    std::optional<InterfaceTraits> InterfaceRow(std::uint64_t luid) override;
    std::uint32_t BestInterfaceIndex(const IpAddress& destination) override;
    std::optional<std::uint32_t> InterfaceIndex(std::uint64_t luid) override;
    std::optional<BestRoute> BestRouteThrough(const IpAddress& destination, std::uint32_t interfaceIndex) override;
};

}  // namespace tarvo::host
