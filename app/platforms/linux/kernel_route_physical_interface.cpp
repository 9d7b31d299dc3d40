/*
 * Finds the interface of the default route in a tab-separated route table. Each call opens the
 * table anew and picks the qualifying row with the lowest metric, or gives none when the file
 * cannot be opened or no row qualifies.
 */
#include "platforms/windows/physical_interface.hpp"

#include <QFile>

#include <limits>

namespace tarvo::platforms {

KernelRoutePhysicalInterface::KernelRoutePhysicalInterface(QString routeTable) : _routeTable(std::move(routeTable)) {}

QCoro::Task<std::optional<QString>> KernelRoutePhysicalInterface::defaultRouteInterface() {
    QFile table(_routeTable);
    if (!table.open(QIODevice::ReadOnly | QIODevice::Text)) {
        co_return std::nullopt;
    }
    // Columns: Iface Destination Gateway Flags RefCnt Use Metric Mask ...; the first line names them.
    constexpr uint routeUp = 0x1;
    std::optional<QString> best;
    uint bestMetric = std::numeric_limits<uint>::max();
    table.readLine();
    while (!table.atEnd()) {
        const QStringList columns = QString::fromUtf8(table.readLine()).split(QLatin1Char('\t'), Qt::SkipEmptyParts);
        if (columns.size() < 8) {
            continue;
        }
        bool flagsOk = false;
        bool metricOk = false;
        // Flags are hexadecimal, the metric decimal: "0003" has bit 0x1 set, so that route is up.
        const uint flags = columns[3].toUInt(&flagsOk, 16);
        const uint metric = columns[6].toUInt(&metricOk);
        const bool isDefault = columns[1] == QLatin1String("00000000") && columns[7] == QLatin1String("00000000");
        if (isDefault && flagsOk && metricOk && (flags & routeUp) != 0 && columns[0] != QLatin1String("tarvo") &&
            metric < bestMetric) {
            // Of rows with equal metrics the first stays.
            best = columns[0];
            bestMetric = metric;
        }
    }
    co_return best;
}

} // namespace tarvo::platforms
