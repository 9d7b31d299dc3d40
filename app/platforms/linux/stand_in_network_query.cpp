/*
 * Answers known network query scripts without running them, by comparing the script text. The DNS
 * policy query gets an empty JSON array, and the proxy query an object built from the proxy
 * settings file, which is read again on each call.
 */
#include "platforms/linux/stand_in_network_query.hpp"

#include "platforms/registry/registry_access.hpp"

#include "tarvo/host/proxy_recovery.hpp"
#include "tarvo/host/proxy_settings_file.hpp"

#include <nlohmann/json.hpp>

namespace tarvo::platforms {

StandInNetworkQuery::StandInNetworkQuery() : _proxySettings(host::ProxySettingsFile::DefaultPath()) {}

StandInNetworkQuery::StandInNetworkQuery(std::filesystem::path proxySettings)
    : _proxySettings(std::move(proxySettings)) {}

// Every target goes to the enabled proxy server, or directly; bypass lists are not consulted.
QString StandInNetworkQuery::effectiveProxies(const QString &targets) const {
    // With exceptions off, malformed text gives a discarded value, which is no object, so the
    // answer is "{}".
    const nlohmann::json hosts = nlohmann::json::parse(targets.toStdString(), nullptr, false);
    host::ProxySettingsFile file(_proxySettings);
    std::string proxy = "DIRECT";
    if (file.Load()) {
        const auto enable = file.Get(kInternetSettingsKey, "ProxyEnable");
        const auto server = file.Get(kInternetSettingsKey, "ProxyServer");
        // A missing or unparsable ProxyEnable counts as 0, which leaves "DIRECT".
        const auto enabled = enable ? host::ParseDwordText(enable->data) : std::nullopt;
        if (enabled.value_or(0) != 0 && server && !server->data.empty()) {
            // With ProxyEnable 1 and the server "host:8080", each target gets "PROXY host:8080".
            proxy = "PROXY " + server->data;
        }
    }
    nlohmann::ordered_json answer = nlohmann::ordered_json::object();
    if (hosts.is_object()) {
        for (const auto &entry : hosts.items()) {
            answer[entry.key()] = proxy;
        }
    }
    return QString::fromStdString(answer.dump());
}

QCoro::Task<std::optional<QString>> StandInNetworkQuery::run(QString script, ScriptEnvironment environment) {
    if (script == scripts::dnsPolicy) {
        co_return QStringLiteral("[]");
    }
    if (script == scripts::effectiveProxies) {
        // The targets arrive in an environment variable; without it the query ends with none, like
        // an unknown script.
        for (const auto &[name, value] : environment) {
            if (name == u"TARVO_ECHO_URLS") {
                co_return effectiveProxies(value);
            }
        }
    }
    co_return std::nullopt; // no other proxy client holds a tunnel here
}

} // namespace tarvo::platforms
