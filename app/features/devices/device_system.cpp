/*
 * Maps the platform text of a device to a known system, and that system to its label and tile.
 * fromPlatform accepts any text and falls back to unknown, so callers need no error path.
 */
#include "features/devices/device_system.hpp"

#include "base/enums/member_names.hpp"

namespace tarvo::app {
namespace {

using Member = DeviceSystem::Member;

// The names are in lower case because fromPlatform lowers its text before the lookup; the count in
// the type goes with the number of pairs.
constexpr MemberNames<Member, 8> kNames("DeviceSystem", {{{Member::windows, "windows"},
                                                          {Member::android, "android"},
                                                          {Member::ios, "ios"},
                                                          {Member::ipados, "ipados"},
                                                          {Member::macos, "macos"},
                                                          {Member::harmonyos, "harmonyos"},
                                                          {Member::linux, "linux"},
                                                          {Member::unknown, "unknown"}}});

} // namespace

DeviceSystem DeviceSystem::fromPlatform(const QString &platform) {
    // Outer spaces and letter case do not matter: " HarmonyOS NEXT " becomes "harmonyos next" and
    // matches the alias below, which the name table does not hold.
    const QString name = platform.trimmed().toLower();
    if (name == QLatin1String("harmonyos next") || name == QLatin1String("harmonyos-next")) {
        return Member::harmonyos;
    }
    return kNames.find(name).value_or(Member::unknown);
}

QString DeviceSystem::label() const {
    switch (_member) {
    case Member::windows:
        return QStringLiteral("Windows");
    case Member::android:
        return QStringLiteral("Android");
    case Member::ios:
        return QStringLiteral("iOS");
    case Member::ipados:
        return QStringLiteral("iPadOS");
    case Member::macos:
        return QStringLiteral("macOS");
    case Member::harmonyos:
        return QStringLiteral("HarmonyOS");
    case Member::linux:
        return QStringLiteral("Linux");
    case Member::unknown:
        break;
    }
    // Empty for unknown, which the list model takes as the sign to show its translated text
    // instead.
    return {};
}

DeviceSystemTile DeviceSystem::tile() const {
    switch (_member) {
    case Member::windows:
        return {QColor(0x00, 0x78, 0xd4), QStringLiteral("windows.png")};
    case Member::android:
        return {QColor(0x2e, 0x9e, 0x5b), QStringLiteral("android.png")};
    // The three Apple systems share one picture, so only the background tells their tiles apart.
    case Member::ios:
        return {QColor(0x3a, 0x3a, 0x3c), QStringLiteral("apple.png")};
    case Member::ipados:
        return {QColor(0x4a, 0x4a, 0x55), QStringLiteral("apple.png")};
    case Member::macos:
        return {QColor(0x5a, 0x5a, 0x5e), QStringLiteral("apple.png")};
    case Member::harmonyos:
        return {QColor(0xc7, 0x1f, 0x2d), QStringLiteral("harmonyos.png")};
    case Member::linux:
        return {QColor(0xb8, 0x86, 0x0b), QStringLiteral("linux.png")};
    case Member::unknown:
        break;
    }
    // Unlike the label, the tile is filled in for unknown too, so the model can build a picture
    // path for every device.
    return {QColor(0x54, 0x6e, 0x7a), QStringLiteral("chip.png")};
}

} // namespace tarvo::app
