#pragma once

#include "connection/connection_modes.hpp"
#include "node/node_profile.hpp"

#include <QString>

#include <optional>

namespace tarvo::connection {

// Everything one connection needs. A value: changes make copies.
class ConnectionPreparation {
public:
    ConnectionPreparation(QString configPath, QString coreExecutablePath, QString logPath, int mixedPort,
                          int apiPort, node::NodeProfile profile, ConnectionRouteMode routeMode,
                          ConnectionTrafficMode trafficMode, std::optional<QString> clientCountryCode);

    [[nodiscard]] const QString &configPath() const noexcept { return _configPath; }
    [[nodiscard]] const QString &coreExecutablePath() const noexcept { return _coreExecutablePath; }
    [[nodiscard]] const QString &logPath() const noexcept { return _logPath; }
    [[nodiscard]] int mixedPort() const noexcept { return _mixedPort; }
    [[nodiscard]] int apiPort() const noexcept { return _apiPort; }
    [[nodiscard]] const node::NodeProfile &profile() const noexcept { return _profile; }
    [[nodiscard]] ConnectionRouteMode routeMode() const noexcept { return _routeMode; }
    [[nodiscard]] ConnectionTrafficMode trafficMode() const noexcept { return _trafficMode; }
    // The client's network region ("CN", "RU" or none).
    [[nodiscard]] const std::optional<QString> &clientCountryCode() const noexcept { return _clientCountryCode; }

    [[nodiscard]] ConnectionPreparation withRouteMode(ConnectionRouteMode mode) const;
    // The ports that were actually reserved.
    [[nodiscard]] ConnectionPreparation withPorts(int mixedPort, int apiPort) const;

private:
    QString _configPath;
    QString _coreExecutablePath;
    QString _logPath;
    int _mixedPort;
    int _apiPort;
    node::NodeProfile _profile;
    ConnectionRouteMode _routeMode;
    ConnectionTrafficMode _trafficMode;
    std::optional<QString> _clientCountryCode;
};

} // namespace tarvo::connection
