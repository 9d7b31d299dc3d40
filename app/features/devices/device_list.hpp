#pragma once

#include "domain/control/device_models.hpp"

#include <QString>
#include <QTimeZone>

#include <functional>
#include <optional>
#include <vector>

namespace tarvo::app {

// The text of a localisation key in the current interface language.
using DeviceTextLookup = std::function<QString(const QString &key)>;

// The devices that hold a slot: neither revoked nor removed.
[[nodiscard]] std::vector<control::ControlDevice> activeDevices(std::vector<control::ControlDevice> devices);

// This computer's device first, then the most recently seen; a device never seen counts as seen at
// 1970-01-01 00:00 in `zone` and so comes after every device with a time. Equal entries keep no
// particular order.
void sortDevices(std::vector<control::ControlDevice> &devices, const std::optional<QString> &currentDeviceId,
                 const QTimeZone &zone);

// The name a device is shown by: its name, else its model, else its system's label, else
// "device_unknown". Blank texts are passed over, others shown as stored.
[[nodiscard]] QString deviceDisplayName(const control::ControlDevice &device, const DeviceTextLookup &t);

// When the device was last active, in `zone` as "yyyy-MM-dd HH:mm"; "not_set" without a time.
[[nodiscard]] QString deviceLastSeen(const control::ControlDevice &device, const QTimeZone &zone,
                                     const DeviceTextLookup &t);

} // namespace tarvo::app
