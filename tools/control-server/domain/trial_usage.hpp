#pragma once

#include "domain/accounts.hpp"
#include "http/route_table.hpp"

namespace tarvo::devserver {

// Admin (loopback peers only): POST "/_dev/accounts/{id}/trial" with {"usedBytes": n} sets how
// much of a trial account's allowance is used, as the traffic of its devices would, and answers
// the account. An account without a trial is a conflict; n must lie between 0 and the limit.
void addTrialUsageRoutes(RouteTable &routes, Accounts &accounts);

} // namespace tarvo::devserver
