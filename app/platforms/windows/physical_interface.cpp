#include "windows/physical_interface.hpp"

namespace tarvo::platforms {

namespace {

// Output as UTF-8 whatever the console's code page, so an alias in any language reads back.
const QString defaultRouteScript = QStringLiteral(
    "[Console]::OutputEncoding=[Text.UTF8Encoding]::new($false)\n"
    "Get-NetRoute -AddressFamily IPv4 -DestinationPrefix '0.0.0.0/0' | "
    "Where-Object { $_.InterfaceAlias -ne 'tarvo' -and $_.State -eq 'Alive' } | "
    "Sort-Object RouteMetric | Select-Object -First 1 -ExpandProperty InterfaceAlias");

} // namespace

PowerShellPhysicalInterface::PowerShellPhysicalInterface(ProcessRunner &runner, QString powerShellPath)
    : _runner(runner), _powerShellPath(std::move(powerShellPath)) {}

QCoro::Task<std::optional<QString>> PowerShellPhysicalInterface::defaultRouteInterface() {
    ProcessCommand command{_powerShellPath,
                           {QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"), QStringLiteral("-Command"),
                            defaultRouteScript},
                           {},
                           {}};
    RunOptions options; // 6 s, strict UTF-8
    try {
        auto running = _runner.run(std::move(command), options);
        const ProcessResult result = co_await running;
        if (result.exitCode != 0 || !result.standardOutput) {
            co_return std::nullopt;
        }
        const QString alias = result.standardOutput->trimmed();
        co_return alias.isEmpty() ? std::nullopt : std::optional<QString>(alias);
    } catch (const ProcessException &) {
        co_return std::nullopt;
    }
}

} // namespace tarvo::platforms
