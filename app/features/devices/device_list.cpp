/*
 * Filters, orders and describes devices for display, without state of its own. activeDevices
 * returns a reduced copy, sortDevices reorders the caller's list in place, and the text functions
 * format one device with the caller's zone and text lookup.
 */
#include "features/devices/device_list.hpp"

#include "features/devices/device_system.hpp"

#include <QDateTime>

#include <algorithm>

namespace tarvo::app {

using control::ControlDevice;

std::vector<ControlDevice> activeDevices(std::vector<ControlDevice> devices) {
    std::erase_if(devices, [](const ControlDevice &device) { return device.revoked || device.removed; });
    return devices;
}

void sortDevices(std::vector<ControlDevice> &devices, const std::optional<QString> &currentDeviceId,
                 const QTimeZone &zone) {
    // Midnight in the given zone, not in UTC: eight hours ahead of UTC this is -28800000 ms.
    const Instant neverSeen =
        Instant::fromMilliseconds(QDateTime(QDate(1970, 1, 1), QTime(0, 0), zone).toMSecsSinceEpoch());
    struct Key {
        bool current;
        Instant seen;
    };
    const auto keyOf = [&](const ControlDevice &device) {
        // Without a current device id no entry counts as current, and time alone decides.
        return Key{currentDeviceId && device.id == *currentDeviceId, device.lastSeenAt.value_or(neverSeen)};
    };
    std::stable_sort(devices.begin(), devices.end(), [&](const ControlDevice &a, const ControlDevice &b) {
        const Key left = keyOf(a);
        const Key right = keyOf(b);
        if (left.current != right.current) {
            return left.current;
        }
        // Strictly greater, since the sort needs equal entries to compare false both ways.
        return left.seen > right.seen;
    });
}

QString deviceDisplayName(const ControlDevice &device, const DeviceTextLookup &t) {
    // Trimming serves the test only: "  " falls through to the model, while " PC " is returned
    // with its spaces.
    if (!device.name.trimmed().isEmpty()) {
        return device.name;
    }
    if (!device.model.trimmed().isEmpty()) {
        return device.model;
    }
    const QString label = DeviceSystem::fromPlatform(device.platform).label();
    return label.isEmpty() ? t(QStringLiteral("device_unknown")) : label;
}

QString deviceLastSeen(const ControlDevice &device, const QTimeZone &zone, const DeviceTextLookup &t) {
    if (!device.lastSeenAt) {
        return t(QStringLiteral("not_set"));
    }
    const auto millis = device.lastSeenAt->microseconds() / 1000;
    return QDateTime::fromMSecsSinceEpoch(millis, zone).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

} // namespace tarvo::app
