#pragma once

#include "base/json/json_readers.hpp"
#include "base/time/instant.hpp"

#include <QString>

#include <optional>

// The account's registered devices and this computer's registration.
namespace tarvo::control {

using json::Json;

struct ControlDevice {
    QString id;
    QString name;
    QString platform;
    QString model;
    std::optional<Instant> lastSeenAt;
    bool revoked = false;
    bool removed = false;

    // "systemVersion" and "appVersion", when given, must be texts; they are not kept.
    [[nodiscard]] static ControlDevice fromJson(const Json &object);
    bool operator==(const ControlDevice &) const = default;
};

// The body that registers this computer as a device.
struct ControlDeviceRegistration {
    QString clientIdentifier;
    QString name;
    QString platform;
    QString systemVersion;
    QString appVersion;
    QString model;
    QString publicKey;

    [[nodiscard]] Json toJson() const;
    bool operator==(const ControlDeviceRegistration &) const = default;
};

struct ControlDeviceResult {
    QString deviceToken;

    // The reply's "expiresAt" must be a date text; it is not kept.
    [[nodiscard]] static ControlDeviceResult fromJson(const Json &object);
};

} // namespace tarvo::control
