// Cost of one full probe batch's own work for 1000 nodes: building the batch configuration, reading
// it back as the core does, and turning every node's two samples into its result. The goal is
// under 50 ms together in a release build.
#include "sample_nodes.hpp"
#include "platforms/windows/windows_probe_batch_config_builder.hpp"

#include "services/probe/node_probe_result.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <vector>

namespace {

constexpr int nodeCount = 1000;

std::vector<tarvo::node::NodeProfile> mixedNodes() {
    const tarvo::node::NodeProfile kinds[] = {tarvo::testing::vlessRealityNode(), tarvo::testing::vlessWebSocketNode(),
                                              tarvo::testing::hysteria2Node(), tarvo::testing::tuicNode()};
    std::vector<tarvo::node::NodeProfile> nodes;
    for (int i = 0; i < nodeCount; ++i) {
        nodes.push_back(kinds[i % 4]);
    }
    return nodes;
}

void BM_ProbeBatch1000ConfigAndResults(benchmark::State &state) {
    const auto nodes = mixedNodes();
    std::vector<int> ports;
    for (int i = 0; i < nodeCount; ++i) {
        ports.push_back(30000 + i);
    }
    const tarvo::platforms::WindowsProbeBatchConfigBuilder builder;
    for (auto _ : state) {
        const std::string config = builder.build(ports, nodes, QStringLiteral("Ethernet"));
        const auto read = nlohmann::json::parse(config);
        std::vector<tarvo::probe::NodeProbeResult> results;
        results.reserve(nodeCount);
        for (int i = 0; i < nodeCount; ++i) {
            results.push_back(tarvo::probe::NodeProbeResult::realDelay(80 + i % 50, 120 - i % 30));
        }
        benchmark::DoNotOptimize(read);
        benchmark::DoNotOptimize(results);
    }
}
BENCHMARK(BM_ProbeBatch1000ConfigAndResults)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
