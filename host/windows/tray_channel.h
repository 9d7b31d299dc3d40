#pragma once
// The tray channel: tray state and language from the application, tray commands to it.

#include "tarvo/channel/channel_names.hpp"
#include "tarvo/channel/method_channel.hpp"

namespace tarvo::host {

inline constexpr const char* kTrayChannelName = channel::kTrayChannel;

// Answers one call from the application, exactly once. The tray state is not kept yet, so
// every call is answered "not implemented".
void DispatchTrayCall(const channel::MethodCall& call, channel::MethodResponder& reply);

}  // namespace tarvo::host
