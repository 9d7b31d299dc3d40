#pragma once

#include <QTcpServer>

#include <memory>

namespace tarvo::platforms {

// The two loopback ports of one core start, held by listening sockets until the core is about to
// bind them itself: first the mixed proxy port, then the control API port.
class WindowsSessionPorts {
public:
    // Binds the preferred ports on 127.0.0.1; a preferred port that is refused gives way to one the
    // system picks. The two ports always differ. Throws ConnectionException when no port is free.
    [[nodiscard]] static WindowsSessionPorts reserve(int mixedPort, int apiPort);

    [[nodiscard]] int mixedPort() const;
    [[nodiscard]] int apiPort() const;
    // Closes both sockets, so the core can bind the same ports.
    void release();

private:
    WindowsSessionPorts(std::unique_ptr<QTcpServer> mixed, std::unique_ptr<QTcpServer> api);

    std::unique_ptr<QTcpServer> _mixed;
    std::unique_ptr<QTcpServer> _api;
    int _mixedPort;
    int _apiPort;
};

} // namespace tarvo::platforms
