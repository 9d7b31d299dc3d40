#pragma once
// Loopback ports for fixtures that hand a port to another program before that program listens.
// They come from below the kernel's ephemeral range, which outgoing connections and binds to port
// 0 draw from: a parallel test's connection cannot take one between the pick and the bind.

#include <QRandomGenerator>
#include <QTcpServer>

#include <memory>
#include <vector>

namespace tarvo::testing {

// Distinct ports on 127.0.0.1 that nothing listened on while they were picked (held together
// meanwhile), outside the connection core's preferred ports.
inline std::vector<quint16> unusedLoopbackPorts(int count) {
    constexpr quint16 kFirst = 21000; // above the core's preferred 20809 and 20810
    constexpr quint16 kEnd = 32768;   // where the ephemeral range begins
    std::vector<std::unique_ptr<QTcpServer>> held;
    std::vector<quint16> ports;
    auto candidate = static_cast<quint16>(QRandomGenerator::global()->bounded(kFirst, kEnd));
    for (int tried = 0; static_cast<int>(ports.size()) < count && tried < kEnd - kFirst; ++tried) {
        auto server = std::make_unique<QTcpServer>();
        if (server->listen(QHostAddress::LocalHost, candidate)) {
            ports.push_back(candidate);
            held.push_back(std::move(server));
        }
        candidate = candidate + 1 == kEnd ? kFirst : static_cast<quint16>(candidate + 1);
    }
    return ports;
}

inline quint16 unusedLoopbackPort() { return unusedLoopbackPorts(1).at(0); }

} // namespace tarvo::testing
