#pragma once

#include "platforms/windows/windows_network_query.hpp"

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace tarvo::platforms {

// Tells which physical interface carries the IPv4 default route, for cores that must leave through
// it rather than through the client's own TUN adapter ("tarvo").
class PhysicalInterfaceSource {
public:
    virtual ~PhysicalInterfaceSource() = default;
    // The alias of the alive IPv4 default route with the lowest metric that is not the client's own
    // adapter; none when there is none or the question fails.
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> defaultRouteInterface() = 0;
};

// Windows: asks Get-NetRoute through PowerShell (within the script limit of 6 s, UTF-8 output).
class PowerShellPhysicalInterface final : public PhysicalInterfaceSource {
public:
    explicit PowerShellPhysicalInterface(NetworkQuery &query) : _query(query) {}
    [[nodiscard]] QCoro::Task<std::optional<QString>> defaultRouteInterface() override;

private:
    NetworkQuery &_query;
};

#ifndef _WIN32
// The Linux stand-in: the kernel's IPv4 routing table (/proc/net/route, or `routeTable`).
class KernelRoutePhysicalInterface final : public PhysicalInterfaceSource {
public:
    explicit KernelRoutePhysicalInterface(QString routeTable = QStringLiteral("/proc/net/route"));
    [[nodiscard]] QCoro::Task<std::optional<QString>> defaultRouteInterface() override;

private:
    QString _routeTable;
};
#endif

} // namespace tarvo::platforms
