/*
 * Turns down each tray call without looking at what it asks.
 */
#include "tray_channel.h"

namespace tarvo::host {

void DispatchTrayCall(const channel::MethodCall& /*call*/, channel::MethodResponder& reply) {
    reply.notImplemented();
}

}  // namespace tarvo::host
