/*
 * Describes the client as windows on x64, and decides on update support from the platform text
 * alone, ignoring the architecture.
 */
#include "platforms/update/client_update_platform_info.hpp"

namespace tarvo::platforms {

ClientUpdatePlatformInfo ClientUpdatePlatformInfo::current() {
    return {QStringLiteral("windows"), QStringLiteral("x64")};
}

bool ClientUpdatePlatformInfo::supportsUpdates() const {
    return platform == QLatin1String("android") || platform == QLatin1String("windows");
}

} // namespace tarvo::platforms
