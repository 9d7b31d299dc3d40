#pragma once

#include <QString>

#include <optional>

namespace tarvo::probe {

// What one latency probe of a node found. A value.
struct NodeProbeResult {
    bool available = false;
    std::optional<int> latencyMs;
    int successCount = 0;
    int attemptCount = 0;
    std::optional<int> jitterMs; // only for the real-delay probe
    // "probe_failed", "probe_timeout" or a message of the batch; none when available.
    std::optional<QString> error;

    bool operator==(const NodeProbeResult &) const = default;

    // Two samples through the node: the smaller is the latency, their spread the jitter.
    [[nodiscard]] static NodeProbeResult realDelay(int firstSampleMs, int secondSampleMs);
    // A TCP connect to the node that took `connectMs`.
    [[nodiscard]] static NodeProbeResult tcpConnect(int connectMs);
    // A probe that did not succeed, after `attempts` attempted samples, with its error text.
    [[nodiscard]] static NodeProbeResult failed(int attempts, QString error);
};

// The error texts of failed probes.
namespace probe_errors {
inline const QString failed = QStringLiteral("probe_failed");
inline const QString timeout = QStringLiteral("probe_timeout");
// No alive IPv4 default route outside the client's own adapter.
inline const QString noPhysicalInterface = QStringLiteral("无法确定物理网络出口。");
// The batch core did not start and wrote error output.
inline const QString nodeConfigRefused = QStringLiteral("节点配置无法启动。");
// The batch core did not start and wrote nothing.
inline const QString coreStartFailed = QStringLiteral("测速核心启动失败。");
} // namespace probe_errors

// Samples of the real-delay probe per node.
inline constexpr int realDelayAttempts = 2;

} // namespace tarvo::probe
