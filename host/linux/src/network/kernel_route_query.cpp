/*
 * Asks the kernel for a route by building a netlink request by hand, sending it over a socket
 * opened for that one exchange and decoding the first message that comes back. QueryKernelRoute
 * runs the exchange twice: the resolved route supplies the interface, the source and the local
 * flag, and the matched table entry then overwrites the prefix length and metric. The exchanges
 * are separate, so the routing table may change between them.
 */
#include "kernel_route_query.hpp"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cstring>

namespace tarvo::host {
namespace {

// Applies to each receive, so a query with its two exchanges can block for about two seconds.
constexpr timeval kReplyLimit{1, 0};

// Sent as raw bytes, so the order of the members is the wire format. The largest request here
// needs 28 attribute bytes: 20 for an IPv6 destination and 8 for the interface.
struct RouteRequest {
    nlmsghdr header;
    rtmsg route;
    std::array<char, 64> attributes;
};

// Writes at the aligned end of the message and then moves that end, so nlmsg_len must already
// cover the header and rtmsg. For IPv4 it starts at 28, the destination takes it to 36 and an
// interface to 44. The caller keeps the total within `attributes`.
void AddAttribute(RouteRequest& request, unsigned short type, const void* data, std::size_t size) {
    char* end = reinterpret_cast<char*>(&request) + NLMSG_ALIGN(request.header.nlmsg_len);
    auto* attribute = reinterpret_cast<rtattr*>(end);
    attribute->rta_type = type;
    attribute->rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
    std::memcpy(RTA_DATA(attribute), data, size);
    request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + RTA_ALIGN(attribute->rta_len);
}

// One RTM_GETROUTE exchange; `fibMatch` asks for the table entry that matched rather than the
// route resolved for the one address.
std::optional<KernelRoute> Ask(const IpAddress& destination, std::optional<std::uint32_t> interfaceIndex,
                               bool fibMatch) {
    const int netlink = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (netlink < 0) {
        return std::nullopt;
    }
    // Without the limit a reply that never comes would block the caller for good.
    setsockopt(netlink, SOL_SOCKET, SO_RCVTIMEO, &kReplyLimit, sizeof(kReplyLimit));

    RouteRequest request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = 1;
    request.route.rtm_family = destination.ipv6 ? AF_INET6 : AF_INET;
    request.route.rtm_dst_len = destination.ipv6 ? 128 : 32;
    request.route.rtm_flags = fibMatch ? RTM_F_FIB_MATCH : 0;
    AddAttribute(request, RTA_DST, destination.bytes.data(), destination.ipv6 ? 16 : 4);
    if (interfaceIndex) {
        const std::uint32_t index = *interfaceIndex;
        AddAttribute(request, RTA_OIF, &index, sizeof(index));
    }

    std::optional<KernelRoute> result;
    std::array<char, 8192> reply{};
    if (send(netlink, &request, request.header.nlmsg_len, 0) >= 0) {
        const ssize_t size = recv(netlink, reply.data(), reply.size(), 0);
        auto* header = reinterpret_cast<nlmsghdr*>(reply.data());
        // The kernel reports a failed lookup as an NLMSG_ERROR message, so the type test turns
        // that into no route, as a timeout or failed send also ends.
        if (size > 0 && NLMSG_OK(header, static_cast<unsigned>(size)) && header->nlmsg_type == RTM_NEWROUTE) {
            auto* route = static_cast<rtmsg*>(NLMSG_DATA(header));
            KernelRoute found;
            found.prefixLength = route->rtm_dst_len;
            found.local = route->rtm_type == RTN_LOCAL;
            int length = static_cast<int>(RTM_PAYLOAD(header));
            for (rtattr* attribute = RTM_RTA(route); RTA_OK(attribute, length);
                 attribute = RTA_NEXT(attribute, length)) {
                if (attribute->rta_type == RTA_OIF) {
                    std::memcpy(&found.interfaceIndex, RTA_DATA(attribute), sizeof(found.interfaceIndex));
                } else if (attribute->rta_type == RTA_PRIORITY) {
                    std::memcpy(&found.metric, RTA_DATA(attribute), sizeof(found.metric));
                } else if (attribute->rta_type == RTA_PREFSRC) {
                    IpAddress source;
                    source.ipv6 = destination.ipv6;
                    // The source has the destination's family, which therefore decides how many
                    // bytes to copy.
                    std::memcpy(source.bytes.data(), RTA_DATA(attribute), destination.ipv6 ? 16 : 4);
                    found.source = FormatAddress(source);
                }
            }
            result = found;
        }
    }
    close(netlink);
    return result;
}

}  // namespace

std::optional<KernelRoute> QueryKernelRoute(const IpAddress& destination, std::optional<std::uint32_t> interfaceIndex) {
    std::optional<KernelRoute> route = Ask(destination, interfaceIndex, false);
    if (!route) {
        return std::nullopt;
    }
    // The resolved route names the source; the matched table entry its prefix and metric.
    const std::optional<KernelRoute> entry = Ask(destination, interfaceIndex, true);
    if (!entry) {
        // Told to leave by an interface that no table entry leads through, the kernel assumes the
        // destination is on that link: that is no route (as Windows answers for such a link).
        return interfaceIndex ? std::nullopt : route;
    }
    // The resolved route describes the single address: for an IPv4 host reached through a /24
    // entry it says 32, and the entry corrects this to 24.
    route->prefixLength = entry->prefixLength;
    route->metric = entry->metric;
    return route;
}

}  // namespace tarvo::host
