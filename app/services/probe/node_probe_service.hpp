#pragma once

#include "services/probe/node_probe_result.hpp"

#include "domain/node/node_profile.hpp"

#include <QCoro/QCoroTask>

#include <cstddef>
#include <functional>
#include <vector>

namespace tarvo::probe {

// Called with a node's position in the probed list when its probe starts.
using ProbeStarted = std::function<void(std::size_t index)>;
// Called with a node's position and its result the moment the result is known.
using ProbeCompleted = std::function<void(std::size_t index, const NodeProbeResult &result)>;

// Measures how fast nodes answer.
class NodeProbeService {
public:
    virtual ~NodeProbeService() = default;

    // One result per node, in the order of `nodes`. Either callback may be empty.
    [[nodiscard]] virtual QCoro::Task<std::vector<NodeProbeResult>>
    probeAll(std::vector<node::NodeProfile> nodes, ProbeStarted onStarted = {}, ProbeCompleted onCompleted = {}) = 0;

    [[nodiscard]] virtual QCoro::Task<NodeProbeResult> probe(node::NodeProfile node) = 0;
};

} // namespace tarvo::probe
