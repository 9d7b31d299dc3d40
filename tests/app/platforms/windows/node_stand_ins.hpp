#pragma once
// Nodes on loopback for the tests that connect through them: one stand-in core whose mixed inbound
// on each node port answers HTTP CONNECT and goes directly to the destination, as a node's exit
// would (the stand-in core that the client starts reaches a loopback node as such a proxy).

#include "loopback_ports.hpp"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpSocket>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <vector>

namespace tarvo::platforms::fixture {

// Whether something accepts connections on the port while the process runs (blocking: fixture
// set-up). The limit is generous because a sanitizer build on a busy machine starts slowly; a
// process that listens returns at once.
inline bool listensSoon(QProcess &process, quint16 port) {
    QDeadlineTimer deadline(std::chrono::seconds(30));
    while (!deadline.hasExpired() && process.state() == QProcess::Running) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (socket.waitForConnected(200)) {
            return true;
        }
        // Also notices at once a process that has ended (its port taken, say).
        (void)process.waitForFinished(20);
    }
    return false;
}

// `count` nodes served by the stand-in core, its configuration kept in `folder`.
class NodeStandIns {
public:
    NodeStandIns(const QString &folder, int count) {
        // A free port can be taken by a parallel test before the stand-in binds it; the stand-in
        // then ends at once, and fresh ports are tried.
        constexpr int kStarts = 5;
        for (int start = 0; start < kStarts && !_listening; ++start) {
            _listening = startOn(folder, tarvo::testing::unusedLoopbackPorts(count));
        }
    }
    ~NodeStandIns() {
        _process.kill();
        _process.waitForFinished();
    }
    NodeStandIns(const NodeStandIns &) = delete;
    NodeStandIns &operator=(const NodeStandIns &) = delete;

    [[nodiscard]] bool listening() const { return _listening; }
    [[nodiscard]] const std::vector<quint16> &ports() const { return _ports; }

private:
    bool startOn(const QString &folder, std::vector<quint16> ports) {
        _process.kill();
        _process.waitForFinished();
        _ports = std::move(ports);
        nlohmann::ordered_json inbounds = nlohmann::ordered_json::array();
        for (std::size_t i = 0; i < _ports.size(); ++i) {
            inbounds.push_back({{"type", "mixed"}, {"tag", "node-" + std::to_string(i)}, {"listen", "127.0.0.1"},
                                {"listen_port", _ports[i]}});
        }
        const QString path = QDir(folder).filePath(QStringLiteral("nodes.json"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            return false;
        }
        file.write(QByteArray::fromStdString(
            nlohmann::ordered_json{{"inbounds", inbounds},
                                   {"outbounds", {{{"type", "direct"}, {"tag", "direct"}}}}}
                .dump()));
        file.close();
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _process.start(QStringLiteral(TARVO_STAND_IN_CORE), {QStringLiteral("run"), QStringLiteral("-c"), path});
        return _process.waitForStarted() &&
               std::all_of(_ports.begin(), _ports.end(), [this](quint16 port) { return listensSoon(_process, port); });
    }

    bool _listening = false;
    std::vector<quint16> _ports;
    QProcess _process;
};

} // namespace tarvo::platforms::fixture
