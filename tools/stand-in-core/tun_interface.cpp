/*
 * On Linux, creates a TUN interface from a tun inbound and configures it through ioctl requests;
 * on other systems construction throws. The constructor opens the device, names the interface and
 * sets its MTU and address, leaving it down. bringUp() has to come before addRoutes(), because the
 * kernel refuses a route through an interface that is down. The open descriptor keeps the
 * interface alive, while each stage uses a short-lived control socket for its requests.
 */
#include "tun_interface.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#ifdef __linux__
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace tarvo::standin {

#ifdef __linux__
namespace {

// Reads errno, so it belongs directly after the failed system call, before another call can
// overwrite it.
[[noreturn]] void failed(const std::string &step) {
    throw TunError(step + ": " + std::strerror(errno));
}

// The datagram socket that the interface and route requests go through.
class ControlSocket {
public:
    ControlSocket() : _socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        if (_socket < 0) {
            failed("open a control socket");
        }
    }
    ~ControlSocket() { ::close(_socket); }
    ControlSocket(const ControlSocket &) = delete;
    ControlSocket &operator=(const ControlSocket &) = delete;

    // `tolerated`: an error number that counts as done.
    void request(unsigned long code, void *argument, const std::string &step, int tolerated = 0) const {
        // A failed ioctl sets a nonzero errno, so the default of 0 tolerates no failure.
        if (::ioctl(_socket, code, argument) < 0 && errno != tolerated) {
            failed(step);
        }
    }

private:
    int _socket;
};

sockaddr ipv4Address(const std::string &text) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, text.c_str(), &address.sin_addr);
    sockaddr generic{};
    std::memcpy(&generic, &address, sizeof(address));
    return generic;
}

sockaddr ipv4Mask(int prefixLength) {
    sockaddr_in mask{};
    mask.sin_family = AF_INET;
    mask.sin_addr.s_addr = htonl(prefixLength == 0 ? 0 : ~std::uint32_t{0} << (32 - prefixLength));
    sockaddr generic{};
    std::memcpy(&generic, &mask, sizeof(mask));
    return generic;
}

ifreq interfaceRequest(const std::string &name) {
    ifreq request{};
    // The zeroed request and the limit of IFNAMSIZ - 1 keep the name NUL-terminated.
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    return request;
}

} // namespace

TunInterface::TunInterface(TunInbound inbound) : _inbound(std::move(inbound)) {
    const std::string &name = _inbound.interfaceName;
    if (name.size() >= IFNAMSIZ) {
        throw TunError("interface name \"" + name + "\" is too long");
    }
    _device = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (_device < 0) {
        failed("open /dev/net/tun");
    }
    // The destructor does not run when a constructor throws, so the handler must close the
    // descriptor itself.
    try {
        ifreq request = interfaceRequest(name);
        // Packets are bare IP, with neither an Ethernet header nor the extra packet information
        // header.
        request.ifr_flags = IFF_TUN | IFF_NO_PI;
        if (::ioctl(_device, TUNSETIFF, &request) < 0) {
            failed("create interface " + name);
        }
        // The system numbers a name with "%d" and reads one only up to a NUL: an interface of
        // another name is not the one asked for, and the steps below would miss it.
        if (const std::string made = request.ifr_name; made != name) {
            throw TunError("create interface " + name + ": the system names it " + made);
        }
        const ControlSocket control;
        ifreq mtu = interfaceRequest(name);
        mtu.ifr_mtu = _inbound.mtu;
        control.request(SIOCSIFMTU, &mtu, "set the MTU of " + name);
        if (const std::optional<Cidr> &address = _inbound.ipv4Address) {
            ifreq assigned = interfaceRequest(name);
            assigned.ifr_addr = ipv4Address(address->address);
            control.request(SIOCSIFADDR, &assigned, "give " + name + " the address " + address->address);
            // The mask must follow the address: the kernel applies it to an address already
            // present, and assigning an address sets a default mask.
            ifreq mask = interfaceRequest(name);
            mask.ifr_netmask = ipv4Mask(address->prefixLength);
            control.request(SIOCSIFNETMASK, &mask, "give " + name + " its prefix length");
        }
    } catch (...) {
        ::close(_device);
        throw;
    }
}

TunInterface::~TunInterface() {
    ::close(_device);
}

void TunInterface::bringUp() {
    const ControlSocket control;
    ifreq flags = interfaceRequest(_inbound.interfaceName);
    // Setting flags replaces the whole set, so the current ones are read first and kept.
    control.request(SIOCGIFFLAGS, &flags, "read the flags of " + _inbound.interfaceName);
    flags.ifr_flags = static_cast<short>(flags.ifr_flags | IFF_UP | IFF_RUNNING);
    control.request(SIOCSIFFLAGS, &flags, "bring " + _inbound.interfaceName + " up");
}

void TunInterface::addRoutes() {
    const ControlSocket control;
    // rt_dev takes a mutable char pointer, so this copy must outlive the requests.
    std::string device = _inbound.interfaceName;
    for (const Cidr &route : _inbound.ipv4Routes) {
        rtentry entry{};
        entry.rt_dst = ipv4Address(route.address);
        entry.rt_genmask = ipv4Mask(route.prefixLength);
        // Without RTF_GATEWAY the destination is reached directly through the device.
        entry.rt_flags = RTF_UP;
        entry.rt_dev = device.data();
        control.request(SIOCADDRT, &entry, "add the route " + route.address + "/" + std::to_string(route.prefixLength),
                        EEXIST);
    }
}

#else

// Always throws, so no object exists on which the empty methods below could run.
TunInterface::TunInterface(TunInbound inbound) : _inbound(std::move(inbound)) {
    throw TunError("the stand-in brings up tun inbounds on Linux only");
}

TunInterface::~TunInterface() = default;
void TunInterface::bringUp() {}
void TunInterface::addRoutes() {}

#endif

} // namespace tarvo::standin
