#pragma once

#include "services/probe/node_probe_service.hpp"

#include <chrono>

namespace tarvo::probe {

// The fallback while the proxy core is not installed: times a plain TCP connect to each node.
class SocketNodeProbeService final : public NodeProbeService {
public:
    explicit SocketNodeProbeService(std::chrono::milliseconds connectTimeout = std::chrono::seconds(5))
        : _connectTimeout(connectTimeout) {}

    // Probes every node at once.
    [[nodiscard]] QCoro::Task<std::vector<NodeProbeResult>>
    probeAll(std::vector<node::NodeProfile> nodes, ProbeStarted onStarted, ProbeCompleted onCompleted) override;

    // The time from the start of the connect until the socket is closed again (at least 1 ms).
    // A socket error or a time-out gives a failed result; other errors reach the caller.
    [[nodiscard]] QCoro::Task<NodeProbeResult> probe(node::NodeProfile node) override;

private:
    std::chrono::milliseconds _connectTimeout;
};

} // namespace tarvo::probe
