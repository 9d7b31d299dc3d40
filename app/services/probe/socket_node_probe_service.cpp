/*
 * Times a plain TCP connect to each node without sending any data over it. The list version starts
 * a coroutine for each node, which wraps the single probe between the two callbacks, and then
 * awaits them all together.
 */
#include "services/probe/socket_node_probe_service.hpp"

#include "base/async/when_all.hpp"

#include <QCoro/QCoroAbstractSocket>
#include <QElapsedTimer>
#include <QTcpSocket>

#include <algorithm>

namespace tarvo::probe {

QCoro::Task<std::vector<NodeProbeResult>>
SocketNodeProbeService::probeAll(std::vector<node::NodeProfile> nodes, ProbeStarted onStarted,
                                 ProbeCompleted onCompleted) {
    std::vector<QCoro::Task<NodeProbeResult>> probes;
    probes.reserve(nodes.size());
    for (std::size_t index = 0; index < nodes.size(); ++index) {
        // The lambda captures nothing because its closure ends with this statement while the
        // coroutine may still be suspended. What it needs comes in as parameters, which the
        // coroutine frame keeps. The service itself is passed by reference and must outlive the
        // probes.
        probes.push_back([](SocketNodeProbeService &self, node::NodeProfile node, std::size_t at,
                            ProbeStarted started, ProbeCompleted completed) -> QCoro::Task<NodeProbeResult> {
            if (started) {
                started(at);
            }
            auto probing = self.probe(std::move(node));
            NodeProbeResult result = co_await probing;
            if (completed) {
                completed(at, result);
            }
            co_return result;
        }(*this, nodes[index], index, onStarted, onCompleted));
    }
    auto probing = async::whenAll(std::move(probes));
    co_return co_await probing;
}

QCoro::Task<NodeProbeResult> SocketNodeProbeService::probe(node::NodeProfile node) {
    QTcpSocket socket;
    QElapsedTimer stopwatch;
    // Started before the connect, so looking up a host name counts towards the measured time.
    stopwatch.start();
    auto connecting = qCoro(socket).connectToHost(node.host(), static_cast<quint16>(node.port()), QIODevice::ReadWrite,
                                                  QAbstractSocket::AnyIPProtocol, _connectTimeout);
    const bool connected = co_await connecting;
    if (!connected) {
        // QCoro leaves a connect that ran out of time without a socket error of its own.
        const bool timedOut = socket.error() == QAbstractSocket::SocketTimeoutError ||
                              socket.error() == QAbstractSocket::UnknownSocketError;
        co_return NodeProbeResult::failed(1, timedOut ? probe_errors::timeout : probe_errors::failed);
    }
    socket.abort();
    // A very near node can connect in 0 whole milliseconds, which is raised to 1.
    co_return NodeProbeResult::tcpConnect(std::max<int>(1, static_cast<int>(stopwatch.elapsed())));
}

} // namespace tarvo::probe
