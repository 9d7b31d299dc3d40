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
