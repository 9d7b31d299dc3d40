#pragma once
// Putting the user's proxy settings back from the recovery snapshot that the application
// wrote before it changed them. The rules live here; each host reaches its own store (the
// Windows registry, or the Linux stand-in's file) through ProxyRecoveryStore.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::host {

// The settings the host restores, in the order it restores them.
inline constexpr const char* kRestoredProxyValues[] = {"ProxyEnable", "ProxyServer", "ProxyOverride"};

// The recovery snapshot (read only) and the settings it guards.
class ProxyRecoveryStore {
public:
    virtual ~ProxyRecoveryStore() = default;

    // Opens the recovery snapshot; false when there is none.
    virtual bool OpenRecovery() = 0;
    // Opens (creating it when missing) the settings; false when that fails.
    virtual bool OpenSettings() = 0;
    // Closes what the two calls above opened.
    virtual void Close() = 0;
    // Deletes the recovery snapshot with everything in it.
    virtual void DeleteRecovery() = 0;

    // Missing when absent, of another type, or unreadable.
    virtual std::optional<std::uint32_t> RecoveryDword(const std::string& name) = 0;
    virtual std::optional<std::string> RecoveryText(const std::string& name) = 0;
    virtual std::optional<std::uint32_t> SettingDword(const std::string& name) = 0;
    virtual std::optional<std::string> SettingText(const std::string& name) = 0;

    virtual bool WriteSettingDword(const std::string& name, std::uint32_t value) = 0;
    virtual bool WriteSettingText(const std::string& name, const std::string& text, bool expandable) = 0;
    // True when the value was deleted or did not exist.
    virtual bool DeleteSetting(const std::string& name) = 0;
};

// A saved REG_DWORD's text read as an unsigned 32-bit number: optional leading white space
// and "+", then "0x"/"0X" and hexadecimal digits, "0" and octal digits, or decimal digits,
// spanning the whole text. A minus sign or a number beyond 32 bits is no valid value.
std::optional<std::uint32_t> ParseDwordText(std::string_view text);

// Restores one value; true when restored, deleted, or left alone by the tracking rule.
bool RestoreProxyValue(ProxyRecoveryStore& store, const std::string& name);

// Restores the settings when the snapshot is in force, then notifies and deletes the snapshot.
// True when the snapshot was dealt with and removed; false when there was none, it was not in
// force, or a value cannot be restored (the snapshot then stays for a later attempt).
bool RestoreProxyFromRecovery(ProxyRecoveryStore& store, const std::function<void()>& notifyProxyChanged);

}  // namespace tarvo::host
