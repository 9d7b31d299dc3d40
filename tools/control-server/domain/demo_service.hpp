#pragma once

#include "domain/client_updates.hpp"
#include "domain/diagnostics.hpp"
#include "domain/notifications.hpp"
#include "domain/payments.hpp"
#include "domain/support.hpp"
#include "domain/vpn.hpp"

namespace tarvo::devserver {

// The whole demo service, built from one seed and serving every API route.
class DemoService {
public:
    DemoService(const DemoContext &context, const Json &seed);
    void addRoutes(RouteTable &routes);
    [[nodiscard]] Devices &devices() { return _devices; }

    // What using the service changes and a server started again keeps: accounts with their
    // sessions, devices with their tokens, orders, read marks and support conversations. A
    // restore that throws on a malformed state may leave the service half restored: build a new
    // one from the seed then.
    [[nodiscard]] Json saveState() const;
    void restoreState(const Json &state);

private:
    Accounts _accounts;
    Devices _devices;
    Vpn _vpn;
    Payments _payments;
    Notifications _notifications;
    Diagnostics _diagnostics;
    Support _support;
    ClientUpdates _updates;
};

} // namespace tarvo::devserver
