/*
 * Reads account devices and the registration reply from JSON, and builds the body that registers
 * this computer. Fields that are read but not kept still pass through their readers, so their form
 * is checked along with the rest.
 */
#include "domain/control/device_models.hpp"

namespace tarvo::control {

ControlDevice ControlDevice::fromJson(const Json &object) {
    json::requireObjectValue(object, "device");
    ControlDevice device;
    device.id = json::requireText(object, "id");
    // Name, platform and model fall back to an empty string; the id above is the one text read as
    // required.
    device.name = json::textOr(object, "name", {});
    device.platform = json::textOr(object, "platform", {});
    device.model = json::textOr(object, "model", {});
    device.lastSeenAt = json::optionalDate(object, "lastSeenAt");
    // The comparison with true turns an absent flag into false, so a device counts as revoked or
    // removed only when the reply says so.
    device.revoked = json::boolIf(object, "revoked") == true;
    device.removed = json::boolIf(object, "removed") == true;
    (void)json::optionalText(object, "systemVersion");
    (void)json::optionalText(object, "appVersion");
    return device;
}

// Each key is written even when its text is empty.
Json ControlDeviceRegistration::toJson() const {
    Json object = Json::object();
    object["clientIdentifier"] = clientIdentifier.toStdString();
    object["name"] = name.toStdString();
    object["platform"] = platform.toStdString();
    object["systemVersion"] = systemVersion.toStdString();
    object["appVersion"] = appVersion.toStdString();
    object["model"] = model.toStdString();
    object["publicKey"] = publicKey.toStdString();
    return object;
}

ControlDeviceResult ControlDeviceResult::fromJson(const Json &object) {
    json::requireObjectValue(object, "device registration reply");
    ControlDeviceResult result{json::requireText(object, "deviceToken")};
    (void)json::requireDate(object, "expiresAt");
    return result;
}

} // namespace tarvo::control
