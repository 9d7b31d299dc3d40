/*
 * Asks PowerShell in one query for the interface alias of a live IPv4 default route and reduces
 * the answer to an alias or none.
 */
#include "platforms/windows/physical_interface.hpp"

namespace tarvo::platforms {

namespace {

const QString defaultRouteScript = QStringLiteral(
    "Get-NetRoute -AddressFamily IPv4 -DestinationPrefix '0.0.0.0/0' | "
    "Where-Object { $_.InterfaceAlias -ne 'tarvo' -and $_.State -eq 'Alive' } | "
    "Sort-Object RouteMetric | Select-Object -First 1 -ExpandProperty InterfaceAlias");

} // namespace

QCoro::Task<std::optional<QString>> PowerShellPhysicalInterface::defaultRouteInterface() {
    auto asking = _query.run(defaultRouteScript);
    const std::optional<QString> alias = co_await asking;
    // An empty answer becomes none, so callers have a single case to test.
    co_return alias && !alias->isEmpty() ? alias : std::nullopt;
}

} // namespace tarvo::platforms
