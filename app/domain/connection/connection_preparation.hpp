/*
 * Carries the settings of one connection as a single value: file paths, ports, node profile,
 * modes, and an optional lease and country code. It is filled once by the constructor, read
 * through const accessors and adjusted through with-methods that return a new object. A caller
 * must therefore keep the returned object, since the one it called stays as it was.
 */
#pragma once

#include "domain/connection/connection_modes.hpp"
#include "domain/control/lease_models.hpp"
#include "domain/node/node_profile.hpp"

#include <QString>

#include <optional>

namespace tarvo::connection {

// Everything one connection needs. A value: changes make copies.
class ConnectionPreparation {
public:
    // The three paths share a type, as do the two ports, so the compiler accepts them in the wrong
    // order; check the order at each call.
    ConnectionPreparation(QString configPath, QString coreExecutablePath, QString logPath, int mixedPort,
                          int apiPort, node::NodeProfile profile, ConnectionRouteMode routeMode,
                          ConnectionTrafficMode trafficMode,
                          std::optional<control::NativeLeaseGuard> nativeLeaseGuard,
                          std::optional<QString> clientCountryCode);

    // Accessors that return a reference point into this object. Copy the result when calling one
    // on a temporary, such as the return value of withPorts(), because the reference ends with it.
    [[nodiscard]] const QString &configPath() const noexcept { return _configPath; }
    [[nodiscard]] const QString &coreExecutablePath() const noexcept { return _coreExecutablePath; }
    [[nodiscard]] const QString &logPath() const noexcept { return _logPath; }
    [[nodiscard]] int mixedPort() const noexcept { return _mixedPort; }
    [[nodiscard]] int apiPort() const noexcept { return _apiPort; }
    [[nodiscard]] const node::NodeProfile &profile() const noexcept { return _profile; }
    [[nodiscard]] ConnectionRouteMode routeMode() const noexcept { return _routeMode; }
    [[nodiscard]] ConnectionTrafficMode trafficMode() const noexcept { return _trafficMode; }
    // The lease that permits this connection; none without a signed-in session.
    [[nodiscard]] const std::optional<control::NativeLeaseGuard> &nativeLeaseGuard() const noexcept {
        return _nativeLeaseGuard;
    }
    // The client's network region ("CN", "RU" or none).
    [[nodiscard]] const std::optional<QString> &clientCountryCode() const noexcept { return _clientCountryCode; }

    // Changes the lease alone; the modes, ports and profile carry over.
    [[nodiscard]] ConnectionPreparation withNativeLeaseGuard(std::optional<control::NativeLeaseGuard> guard) const;
    [[nodiscard]] ConnectionPreparation withRouteMode(ConnectionRouteMode mode) const;
    // The ports that were actually reserved.
    [[nodiscard]] ConnectionPreparation withPorts(int mixedPort, int apiPort) const;

private:
    // Members are initialised in this order, which the constructor's list follows. They are not
    // const, so that the with-methods can edit their copy.
    QString _configPath;
    QString _coreExecutablePath;
    QString _logPath;
    int _mixedPort;
    int _apiPort;
    node::NodeProfile _profile;
    ConnectionRouteMode _routeMode;
    ConnectionTrafficMode _trafficMode;
    std::optional<control::NativeLeaseGuard> _nativeLeaseGuard;
    std::optional<QString> _clientCountryCode;
};

} // namespace tarvo::connection
