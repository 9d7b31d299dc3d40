#pragma once

#include "http/route_table.hpp"

namespace tarvo::devserver {

// The exit check's address-echo service for demo runs, whose nodes are loopback stand-ins:
// GET /echo/exit-address answers with one fixed public documentation address, as a public echo
// service answers with the exit address it sees (a loopback caller would count as no exit).
void addExitEchoRoute(RouteTable &routes);

} // namespace tarvo::devserver
