/*
 * Answers from QSysInfo, turning an empty host name into none and writing the version as product
 * name, then kernel version in brackets.
 */
#include "platforms/system/system_info.hpp"

#include <QSysInfo>

namespace tarvo::platforms {

std::optional<QString> QtSystemInfo::hostName() const {
    const QString name = QSysInfo::machineHostName();
    return name.isEmpty() ? std::nullopt : std::optional<QString>(name);
}

QString QtSystemInfo::operatingSystemVersion() const {
    return QSysInfo::prettyProductName() + QStringLiteral(" (") + QSysInfo::kernelVersion() + QLatin1Char(')');
}

} // namespace tarvo::platforms
