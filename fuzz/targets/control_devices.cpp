// The control server's device replies: the registration result, the bound device and the
// device list. The readers refuse only with format errors.

#include "control_reply.hpp"

#include "domain/control/device_models.hpp"

using namespace tarvo::control;
using tarvo::fuzz::readRefusingOnlyWithAppErrors;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    return tarvo::fuzz::readControlReply(data, size, [](const tarvo::json::Json &reply) {
        // The replies of registration, of binding a session and of the device list, as the client
        // reads each of them.
        readRefusingOnlyWithAppErrors([&] { (void)ControlDeviceResult::fromJson(reply); });
        readRefusingOnlyWithAppErrors(
            [&] { (void)ControlDevice::fromJson(tarvo::json::requireObject(reply, "device")); });
        readRefusingOnlyWithAppErrors([&] {
            for (const tarvo::json::Json *entry : tarvo::json::objectList(reply, "devices")) {
                (void)ControlDevice::fromJson(*entry);
            }
        });
    });
}
