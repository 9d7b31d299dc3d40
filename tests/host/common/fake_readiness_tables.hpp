#pragma once
// Interface and route tables set by a test; a table left unset cannot be read.

#include "tarvo/host/tun_readiness.hpp"

namespace tarvo::host::testing {

struct FakeReadinessTables final : ReadinessTables {
    std::optional<std::vector<InterfaceEntry>> interfaces;
    std::optional<std::vector<Ipv4RouteEntry>> routes;
    int routeReads = 0;

    std::optional<std::vector<InterfaceEntry>> Interfaces() override { return interfaces; }
    std::optional<std::vector<Ipv4RouteEntry>> Ipv4Routes() override {
        ++routeReads;
        return routes;
    }

    void MakeReady() {
        interfaces = {{"tarvo", OperState::up, 7}};
        routes = {{7, 0x00000000, 1}, {7, 0x80000000, 1}};
    }
};

}  // namespace tarvo::host::testing
