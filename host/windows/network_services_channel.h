#pragma once
// The network-services channel: native network services for the application.

#include "tarvo/channel/channel_names.hpp"
#include "tarvo/channel/method_channel.hpp"

namespace tarvo::host {

inline constexpr const char* kNetworkServicesChannelName = channel::kNetworkServicesChannel;

// Answers one call from the application, exactly once. This host has no TUN adapter watcher,
// so every call, whatever its method, gets the answer for a missing watcher.
void DispatchNetworkServicesCall(const channel::MethodCall& call, channel::MethodResponder& reply);

}  // namespace tarvo::host
