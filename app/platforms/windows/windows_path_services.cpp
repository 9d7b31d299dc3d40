/*
 * Wires the path services together in one constructor, so that planning, system proxy and exit
 * verification share one TUN monitor and one script runner.
 */
#include "platforms/windows/windows_path_services.hpp"

namespace tarvo::platforms {

// Members initialise in the header's order, so the registry and query exist before the services
// that keep references to them. The callbacks capture this, which ties them to this object's
// address.
WindowsPathServices::WindowsPathServices(channel::BinaryMessenger &messenger, std::unique_ptr<RegistryAccess> registry,
                                         std::unique_ptr<NetworkQuery> query, http::HttpClientFactory &clients,
                                         Clock &clock, std::vector<EchoTarget> echoTargets)
    : _registry(std::move(registry)), _query(std::move(query)), _resolver(clock), _tunMonitor(messenger, clock),
      _networkPath(_tunMonitor, _resolver, *_query),
      // The host refreshes Windows' view of the proxy settings after every change.
      _systemProxy(*_registry, [this] { return _tunMonitor.notifyProxy(); }, clock), _echoFetcher(clients),
      _exitVerifier(
          _networkPath, clock, [this](QStringList urls) { return effectiveProxies(*_query, std::move(urls)); },
          [this](QUrl url, QString proxyText) { return _echoFetcher(std::move(url), std::move(proxyText)); },
          std::move(echoTargets)) {}

} // namespace tarvo::platforms
