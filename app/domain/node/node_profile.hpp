#pragma once

#include "base/time/instant.hpp"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tarvo::node {

// What a share link says about a node: how to reach it and how to speak to it. Every field except
// `name` makes up the node's identity.
struct NodeConnection {
    QString name;     // the link's name, else host ":" port
    QString host;     // host name or IP address (IPv6 without brackets)
    int port = 0;     // greater than 0
    QString protocol; // "vless", "hysteria2" or "tuic"
    QString uuid;     // "" for hysteria2
    std::optional<QString> password;    // none for vless
    QString encryption = QStringLiteral("none");
    QString transport = QStringLiteral("tcp");
    QString security = QStringLiteral("none");
    std::optional<QString> sni;
    std::optional<QString> hostHeader;
    std::optional<QString> path;
    std::optional<QString> flow;
    std::optional<QString> fingerprint;
    std::optional<QString> publicKey;
    std::optional<QString> shortId;
    std::optional<QString> spiderX;
    std::optional<QString> serviceName;
    std::optional<QString> obfsType;
    std::optional<QString> obfsPassword;
    std::optional<QString> congestionControl;
    std::optional<QString> udpRelayMode;
    // A certificate hash the link pins. The core cannot check it, so it is kept for diagnostics only.
    std::optional<QString> certificatePin;
    QStringList alpn;
    bool allowInsecure = false;
};

// Named arguments of NodeProfile::copyWith: a field that is not given keeps its value (probe
// fields: unless `clearProbe` is set, which empties the ones not given).
struct NodeProfileUpdate {
    std::optional<QString> exitCountryCode = std::nullopt;
    std::optional<QString> exitIp = std::nullopt;
    std::optional<bool> exitCountryVerified = std::nullopt;
    std::optional<Instant> exitRegionUpdatedAt = std::nullopt;
    std::optional<int> probeLatencyMs = std::nullopt;
    std::optional<int> probeSuccessCount = std::nullopt;
    std::optional<int> probeAttemptCount = std::nullopt;
    std::optional<int> probeJitterMs = std::nullopt;
    bool clearProbe = false;
};

// One proxy node: its connection and what the client learned about it (verified exit, last probe).
// A value: changes make copies.
class NodeProfile {
public:
    // A node as a link describes it: nothing verified, never probed.
    explicit NodeProfile(NodeConnection connection);

    [[nodiscard]] const NodeConnection &connection() const noexcept { return _connection; }
    [[nodiscard]] const QString &name() const noexcept { return _connection.name; }
    [[nodiscard]] const QString &host() const noexcept { return _connection.host; }
    [[nodiscard]] int port() const noexcept { return _connection.port; }
    [[nodiscard]] const QString &protocol() const noexcept { return _connection.protocol; }

    [[nodiscard]] const std::optional<QString> &exitCountryCode() const noexcept { return _exitCountryCode; }
    [[nodiscard]] const std::optional<QString> &exitIp() const noexcept { return _exitIp; }
    [[nodiscard]] bool exitCountryVerified() const noexcept { return _exitCountryVerified; }
    [[nodiscard]] const std::optional<Instant> &exitRegionUpdatedAt() const noexcept { return _exitRegionUpdatedAt; }
    [[nodiscard]] const std::optional<int> &probeLatencyMs() const noexcept { return _probeLatencyMs; }
    [[nodiscard]] int probeSuccessCount() const noexcept { return _probeSuccessCount; }
    [[nodiscard]] int probeAttemptCount() const noexcept { return _probeAttemptCount; }
    [[nodiscard]] const std::optional<int> &probeJitterMs() const noexcept { return _probeJitterMs; }

    // The node's identity: lower-case hexadecimal SHA-256 of its normalised connection fields.
    // Recomputed at every call; names, exit and probe fields never change it.
    [[nodiscard]] QString id() const;

    [[nodiscard]] NodeProfile copyWith(const NodeProfileUpdate &update) const;

    // False only while a verified exit country is less than 24 hours old at `now`.
    [[nodiscard]] bool shouldRefreshExitRegion(Instant now) const;

private:
    NodeConnection _connection;
    std::optional<QString> _exitCountryCode;
    std::optional<QString> _exitIp;
    bool _exitCountryVerified = false;
    std::optional<Instant> _exitRegionUpdatedAt;
    std::optional<int> _probeLatencyMs;
    int _probeSuccessCount = 0;
    int _probeAttemptCount = 0;
    std::optional<int> _probeJitterMs;
};

// The exact text the identity hashes: a compact JSON array of the normalised connection fields
// (vless: 15 elements without the protocol; the others: 12 elements starting with it).
[[nodiscard]] std::string nodeIdentityText(const NodeConnection &connection);

} // namespace tarvo::node
