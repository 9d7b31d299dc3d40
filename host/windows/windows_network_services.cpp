/*
 * Adapts the network-services interface to Windows: proxy, guard, path and listener calls go to
 * free functions of the namespace, readiness calls to the watcher, which is held by reference and
 * must outlive this object.
 */
#include "windows_network_services.h"

#include "core_guard.h"
#include "listener_check.h"
#include "proxy_recovery.h"
#include "windows_network_paths.h"

namespace tarvo::host {

void WindowsNetworkServices::NotifyProxyChanged() {
    // The qualified name reaches the free function; the bare name would find this method and
    // recurse without end.
    tarvo::host::NotifyProxyChanged();
}

bool WindowsNetworkServices::GuardCoreProcess(std::int32_t processId) {
    return tarvo::host::GuardCoreProcess(static_cast<DWORD>(processId));
}

channel::Value WindowsNetworkServices::QueryNetworkPaths(const channel::Value::List& destinations) {
    // Lives for this one query only.
    WindowsNetworkPathSource source;
    return tarvo::host::QueryNetworkPaths(destinations, source);
}

bool WindowsNetworkServices::ProcessOwnsListeners(std::int32_t processId, std::int32_t firstPort,
                                                  std::int32_t secondPort) {
    return tarvo::host::ProcessOwnsListeners(static_cast<DWORD>(processId), firstPort, secondPort);
}

TunReadiness WindowsNetworkServices::QueryTunReadiness() {
    return _watcher.QueryTunReadiness();
}

void WindowsNetworkServices::WaitForReady(std::uint32_t limitMs, ReadinessReply reply) {
    _watcher.WaitForReady(limitMs, std::move(reply));
}

void WindowsNetworkServices::CancelWait() {
    _watcher.CancelWait();
}

}  // namespace tarvo::host
