/*
 * Answers the host's questions about interfaces, addresses, routes and listening ports. The table
 * and path sources keep no data of their own: every call reads the system again, so an answer
 * shows the state at that moment. LinuxNetworkServices passes these sources to the shared
 * functions of the host library. Its readiness wait runs over the same tables, with a Qt timer
 * whose ticks make it check again. Interface indexes serve as LUIDs throughout, so the two can be
 * compared directly.
 */
#include "linux_network_services.hpp"

#include "core_guard.hpp"
#include "kernel_route_query.hpp"
#include "linux_interfaces.hpp"
#include "listener_check.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace tarvo::host {
namespace {

// Every address of every interface, by interface name, in the system's order.
std::map<std::string, std::vector<std::string>> InterfaceAddresses() {
    // Stays empty when the system gives no list; ReadAdapters then still reports its interfaces,
    // only without addresses.
    std::map<std::string, std::vector<std::string>> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return addresses;
    }
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // getifaddrs also lists interfaces that have no address, with a null pointer here.
        if (entry->ifa_addr == nullptr) {
            continue;
        }
        IpAddress address;
        std::uint32_t scope = 0;
        if (entry->ifa_addr->sa_family == AF_INET) {
            std::memcpy(address.bytes.data(), &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, 4);
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            address.ipv6 = true;
            std::memcpy(address.bytes.data(), &v6->sin6_addr, 16);
            // A link-local IPv6 address is only unique together with its interface, so the scope
            // goes along to the formatting; for IPv4 it stays 0.
            scope = v6->sin6_scope_id;
        } else {
            // Other families, such as the link-layer entries with hardware addresses, are not IP
            // addresses.
            continue;
        }
        addresses[entry->ifa_name].push_back(FormatAddress(address, scope));
    }
    freeifaddrs(list);
    return addresses;
}

}  // namespace

std::optional<std::vector<InterfaceEntry>> LinuxReadinessTables::Interfaces() {
    const std::optional<std::vector<LinuxInterface>> interfaces = ReadLinuxInterfaces();
    if (!interfaces) {
        return std::nullopt;
    }
    std::vector<InterfaceEntry> entries;
    for (const LinuxInterface& interface : *interfaces) {
        entries.push_back({interface.name, interface.state, interface.index});
    }
    return entries;
}

std::optional<std::vector<Ipv4RouteEntry>> LinuxReadinessTables::Ipv4Routes() {
    const std::optional<std::vector<LinuxInterface>> interfaces = ReadLinuxInterfaces();
    // The routes are matched to interfaces by the list read just before, so without that list
    // there is no answer either.
    return interfaces ? ReadLinuxIpv4Routes(*interfaces) : std::nullopt;
}

NetworkPathSource::AdapterRead LinuxNetworkPathSource::ReadAdapters(std::vector<AdapterRecord>& adapters) {
    const std::optional<std::vector<LinuxInterface>> interfaces = ReadLinuxInterfaces();
    // A list that could not be read and a list without entries are different results: the first is
    // a failure, the second is a system with nothing to report.
    if (!interfaces) {
        return AdapterRead::failed;
    }
    if (interfaces->empty()) {
        return AdapterRead::noData;
    }
    // The resolver's settings hold for every interface: Linux keeps them in one place.
    const ResolverSettings resolver = ReadResolverSettings();
    std::map<std::string, std::vector<std::string>> addresses = InterfaceAddresses();
    for (const LinuxInterface& interface : *interfaces) {
        AdapterRecord record;
        // The index set here is the value that InterfaceRow and InterfaceIndex later take as their
        // luid.
        record.luid = interface.index;
        record.up = interface.state == OperState::up;
        record.type = interface.traits.type;
        record.dns = resolver.servers;
        record.additionalSuffixes = resolver.searchDomains;
        // An interface without addresses gets an empty list, as the lookup creates the missing
        // entry. Moving is fine because the map is local and is not read again for that name.
        record.addresses = std::move(addresses[interface.name]);
        adapters.push_back(std::move(record));
    }
    return AdapterRead::ok;
}

