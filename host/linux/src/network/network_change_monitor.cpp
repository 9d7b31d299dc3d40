/*
 * Subscribes to the kernel's routing notifications on a netlink socket and lets a Qt notifier call
 * back when some arrive. The messages are not parsed; their arrival alone counts as a change.
 */
#include "network_change_monitor.hpp"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <utility>

namespace tarvo::host {

NetworkChangeMonitor::NetworkChangeMonitor(std::function<void()> onChange) : _onChange(std::move(onChange)) {}

NetworkChangeMonitor::~NetworkChangeMonitor() {
    // The notifier goes first, so that it never watches a descriptor already closed.
    _notifier.reset();
    if (_socket >= 0) {
        close(_socket);
    }
}

bool NetworkChangeMonitor::start() {
    if (_socket >= 0) {
        return true;
    }
    const int netlink = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (netlink < 0) {
        return false;
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (bind(netlink, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(netlink);
        return false;
    }
    // Stored only once the bind has succeeded, so a failed start leaves the object as it was and
    // can be repeated.
    _socket = netlink;
    _notifier = std::make_unique<QSocketNotifier>(_socket, QSocketNotifier::Read);
    QObject::connect(_notifier.get(), &QSocketNotifier::activated, [this] { _drain(); });
    return true;
}

void NetworkChangeMonitor::_drain() {
    std::array<char, 16384> buffer{};
    bool changed = false;
    // The socket is non-blocking, so the loop ends when the queue is empty; several waiting
    // messages lead to one callback.
    while (recv(_socket, buffer.data(), buffer.size(), 0) > 0) {
        changed = true;
    }
    if (changed) {
        _onChange();
    }
}

}  // namespace tarvo::host
