#pragma once

#include "http/route_table.hpp"

namespace tarvo::devserver {

// The connectivity check that node probes ask through each node, for demo runs on a machine that
// may have no way out: GET /generate_204 answers 204 with no body, as a public check does.
void addConnectivityCheckRoute(RouteTable &routes);

} // namespace tarvo::devserver
