#pragma once

#include "domain/connection/connection_modes.hpp"
#include "domain/node/node_profile.hpp"

#include <nlohmann/json.hpp>

#include <QString>

#include <QUrl>

#include <optional>
#include <string>

namespace tarvo::connection {

// The openings of the messages for a node the core cannot be told about; the node's own word
// follows. Whoever shows such a failure to the user recognises it by them.
namespace config_errors {
inline const QString unsupportedTransport = QStringLiteral("this node's transport is not supported: ");
inline const QString unsupportedSecurity = QStringLiteral("this node's security is not supported: ");
} // namespace config_errors

// Named options of SingBoxConfigBuilder::build.
struct SingBoxConfigOptions {
    // The client's network region: "cn" or "ru" (any case, blanks around it) select routing rules.
    std::optional<QString> clientCountryCode = std::nullopt;
    QString logLevel = QStringLiteral("info");
    // The secret the core's control API requires of every call; none leaves the API open (the
    // probe batch, which never uses it).
    std::optional<QString> controlSecret = std::nullopt;
};

// Writes the proxy core's platform-independent configuration for one node: the local inbounds,
// the node's outbound, DNS, routing by region and the core's control API. Stateless.
class SingBoxConfigBuilder {
public:
    // The configuration as an ordered JSON value. Throws ConnectionException for a node the core
    // cannot be told how to reach (a transport it does not speak, a security it does not know).
    [[nodiscard]] nlohmann::ordered_json buildJson(int apiPort, int mixedPort, const node::NodeProfile &profile,
                                                   ConnectionRouteMode routeMode, const QString &rulesDirectory,
                                                   ConnectionTrafficMode trafficMode,
                                                   const SingBoxConfigOptions &options = {}) const;

    // The same as UTF-8 JSON text indented by two spaces.
    [[nodiscard]] std::string build(int apiPort, int mixedPort, const node::NodeProfile &profile,
                                    ConnectionRouteMode routeMode, const QString &rulesDirectory,
                                    ConnectionTrafficMode trafficMode, const SingBoxConfigOptions &options = {}) const;

    // The node's outbound alone, tagged "proxy" (the probe batch retags it).
    [[nodiscard]] static nlohmann::ordered_json nodeOutbound(const node::NodeProfile &profile);
};

// The region a client country code selects ("cn", "ru"), or none.
[[nodiscard]] std::optional<QString> routingRegion(const std::optional<QString> &clientCountryCode);

// The address-echo host names of the exit check, which the configuration always sends through the
// node (build settings).
[[nodiscard]] QString ipv4EchoHost();
[[nodiscard]] QString ipv6EchoHost();

// A development setting from the environment that names an https URL with a host; none when unset,
// anything else, or in a release build.
[[nodiscard]] std::optional<QUrl> devHttpsUrl(const char *name);

// The echo service that a development run's exit check asks instead of the public ones
// (TARVO_DEV_ECHO_URL, an https URL whose paths "ipv4" and "ipv6" answer that family's exit
// address); none when unset, not an https URL with a host, or in a release build.
[[nodiscard]] std::optional<QUrl> devEchoUrl();

} // namespace tarvo::connection
