#pragma once
// The network-services channel's services from Windows: the TUN adapter watcher, the path
// snapshot, the listener check, the core guard and the proxy refresh.

#include "tarvo/host/network_services.hpp"

#include "tun_adapter_watcher.h"

namespace tarvo::host {

class WindowsNetworkServices final : public NetworkServices {
public:
    explicit WindowsNetworkServices(TunAdapterWatcher& watcher) : _watcher(watcher) {}

    void NotifyProxyChanged() override;
    bool GuardCoreProcess(std::int32_t processId) override;
    channel::Value QueryNetworkPaths(const channel::Value::List& destinations) override;
    bool ProcessOwnsListeners(std::int32_t processId, std::int32_t firstPort, std::int32_t secondPort) override;
    TunReadiness QueryTunReadiness() override;
    void WaitForReady(std::uint32_t limitMs, ReadinessReply reply) override;
    void CancelWait() override;

private:
    TunAdapterWatcher& _watcher;
};

}  // namespace tarvo::host
