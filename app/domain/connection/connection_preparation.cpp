/*
 * Builds the connection value and derives changed versions of it. Each with-method copies the
 * whole object, replaces its own fields in the copy and returns that, so holders of the original
 * see no change.
 */
#include "domain/connection/connection_preparation.hpp"

#include <utility>

namespace tarvo::connection {

// Stores the arguments as given, without checking paths or ports. Strings, profile and lease
// arrive by value and are moved into place.
ConnectionPreparation::ConnectionPreparation(QString configPath, QString coreExecutablePath, QString logPath,
                                             int mixedPort, int apiPort, node::NodeProfile profile,
                                             ConnectionRouteMode routeMode, ConnectionTrafficMode trafficMode,
                                             std::optional<control::NativeLeaseGuard> nativeLeaseGuard,
                                             std::optional<QString> clientCountryCode)
    : _configPath(std::move(configPath)), _coreExecutablePath(std::move(coreExecutablePath)),
      _logPath(std::move(logPath)), _mixedPort(mixedPort), _apiPort(apiPort), _profile(std::move(profile)),
      _routeMode(routeMode), _trafficMode(trafficMode),
      _nativeLeaseGuard(std::move(nativeLeaseGuard)), _clientCountryCode(std::move(clientCountryCode)) {}

// Passing none removes the lease from the copy.
ConnectionPreparation
ConnectionPreparation::withNativeLeaseGuard(std::optional<control::NativeLeaseGuard> guard) const {
    ConnectionPreparation copy = *this;
    copy._nativeLeaseGuard = std::move(guard);
    return copy;
}

ConnectionPreparation ConnectionPreparation::withRouteMode(ConnectionRouteMode mode) const {
    ConnectionPreparation copy = *this;
    copy._routeMode = mode;
    return copy;
}

// Replaces both ports together; to keep one, pass its current value.
ConnectionPreparation ConnectionPreparation::withPorts(int mixedPort, int apiPort) const {
    ConnectionPreparation copy = *this;
    copy._mixedPort = mixedPort;
    copy._apiPort = apiPort;
    return copy;
}

} // namespace tarvo::connection