std::optional<InterfaceTraits> LinuxNetworkPathSource::InterfaceRow(std::uint64_t luid) {
    const std::optional<std::vector<LinuxInterface>> interfaces = ReadLinuxInterfaces();
    if (!interfaces) {
        return std::nullopt;
    }
    // Compares with the index because ReadAdapters hands out indexes as LUIDs. An interface that
    // has gone since then gives no value.
    const auto interface = std::find_if(interfaces->begin(), interfaces->end(),
                                        [&](const LinuxInterface& candidate) { return candidate.index == luid; });
    return interface == interfaces->end() ? std::nullopt : std::optional<InterfaceTraits>(interface->traits);
}

std::uint32_t LinuxNetworkPathSource::BestInterfaceIndex(const IpAddress& destination) {
    const std::optional<KernelRoute> route = QueryKernelRoute(destination, std::nullopt);
    // 0 stands for no route; Linux numbers its interfaces from 1.
    return route ? route->interfaceIndex : 0;
}

std::optional<std::uint32_t> LinuxNetworkPathSource::InterfaceIndex(std::uint64_t luid) {
    char name[IF_NAMESIZE] = {};
    // The name itself is not used: the lookup only shows that an interface with this index exists
    // now.
    if (luid == 0 || if_indextoname(static_cast<unsigned>(luid), name) == nullptr) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(luid);
}

std::optional<BestRoute> LinuxNetworkPathSource::BestRouteThrough(const IpAddress& destination,
                                                                   std::uint32_t interfaceIndex) {
    // Unlike BestInterfaceIndex, which leaves the choice of interface open, this passes the
    // interface along with the destination.
    const std::optional<KernelRoute> route = QueryKernelRoute(destination, interfaceIndex);
    if (!route) {
        return std::nullopt;
    }
    return BestRoute{route->interfaceIndex, route->prefixLength, route->metric, route->local, route->source};
}

LinuxNetworkServices::QtTimer::QtTimer() {
    // The timer is not single-shot, so after one start it ticks at this interval until it is
    // stopped.
    _timer.setInterval(static_cast<int>(kReadinessPollMs));
}

void LinuxNetworkServices::QtTimer::onTick(std::function<void()> tick) {
    QObject::connect(&_timer, &QTimer::timeout, std::move(tick));
}

bool LinuxNetworkServices::QtTimer::Start() {
    _timer.start();
    // QTimer::start reports no result, so whether the timer is now active tells if it could be
    // started.
    return _timer.isActive();
}

LinuxNetworkServices::LinuxNetworkServices() {
    // Connected once for the object's lifetime; whether ticks arrive depends on the wait starting
    // and stopping the timer.
    _timer.onTick([this] { _wait.Recheck(); });
}

bool LinuxNetworkServices::GuardCoreProcess(std::int32_t processId) {
    // The full qualification matters: inside this class the plain name means this method, which
    // would then call itself without end. The same holds for ProcessOwnsListeners below.
    return tarvo::host::GuardCoreProcess(processId);
}

channel::Value LinuxNetworkServices::QueryNetworkPaths(const channel::Value::List& destinations) {
    LinuxNetworkPathSource source;
    return tarvo::host::QueryNetworkPaths(destinations, source);
}

bool LinuxNetworkServices::ProcessOwnsListeners(std::int32_t processId, std::int32_t firstPort,
                                                std::int32_t secondPort) {
    return tarvo::host::ProcessOwnsListeners(processId, firstPort, secondPort);
}

TunReadiness LinuxNetworkServices::QueryTunReadiness() {
    return tarvo::host::QueryTunReadiness(_tables);
}

void LinuxNetworkServices::WaitForReady(std::uint32_t limitMs, ReadinessReply reply) {
    _wait.WaitForReady(limitMs, std::move(reply));
}

void LinuxNetworkServices::CancelWait() {
    _wait.CancelWait();
}

}  // namespace tarvo::host
