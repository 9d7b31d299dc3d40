#pragma once
// The interface of a tun inbound, brought up as the proxy core brings up its adapter: the TUN
// device is opened without persistence, so the interface goes away when the process ends. The
// stand-in reads no packets from it: on loopback the traffic it carries goes over `lo`, which the
// kernel's local table keeps ahead of any route on the interface.

#include "stand_in_config.hpp"

#include <stdexcept>

namespace tarvo::standin {

// A step the system refused; the text names the step and the system's reason.
class TunError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TunInterface {
public:
    // Creates the interface with its MTU and IPv4 address, still down; throws TunError.
    explicit TunInterface(TunInbound inbound);
    ~TunInterface();
    TunInterface(const TunInterface &) = delete;
    TunInterface &operator=(const TunInterface &) = delete;

    void bringUp();
    // Puts the inbound's routes on the interface (an existing one is kept).
    void addRoutes();

private:
    TunInbound _inbound;
    int _device = -1;
};

} // namespace tarvo::standin
