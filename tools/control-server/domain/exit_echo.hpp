#pragma once

#include "http/route_table.hpp"

namespace tarvo::devserver {

// The exit check's address-echo service for demo runs, whose nodes are loopback stand-ins:
// GET /echo/ipv4 and /echo/ipv6 answer with a fixed public documentation address of that family,
// as a public echo service answers with the exit address it sees (a loopback caller would count
// as no exit).
void addExitEchoRoutes(RouteTable &routes);

} // namespace tarvo::devserver
