#include "platforms/windows/windows_session_ports.hpp"

#include "base/errors/connection_exception.hpp"

#include <QHostAddress>

namespace tarvo::platforms {
namespace {

std::unique_ptr<QTcpServer> listenPreferring(int port) {
    auto server = std::make_unique<QTcpServer>();
    if (port > 0 && port <= 65535 && server->listen(QHostAddress::LocalHost, static_cast<quint16>(port))) {
        return server;
    }
    if (!server->listen(QHostAddress::LocalHost, 0)) {
        throw ConnectionException(QStringLiteral("no local port can be reserved: ") + server->errorString());
    }
    return server;
}

} // namespace

WindowsSessionPorts WindowsSessionPorts::reserve(int mixedPort, int apiPort) {
    // The mixed socket is still held while the API port is bound, so the two differ; when the
    // second bind throws, the first socket closes with its owner.
    auto mixed = listenPreferring(mixedPort);
    auto api = listenPreferring(apiPort);
    return {std::move(mixed), std::move(api)};
}

WindowsSessionPorts::WindowsSessionPorts(std::unique_ptr<QTcpServer> mixed, std::unique_ptr<QTcpServer> api)
    : _mixed(std::move(mixed)), _api(std::move(api)), _mixedPort(_mixed->serverPort()),
      _apiPort(_api->serverPort()) {}

int WindowsSessionPorts::mixedPort() const { return _mixedPort; }
int WindowsSessionPorts::apiPort() const { return _apiPort; }

void WindowsSessionPorts::release() {
    _mixed->close();
    _api->close();
}

} // namespace tarvo::platforms
