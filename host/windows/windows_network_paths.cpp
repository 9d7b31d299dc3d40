/*
 * Asks the IP Helper and Remote Access APIs about adapters, interfaces and routes and turns the
 * answers into plain records with UTF-8 text. An interface is known across the queries by the
 * 64-bit value of its LUID, so what one query returns can be looked up with another; an interface
 * index is used where routes are chosen. Nothing is kept between calls, so two queries in a row
 * can see different network states. A Windows call that fails shows up as an empty result,
 * nullopt, 0 or an AdapterRead code.
 */
#include "windows_network_paths.h"

#include "utf8.h"

#include <iphlpapi.h>
#include <ras.h>
#include <raserror.h>

#include <cstring>
#include <vector>

namespace tarvo::host {
namespace {

// Bytes offered to the first read. When they are too few, the call reports the size it needs and
// the next read offers that.
constexpr ULONG kInitialAdapterBuffer = 16384;
// Limits the retries: the adapter list can grow between the read that reports a size and the read
// that uses it.
constexpr int kAdapterReads = 3;

using RasConnection = RASCONNW;

// The structure starts zeroed, so port, flow information and scope id stay 0. IPv4 uses the first
// 4 of the address bytes, IPv6 all 16, copied in the order they have.
SOCKADDR_INET SocketAddressOf(const IpAddress& address) {
    SOCKADDR_INET socketAddress{};
    if (address.ipv6) {
        socketAddress.Ipv6.sin6_family = AF_INET6;
        std::memcpy(&socketAddress.Ipv6.sin6_addr, address.bytes.data(), 16);
    } else {
        socketAddress.Ipv4.sin_family = AF_INET;
        std::memcpy(&socketAddress.Ipv4.sin_addr, address.bytes.data(), 4);
    }
    return socketAddress;
}

// Keeps the order of the list; a null `first` gives an empty vector. An entry that FormatAddress
// can't express stays in as "".
std::vector<std::string> AddressTexts(const IP_ADAPTER_DNS_SERVER_ADDRESS* first) {
    std::vector<std::string> texts;
    for (const auto* entry = first; entry != nullptr; entry = entry->Next) {
        texts.push_back(FormatAddress(entry->Address.lpSockaddr));
    }
    return texts;
}

std::vector<std::string> AddressTexts(const IP_ADAPTER_UNICAST_ADDRESS* first) {
    std::vector<std::string> texts;
    for (const auto* entry = first; entry != nullptr; entry = entry->Next) {
        texts.push_back(FormatAddress(entry->Address.lpSockaddr));
    }
    return texts;
}

}  // namespace

std::string FormatAddress(const SOCKADDR* address) {
    if (address == nullptr) {
        return {};
    }
    IpAddress ip;
    std::uint32_t scope = 0;
    // The family tells which structure the pointer really refers to, so it is checked before
    // either cast.
    if (address->sa_family == AF_INET) {
        std::memcpy(ip.bytes.data(), &reinterpret_cast<const SOCKADDR_IN*>(address)->sin_addr, 4);
    } else if (address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const SOCKADDR_IN6*>(address);
        ip.ipv6 = true;
        std::memcpy(ip.bytes.data(), &v6->sin6_addr, 16);
        scope = v6->sin6_scope_id;
    } else {
        return {};
    }
    // Calls the two-argument overload; for IPv4 the scope is still 0 here.
    return tarvo::host::FormatAddress(ip, scope);
}

std::map<std::uint64_t, std::string> QueryRasVpnNames() {
    std::vector<RasConnection> connections(1);
    // Remote Access reads the structure size from the first entry, so it has to be set before the
    // call.
    connections[0].dwSize = sizeof(RASCONNW);
    DWORD bytes = sizeof(RASCONNW);
    DWORD count = 0;
    DWORD result = RasEnumConnectionsW(connections.data(), &bytes, &count);
    if (result == ERROR_BUFFER_TOO_SMALL) {
        // Rounds up to whole entries: for an entry size S, 2S bytes give 2 entries and 2S + 1
        // bytes give 3.
        connections.assign((bytes + sizeof(RASCONNW) - 1) / sizeof(RASCONNW), RasConnection{});
        for (RASCONNW& connection : connections) {
            connection.dwSize = sizeof(RASCONNW);
        }
        bytes = static_cast<DWORD>(connections.size() * sizeof(RASCONNW));
        // There is one retry; if this call fails too, the result is an empty map.
        result = RasEnumConnectionsW(connections.data(), &bytes, &count);
    }
    std::map<std::uint64_t, std::string> names;
    if (result != ERROR_SUCCESS) {
        return names;
    }
    for (DWORD i = 0; i < count && i < connections.size(); ++i) {
        const RASCONNW& connection = connections[i];
        // Ordinal and ignoring case, so the user's locale has no influence; -1 marks
        // null-terminated strings.
        if (CompareStringOrdinal(connection.szDeviceType, -1, L"vpn", -1, TRUE) != CSTR_EQUAL) {
            continue;
        }
        NET_LUID luid{};
        // The entry name is looked up as an interface alias. A connection without such an
        // interface is left out.
        if (ConvertInterfaceAliasToLuid(connection.szEntryName, &luid) == NO_ERROR) {
            names[luid.Value] = ToUtf8(connection.szEntryName);
        }
    }
    return names;
}

// Appends to `adapters` without clearing it, and leaves it untouched unless the result is ok.
NetworkPathSource::AdapterRead WindowsNetworkPathSource::ReadAdapters(std::vector<AdapterRecord>& adapters) {
    constexpr ULONG kFlags = GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_ANYCAST;
    ULONG size = kInitialAdapterBuffer;
    std::vector<unsigned char> buffer;
    // Starts as an overflow so that the loop makes its first read.
    ULONG result = ERROR_BUFFER_OVERFLOW;
    // Each overflow writes the needed size to `size`, which the next round allocates. An overflow
    // on the third read ends as failed.
    for (int read = 0; read < kAdapterReads && result == ERROR_BUFFER_OVERFLOW; ++read) {
        buffer.resize(size);
        result = GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr,
                                      reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (result == ERROR_NO_DATA) {
        return AdapterRead::noData;
    }
    if (result != NO_ERROR) {
        return AdapterRead::failed;
    }
    // The list and its strings lie inside `buffer`, so the records take copies as std::string
    // before it is freed.
    for (auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
         adapter = adapter->Next) {
        AdapterRecord record;
        record.luid = adapter->Luid.Value;
        record.up = adapter->OperStatus == IfOperStatusUp;
        record.type = adapter->IfType;
        record.dns = AddressTexts(adapter->FirstDnsServerAddress);
        record.primarySuffix = ToUtf8(adapter->DnsSuffix);
        for (const auto* suffix = adapter->FirstDnsSuffix; suffix != nullptr; suffix = suffix->Next) {
            record.additionalSuffixes.push_back(ToUtf8(suffix->String));
        }
        record.addresses = AddressTexts(adapter->FirstUnicastAddress);
        record.ipv4Metric = adapter->Ipv4Metric;
        record.ipv6Metric = adapter->Ipv6Metric;
        adapters.push_back(std::move(record));
    }
    return AdapterRead::ok;
}

std::map<std::uint64_t, std::string> WindowsNetworkPathSource::RasVpnNames() {
    return QueryRasVpnNames();
}

std::optional<InterfaceTraits> WindowsNetworkPathSource::InterfaceRow(std::uint64_t luid) {
    MIB_IF_ROW2 row{};
    row.InterfaceLuid.Value = luid;
    // The LUID is the lookup key; the interface index stays 0.
    if (GetIfEntry2(&row) != NO_ERROR) {
        return std::nullopt;
    }
    return InterfaceTraits{ToUtf8(row.Alias), ToUtf8(row.Description), row.Type,
                           row.InterfaceAndOperStatusFlags.HardwareInterface != FALSE};
}

std::uint32_t WindowsNetworkPathSource::BestInterfaceIndex(const IpAddress& destination) {
    SOCKADDR_INET address = SocketAddressOf(destination);
    DWORD index = 0;
    if (GetBestInterfaceEx(reinterpret_cast<SOCKADDR*>(&address), &index) != NO_ERROR) {
        // 0 is not a valid interface index, so it can stand for "no route found".
        return 0;
    }
    return index;
}

std::optional<std::uint32_t> WindowsNetworkPathSource::InterfaceIndex(std::uint64_t luid) {
    NET_LUID netLuid{};
    netLuid.Value = luid;
    NET_IFINDEX index = 0;
    if (ConvertInterfaceLuidToIndex(&netLuid, &index) != NO_ERROR) {
        return std::nullopt;
    }
    return index;
}

std::optional<BestRoute> WindowsNetworkPathSource::BestRouteThrough(const IpAddress& destination,
                                                                     std::uint32_t interfaceIndex) {
    const SOCKADDR_INET address = SocketAddressOf(destination);
    MIB_IPFORWARD_ROW2 route{};
    SOCKADDR_INET source{};
    // The interface is given by index, with no LUID and no source address, so Windows picks the
    // source for this route and returns it in `source`.
    if (GetBestRoute2(nullptr, interfaceIndex, nullptr, &address, 0, &route, &source) != NO_ERROR) {
        return std::nullopt;
    }
    return BestRoute{route.InterfaceLuid.Value, route.DestinationPrefix.PrefixLength, route.Metric,
                     route.Loopback != FALSE, FormatAddress(reinterpret_cast<const SOCKADDR*>(&source))};
}

}  // namespace tarvo::host
