#pragma once
// Tells the host when the kernel's interfaces, addresses or routes change, from the routing
// netlink socket's notifications.

#include <QObject>
#include <QSocketNotifier>

#include <functional>
#include <memory>

namespace tarvo::host {

class NetworkChangeMonitor {
public:
    // `onChange` runs once for every batch of notifications the kernel sends.
    explicit NetworkChangeMonitor(std::function<void()> onChange);
    ~NetworkChangeMonitor();
    NetworkChangeMonitor(const NetworkChangeMonitor&) = delete;
    NetworkChangeMonitor& operator=(const NetworkChangeMonitor&) = delete;

    // False when the notifications cannot be subscribed to (readiness waits still poll).
    bool start();

private:
    void _drain();

    std::function<void()> _onChange;
    int _socket = -1;
    std::unique_ptr<QSocketNotifier> _notifier;
};

}  // namespace tarvo::host
