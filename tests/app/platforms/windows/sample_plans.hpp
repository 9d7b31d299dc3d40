#pragma once
// The path plan of an ordinary machine: the node dialled at its address through the Ethernet
// uplink, IPv4 only, the second TUN address candidate free.

#include "platforms/windows/windows_path_plan.hpp"

namespace tarvo::testing {

inline platforms::WindowsPathPlan ordinaryPlan() {
    platforms::WindowsPathPlan plan;
    plan.nodeAddress = QStringLiteral("203.0.113.7");
    plan.uplink = QStringLiteral("Ethernet");
    plan.source = QStringLiteral("192.168.1.20");
    plan.ipv4 = true;
    plan.tunAddress = QStringLiteral("172.30.253.1/30");
    return plan;
}

} // namespace tarvo::testing
