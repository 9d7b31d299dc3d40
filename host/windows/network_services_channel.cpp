/*
 * Answers each call on the network-services channel with the same "unavailable" error.
 */
#include "network_services_channel.h"

namespace tarvo::host {

void DispatchNetworkServicesCall(const channel::MethodCall& /*call*/, channel::MethodResponder& reply) {
    reply.error("unavailable", "TUN monitor is unavailable.");
}

}  // namespace tarvo::host
