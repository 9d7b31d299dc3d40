#pragma once

#include "domain/node/node_profile.hpp"

#include <QColor>
#include <QString>

#include <optional>

namespace tarvo::node {

// Named arguments of NodeInfo::copyWith. Not given keeps the value, except: `probeError` is always
// replaced (none when not given), and `latency` and `probeJitterMs` become none with `clearProbe`.
struct NodeInfoUpdate {
    std::optional<int> latency = std::nullopt;
    std::optional<QString> stability = std::nullopt;
    std::optional<int> score = std::nullopt;
    std::optional<bool> available = std::nullopt;
    std::optional<QString> probeError = std::nullopt;
    std::optional<NodeProfile> profile = std::nullopt;
    std::optional<QString> exitCountryCode = std::nullopt;
    std::optional<int> probeSuccessCount = std::nullopt;
    std::optional<int> probeAttemptCount = std::nullopt;
    std::optional<int> probeJitterMs = std::nullopt;
    bool clearProbe = false;
};

// The card of one node in the lists. A value: changes make copies.
struct NodeInfo {
    QString name;
    QString address;                 // host ":" port, or the protocol in upper case without a profile
    std::optional<int> latency;
    QString stability = QStringLiteral("pending"); // "pending", "queued", "testing", "available", "unavailable"
    int score = 0;                   // 0 to 99
    QColor accentColor;
    std::optional<NodeProfile> profile; // none for a directory entry without connection data
    bool available = false;
    std::optional<QString> probeError;
    std::optional<QString> exitCountryCode;
    int probeSuccessCount = 0;
    int probeAttemptCount = 0;
    std::optional<int> probeJitterMs;
    std::optional<QString> controlNodeId;

    [[nodiscard]] NodeInfo copyWith(NodeInfoUpdate update) const;
};

} // namespace tarvo::node
