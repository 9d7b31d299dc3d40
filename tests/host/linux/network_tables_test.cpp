// The Linux host's readings of the kernel's tables, over a folder laid out as /sys/class/net
// and files laid out as /proc/net/route and /etc/resolv.conf, and its route questions to the
// kernel in a network namespace of the test's own.

#include "network/kernel_route_query.hpp"
#include "network/linux_interfaces.hpp"
#include "own_network_namespace.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <net/if.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

namespace tarvo::host {
namespace {

namespace fs = std::filesystem;

// One link as the kernel would describe it under /sys/class/net. The text fields are written to
// their files unchanged, so a row can hold whatever the kernel may print there.
struct Link {
    const char* name;
    int index;
    int type;
    const char* operstate;
    const char* flags;
    const char* carrier;  // nullptr: the kernel refuses to tell
    const char* driver;   // nullptr: no device behind the link
    const char* devtype;  // nullptr: none
    bool tun;
    int lowerIndex = 0;  // 0: the link is its own lower link
};

void Write(const fs::path& file, const std::string& text) {
    std::ofstream(file) << text << "\n";
}

// Gives each link a folder with one file per attribute. What a link lacks is left out instead of
// being written empty, because the reader has to cope with its absence. The folder returned lies
// under root, which must outlive its use, and exists only if there is at least one link.
fs::path MakeClassNet(const fs::path& root, const std::vector<Link>& links) {
    const fs::path classNet = root / "class-net";
    for (const Link& link : links) {
        const fs::path folder = classNet / link.name;
        fs::create_directories(folder);
        Write(folder / "ifindex", std::to_string(link.index));
        Write(folder / "type", std::to_string(link.type));
        Write(folder / "operstate", link.operstate);
        Write(folder / "flags", link.flags);
        // The kernel fails a read of carrier while a link is down; here the file is simply not
        // there, so the reader gets no value either way.
        if (link.carrier != nullptr) {
            Write(folder / "carrier", link.carrier);
        }
        // DEVTYPE in this file is where the "wireguard" and "wlan" of the expected descriptions
        // come from.
        std::ofstream uevent(folder / "uevent");
        uevent << "INTERFACE=" << link.name << "\n";
        if (link.devtype != nullptr) {
            uevent << "DEVTYPE=" << link.devtype << "\n";
        }
        if (link.driver != nullptr) {
            fs::create_directories(root / "drivers" / link.driver);
            fs::create_directories(folder / "device");
            // As in sysfs, the driver is named by the last part of the symlink's target and not by
            // a file's content. The target folder is created first so that the symlink resolves.
            fs::create_symlink(root / "drivers" / link.driver, folder / "device" / "driver");
        }
        if (link.tun) {
            // The kernel gives this file to tun and tap links alone, so its presence tells such a
            // link from others of type 65534, such as wg0.
            Write(folder / "tun_flags", "0x1001");
        }
        // An ordinary link names its own index here. veth0 has index 9 but names 12, its peer, and
        // that difference is what marks it as paired.
        Write(folder / "iflink", std::to_string(link.lowerIndex == 0 ? link.index : link.lowerIndex));
    }
    return classNet;
}

TEST(LinuxInterfaces, StatesTypesAndDescriptionsFromSysfs) {
    const QTemporaryDir root;
    // The links are listed out of index order on purpose, so that the sorting shows. Several have
    // the operstate "unknown", which decides nothing alone: lo, wg0 and ppp0 with carrier 1 count
    // as up, while tarvo with carrier 0 and gre1 with no carrier and without the up bit in its
    // flags count as down.
    const fs::path classNet = MakeClassNet(
        root.path().toStdString(),
        {
            {"wg0", 5, 65534, "unknown", "0x91", "1", nullptr, "wireguard", false},
            {"eth0", 2, 1, "up", "0x1003", "1", "virtio_net", nullptr, false},
            {"lo", 1, 772, "unknown", "0x9", "1", nullptr, nullptr, false},
            {"tarvo", 6, 65534, "unknown", "0x1091", "0", nullptr, nullptr, true},
            {"wlan0", 3, 1, "dormant", "0x1003", "0", "iwlwifi", "wlan", false},
            {"ifb0", 4, 1, "down", "0x82", nullptr, nullptr, nullptr, false},
            {"ppp0", 7, 512, "unknown", "0x10d1", "1", nullptr, nullptr, false},
            {"gre1", 8, 778, "unknown", "0x80", nullptr, nullptr, nullptr, false},
            {"veth0", 9, 1, "up", "0x1003", "1", nullptr, nullptr, false, 12},
        });
    const std::optional<std::vector<LinuxInterface>> interfaces = ReadLinuxInterfaces(classNet);
    ASSERT_TRUE(interfaces);
    // The kernel's link types are translated, for example 1 to 6 and 772 to the loopback type. A
    // link counts as hardware through a device driver, as eth0 does, or through a different lower
    // link, as veth0 does; ifb0 has neither. A description joins driver and devtype with a space,
    // as in "iwlwifi wlan".
    const struct {
        const char* name;
        OperState state;
        std::uint32_t type;
        bool hardware;
        const char* description;
    } expected[] = {
        {"lo", OperState::up, kIfTypeSoftwareLoopback, false, ""},
        {"eth0", OperState::up, 6, true, "virtio_net"},
        {"wlan0", OperState::other, 6, true, "iwlwifi wlan"},
        {"ifb0", OperState::down, 6, false, ""},
        {"wg0", OperState::up, kIfTypePropVirtual, false, "wireguard"},
        {"tarvo", OperState::down, kIfTypePropVirtual, false, "tun"},  // no carrier: nobody holds it yet
        {"ppp0", OperState::up, kIfTypePpp, false, ""},
        {"gre1", OperState::down, kIfTypeTunnel, false, ""},
        {"veth0", OperState::up, 6, true, ""},  // a namespace's uplink, paired with a link outside
    };
    // An assertion, since the loop below indexes both lists by the same number.
    ASSERT_EQ(interfaces->size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const LinuxInterface& interface = (*interfaces)[i];
        EXPECT_EQ(interface.name, expected[i].name) << "in the order of their indexes";
        EXPECT_EQ(interface.traits.alias, expected[i].name);
        EXPECT_EQ(interface.state, expected[i].state) << expected[i].name;
        EXPECT_EQ(interface.traits.type, expected[i].type) << expected[i].name;
        EXPECT_EQ(interface.traits.hardware, expected[i].hardware) << expected[i].name;
        EXPECT_EQ(interface.traits.description, expected[i].description) << expected[i].name;
    }
    std::string product;
    // The positions follow the sorted list: 4 is wg0, although it was written first, 1 is eth0, 8
    // is veth0 and 3 is ifb0.
    EXPECT_EQ(ClassifyAdapter((*interfaces)[4].traits, false, product), "tunnel") << "a WireGuard link";
    EXPECT_EQ(ClassifyAdapter((*interfaces)[1].traits, false, product), "uplink");
    EXPECT_EQ(ClassifyAdapter((*interfaces)[8].traits, false, product), "uplink") << "a veth";
    EXPECT_EQ(ClassifyAdapter((*interfaces)[3].traits, false, product), "other") << "a link without a device";
    // A folder that cannot be read gives no value, so a caller can tell it from a computer without
    // links.
    EXPECT_FALSE(ReadLinuxInterfaces(classNet / "missing"));
}

TEST(LinuxInterfaces, RoutesOfTheMainTableByInterfaceIndex) {
    const QTemporaryDir root;
    const fs::path file = fs::path(root.path().toStdString()) / "route";
    std::ofstream(file) << "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
                           "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
                           "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
                           "tarvo\t00000000\t00000000\t0001\t0\t0\t0\t00000080\t0\t0\t0\n"
                           "tarvo\t00000080\t00000000\t0001\t0\t0\t0\t00000080\t0\t0\t0\n"
                           "gone0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n"
                           "broken\n";
    // Routes name their interface while the result carries an index, so the name and index are
    // what this reading needs.
    std::vector<LinuxInterface> interfaces(2);
    interfaces[0].name = "eth0";
    interfaces[0].index = 2;
    interfaces[1].name = "tarvo";
    interfaces[1].index = 9;
    const std::optional<std::vector<Ipv4RouteEntry>> routes = ReadLinuxIpv4Routes(interfaces, file);
    ASSERT_TRUE(routes);
    ASSERT_EQ(routes->size(), 4u);
    const std::pair<std::uint64_t, std::pair<std::uint32_t, int>> expected[] = {
        {2, {0x00000000, 0}}, {2, {0xC0000200, 24}}, {9, {0x00000000, 1}}, {9, {0x80000000, 1}}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ((*routes)[i].interfaceId, expected[i].first);
        EXPECT_EQ((*routes)[i].destination, expected[i].second.first);
        EXPECT_EQ((*routes)[i].prefixLength, expected[i].second.second);
    }
    EXPECT_FALSE(ReadLinuxIpv4Routes(interfaces, file.string() + ".missing"));
}

// Laid out like a computer's network: the veth "up0" with an address and the default route, its
// other end "up1" up without any route. Asked to leave by a link, the kernel on its own assumes
// the destination is on that link; a route through it is only one that a table entry leads along.
TEST(KernelRouteQuery, ARouteThroughALinkIsOneThatATableEntryLeadsAlong) {
    const OwnNetworkNamespace network;
    if (!network.entered()) {
        GTEST_SKIP() << "this process may not create a network namespace";
    }
    // The shell inherits the network namespace entered above, so these links are made there. The
    // commands are chained, so a failure at any step skips the test instead of running it on half
    // a network.
    if (std::system("ip link add up0 type veth peer name up1 2>/dev/null && ip link set up0 up && ip link set up1 up "
                    "&& ip address add 192.0.2.10/24 dev up0 && ip route add default via 192.0.2.1 dev up0") != 0) {
        GTEST_SKIP() << "no ip (iproute2) or no veth links here";
    }
    const std::uint32_t up0 = if_nametoindex("up0");
    const std::uint32_t up1 = if_nametoindex("up1");
    struct Case {
        const char* label;
        const char* destination;
        std::optional<std::uint32_t> through;
        std::optional<int> prefixLength;  // none: no route
    };
    const Case cases[] = {
        {"the best route", "1.1.1.1", std::nullopt, 0},
        {"the default route through its link", "1.1.1.1", up0, 0},
        {"the link's own subnet", "192.0.2.7", up0, 24},
        {"a link that no entry leads along", "1.1.1.1", up1, std::nullopt},
        {"a subnet that is not on the link", "192.0.2.7", up1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::optional<KernelRoute> route = QueryKernelRoute(*ParseAddressLiteral(c.destination), c.through);
        // Also checks the rows without a length, where the query has to give no route at all.
        EXPECT_EQ(route.has_value(), c.prefixLength.has_value());
        // The check above does not stop the test, so this keeps a wrong result from dereferencing
        // an empty optional.
        if (route && c.prefixLength) {
            EXPECT_EQ(route->prefixLength, *c.prefixLength);
            // The rows that expect a route all lead through up0, even the first, which leaves the
            // choice of link to the kernel.
            EXPECT_EQ(route->interfaceIndex, up0);
            // The routes name no source, so the kernel picks the address of the link the packet
            // leaves by.
            EXPECT_EQ(route->source, "192.0.2.10");
        }
    }
}

TEST(LinuxInterfaces, ResolverServersAndSearchDomains) {
    const QTemporaryDir root;
    const fs::path file = fs::path(root.path().toStdString()) / "resolv.conf";
    // search and domain replace each other, so the later "domain corp.example" drops old.example,
    // while nameserver lines add up in order. The second server keeps its scope "%2", without
    // which a link-local address does not say which link it is on. The comment and options lines
    // add nothing.
    std::ofstream(file) << "# generated\nnameserver 10.0.0.53\nsearch old.example\nnameserver fe80::1%2\n"
                           "domain corp.example\noptions edns0\n";
    const ResolverSettings settings = ReadResolverSettings(file);
    EXPECT_THAT(settings.servers, ::testing::ElementsAre("10.0.0.53", "fe80::1%2"));
    EXPECT_THAT(settings.searchDomains, ::testing::ElementsAre("corp.example")) << "the last line holds";
}

}  // namespace
}  // namespace tarvo::host
