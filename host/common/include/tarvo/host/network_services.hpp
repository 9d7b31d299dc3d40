#pragma once
// The network-services channel "tarvo/tun_monitor": its wire format and the services behind it.

#include "tarvo/host/readiness_wait.hpp"
#include "tarvo/host/tun_readiness.hpp"

#include "tarvo/channel/channel_names.hpp"
#include "tarvo/channel/method_channel.hpp"

#include <cstdint>
#include <memory>

namespace tarvo::host {

inline constexpr const char* kNetworkServicesChannelName = channel::kNetworkServicesChannel;
// The host's call to the application when interfaces or routes changed, or the system resumed.
inline constexpr char kNetworkChangedMethod[] = "networkChanged";

// The wait limit of "waitForReady": its default and its bounds, in milliseconds.
inline constexpr std::uint32_t kDefaultWaitLimitMs = 8000;
inline constexpr std::uint32_t kMinWaitLimitMs = 250;
inline constexpr std::uint32_t kMaxWaitLimitMs = 60000;

// What each host answers the channel with, from its own system's data.
class NetworkServices {
public:
    virtual ~NetworkServices() = default;
    // Tells the system and running programs that the proxy settings changed.
    virtual void NotifyProxyChanged() = 0;
    // Puts the host's own proxy-core child into a guard that ends it with the host.
    virtual bool GuardCoreProcess(std::int32_t processId) = 0;
    // The adapters and the paths to the destinations (the "networkPaths" reply).
    virtual channel::Value QueryNetworkPaths(const channel::Value::List& destinations) = 0;
    // Whether the process listens on 127.0.0.1 at both ports.
    virtual bool ProcessOwnsListeners(std::int32_t processId, std::int32_t firstPort, std::int32_t secondPort) = 0;
    virtual TunReadiness QueryTunReadiness() = 0;
    virtual void WaitForReady(std::uint32_t limitMs, ReadinessReply reply) = 0;
    virtual void CancelWait() = 0;
};

// The "waitForReady" limit: the 32-bit "timeoutMs" of a map argument (a 64-bit one by its low
// 32 bits, read as signed), else the default; clamped to the bounds above.
std::uint32_t WaitLimitMs(const channel::Value& arguments);

// Answers one call exactly once; `services` is null when the host has no adapter watcher.
void DispatchNetworkServicesCall(NetworkServices* services, const channel::MethodCall& call,
                                 const std::shared_ptr<channel::MethodResponder>& reply);

}  // namespace tarvo::host
