#pragma once
// The connection backend's services on the network path of one machine, built once and shared:
// the host's network-services channel client, path planning, the system proxy with its recovery
// snapshot and the exit verification, over the registry and script access the factory chose.

#include "base/http/http_client.hpp"
#include "platforms/network/name_resolver.hpp"
#include "platforms/registry/registry_access.hpp"
#include "platforms/windows/windows_exit_verifier.hpp"
#include "platforms/windows/windows_network_path.hpp"
#include "platforms/windows/windows_network_query.hpp"
#include "platforms/windows/windows_system_proxy.hpp"
#include "platforms/windows/windows_tun_monitor.hpp"

#include "tarvo/channel/messenger.hpp"

#include <memory>
#include <vector>

namespace tarvo::platforms {

class WindowsPathServices {
public:
    WindowsPathServices(channel::BinaryMessenger &messenger, std::unique_ptr<RegistryAccess> registry,
                        std::unique_ptr<NetworkQuery> query, http::HttpClientFactory &clients, Clock &clock,
                        std::vector<EchoTarget> echoTargets = defaultEchoTargets());
    WindowsPathServices(const WindowsPathServices &) = delete;
    WindowsPathServices &operator=(const WindowsPathServices &) = delete;

    [[nodiscard]] WindowsTunMonitor &tunMonitor() noexcept { return _tunMonitor; }
    [[nodiscard]] NetworkQuery &networkQuery() noexcept { return *_query; }
    [[nodiscard]] WindowsNetworkPath &networkPath() noexcept { return _networkPath; }
    [[nodiscard]] WindowsSystemProxy &systemProxy() noexcept { return _systemProxy; }
    [[nodiscard]] WindowsExitVerifier &exitVerifier() noexcept { return _exitVerifier; }

private:
    std::unique_ptr<RegistryAccess> _registry;
    std::unique_ptr<NetworkQuery> _query;
    SystemNameResolver _resolver;
    WindowsTunMonitor _tunMonitor;
    WindowsNetworkPath _networkPath;
    WindowsSystemProxy _systemProxy;
    EchoFetcher _echoFetcher;
    WindowsExitVerifier _exitVerifier;
};

} // namespace tarvo::platforms
