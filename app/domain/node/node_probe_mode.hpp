#pragma once

namespace tarvo::node {

// How a single test of one node runs; the node screens ask for `deep`, the only mode and the
// default. The mode does not change what the test does.
enum class NodeProbeMode { deep };

} // namespace tarvo::node
