/*
 * Composes the parts of the service and passes construction, routes and saved state on to them.
 * Several parts hold references to parts built before them, so the order of the members matters.
 * The five parts with saved state each own one key of a single JSON object, and restoring reads
 * the same keys back.
 */
#include "domain/demo_service.hpp"

#include "domain/connectivity_check.hpp"
#include "domain/exit_echo.hpp"
#include "domain/trial_usage.hpp"

namespace tarvo::devserver {

// Members are built in the order the class declares them, whatever the order written here;
// _accounts has to stay first, as _devices already reads its accounts.
DemoService::DemoService(const DemoContext &context, const Json &seed)
    : _accounts(context, seed), _devices(context, _accounts), _vpn(context, _accounts, _devices, seed),
      _payments(context, _accounts, seed), _notifications(context, _accounts), _diagnostics(_devices),
      _support(context, _accounts, _diagnostics, seed), _updates(context, seed) {}

// _vpn, _diagnostics and _updates have no entry, so a restart leaves them as their constructors
// made them.
Json DemoService::saveState() const {
    return Json{{"accounts", _accounts.saveState()},
                {"devices", _devices.saveState()},
                {"payments", _payments.saveState()},
                {"notifications", _notifications.saveState()},
                {"support", _support.saveState()}};
}

// Replaces part after part: a state without "payments" throws at that line, with accounts and
// devices already replaced.
void DemoService::restoreState(const Json &state) {
    _accounts.restoreState(state.at("accounts"));
    _devices.restoreState(state.at("devices"));
    _payments.restoreState(state.at("payments"));
    _notifications.restoreState(state.at("notifications"));
    _support.restoreState(state.at("support"));
}

void DemoService::addRoutes(RouteTable &routes) {
    _accounts.addRoutes(routes);
    _devices.addRoutes(routes);
    _vpn.addRoutes(routes);
    _payments.addRoutes(routes);
    _notifications.addRoutes(routes);
    _diagnostics.addRoutes(routes);
    _support.addRoutes(routes);
    _updates.addRoutes(routes);
    addExitEchoRoutes(routes);
    addConnectivityCheckRoute(routes);
    addTrialUsageRoutes(routes, _accounts);
}

} // namespace tarvo::devserver
