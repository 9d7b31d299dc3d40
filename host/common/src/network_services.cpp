/*
 * Turns a method call from the channel into a call on NetworkServices and sends the result back
 * through the responder. The method name picks the branch, and the arguments are checked for type
 * before the service sees them. Most branches answer before returning; "waitForReady" instead
 * hands its reply to the service, which answers when the wait ends.
 */
#include "tarvo/host/network_services.hpp"

#include <algorithm>

namespace tarvo::host {
namespace {

constexpr char kArgumentsError[] = "arguments";

// The three elements of an "ownsListeners" argument, when they are all 32-bit integers.
bool ReadListenerArguments(const channel::Value::List& list, std::int32_t (&numbers)[3]) {
    if (list.size() != 3) {
        return false;
    }
    for (std::size_t i = 0; i < 3; ++i) {
        const std::int32_t* number = list[i].getIf<std::int32_t>();
        if (number == nullptr) {
            return false;
        }
        numbers[i] = *number;
    }
    return true;
}

}  // namespace

// A missing "timeoutMs", one of another type, or arguments that are no map leave the default. The
// clamp runs on a signed 64-bit number, so a negative limit rises to the minimum instead of
// becoming a huge unsigned one.
std::uint32_t WaitLimitMs(const channel::Value& arguments) {
    std::int64_t limit = kDefaultWaitLimitMs;
    if (const channel::Value* value = arguments.is<channel::Value::Map>() ? arguments.find("timeoutMs") : nullptr) {
        if (const std::int32_t* small = value->getIf<std::int32_t>()) {
            limit = *small;
        } else if (const std::int64_t* large = value->getIf<std::int64_t>()) {
            // Keeps only the low 32 bits, read as signed: 4294972296 becomes 5000, and 4294967295
            // becomes -1, which the clamp then lifts to the minimum.
            limit = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*large)));
        }
    }
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(limit, kMinWaitLimitMs, kMaxWaitLimitMs));
}

void DispatchNetworkServicesCall(NetworkServices* services, const channel::MethodCall& call,
                                 const std::shared_ptr<channel::MethodResponder>& reply) {
    if (services == nullptr) {
        reply->error("unavailable", "TUN monitor is unavailable.");
        return;
    }
    const std::string& method = call.method;
    const channel::Value& arguments = call.arguments;
    if (method == "notifyProxy") {
        services->NotifyProxyChanged();
        reply->success();
    } else if (method == "guardCore") {
        const std::int32_t* processId = arguments.getIf<std::int32_t>();
        // An argument that is not a 32-bit integer answers false, and the service is not called.
        reply->success(processId != nullptr && services->GuardCoreProcess(*processId));
    } else if (method == "networkPaths" || method == "ownsListeners") {
        const channel::Value::List* list = arguments.getIf<channel::Value::List>();
        if (list == nullptr) {
            reply->error(kArgumentsError, "Expected a list.");
        } else if (method == "networkPaths") {
            reply->success(services->QueryNetworkPaths(*list));
        } else if (std::int32_t numbers[3]; ReadListenerArguments(*list, numbers)) {
            reply->success(services->ProcessOwnsListeners(numbers[0], numbers[1], numbers[2]));
        } else {
            reply->error(kArgumentsError, "Expected pid and two ports.");
        }
    } else if (method == "cancelWait") {
        services->CancelWait();
        reply->success();
    } else if (method == "queryState") {
        reply->success(ReadinessWord(services->QueryTunReadiness()));
    } else if (method == "waitForReady") {
        // The reply is shared with the pending wait until the wait ends.
        services->WaitForReady(WaitLimitMs(arguments),
                               [reply](TunReadiness readiness) { reply->success(ReadinessWord(readiness)); });
    } else {
        reply->notImplemented();
    }
}

}  // namespace tarvo::host
