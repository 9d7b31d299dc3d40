#pragma once

#include <QColor>
#include <QString>

namespace tarvo::app {

// The square tile that stands for a system in the device list: its own colour and the file name
// of its picture in the asset folder's "device_platforms" (white on the colour).
struct DeviceSystemTile {
    QColor background;
    QString picture;
};

// The system a registered device runs, with the label shown for it.
class DeviceSystem {
public:
    enum class Member { windows, android, ios, ipados, macos, harmonyos, linux, unknown };

    constexpr DeviceSystem(Member member = Member::unknown) : _member(member) {}

    // The platform text of a device, trimmed and in lower case: a member's name, or one of the
    // two spellings of HarmonyOS Next; anything else is `unknown`.
    [[nodiscard]] static DeviceSystem fromPlatform(const QString &platform);

    [[nodiscard]] constexpr Member member() const noexcept { return _member; }
    // "Windows", "iOS", …; empty for `unknown`, which the page names in the interface language.
    [[nodiscard]] QString label() const;
    [[nodiscard]] DeviceSystemTile tile() const;

    constexpr bool operator==(const DeviceSystem &) const = default;

private:
    Member _member;
};

} // namespace tarvo::app
