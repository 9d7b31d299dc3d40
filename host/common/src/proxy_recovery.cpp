/*
 * Puts the system proxy settings back to what a recovery record says they were before the client
 * changed them. RestoreProxyFromRecovery opens the record and then the settings, checks that no
 * other program has taken the proxy over, and runs RestoreProxyValue for each name. Only after
 * success does it notify and delete the record, so a failed attempt leaves the record in place for
 * another try.
 */
#include "tarvo/host/proxy_recovery.hpp"

#include <limits>

namespace tarvo::host {
namespace {

int DigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return 99;
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Whether the live value still holds what the client last wrote.
bool StillAsWritten(ProxyRecoveryStore& store, const std::string& name) {
    // A value missing on either side counts as changed, so a setting that was deleted since is
    // left deleted.
    const std::string expected = "Expected" + name;
    if (name == "ProxyEnable") {
        const std::optional<std::uint32_t> written = store.RecoveryDword(expected);
        const std::optional<std::uint32_t> present = store.SettingDword(name);
        return written && present && *written == *present;
    }
    const std::optional<std::string> written = store.RecoveryText(expected);
    const std::optional<std::string> present = store.SettingText(name);
    return written && present && *written == *present;
}

}  // namespace

// Reads a number the way C does, with the base taken from its prefix: "0x1F" gives 31, "010" gives
// 8 and "08" fails, as 8 is no octal digit. Leading spaces and one plus sign are accepted; a minus
// sign, trailing text or a bare "0x" gives nullopt.
std::optional<std::uint32_t> ParseDwordText(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && IsSpace(text[at])) {
        ++at;
    }
    if (at < text.size() && text[at] == '+') {
        ++at;
    }
    unsigned base = 10;
    if (text.substr(at, 2) == "0x" || text.substr(at, 2) == "0X") {
        base = 16;
        at += 2;
    } else if (text.substr(at, 1) == "0") {
        base = 8;
    }
    if (at == text.size()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (; at < text.size(); ++at) {
        const int digit = DigitValue(text[at]);
        if (digit >= static_cast<int>(base)) {
            return std::nullopt;
        }
        value = value * base + static_cast<unsigned>(digit);
        // Checked after every digit, so the value stays below 2^32 before the next multiplication
        // and the 64-bit sum cannot wrap.
        if (value > std::numeric_limits<std::uint32_t>::max()) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint32_t>(value);
}

bool RestoreProxyValue(ProxyRecoveryStore& store, const std::string& name) {
    const std::optional<std::uint32_t> tracked = store.RecoveryDword("Tracked");
    if (tracked && *tracked != 0 && !StillAsWritten(store, name)) {
        return true;  // the client never set it, or somebody changed it since
    }
    const std::optional<std::uint32_t> present = store.RecoveryDword(name + "Present");
    if (!present) {
        return false;
    }
    // Zero records that the setting did not exist before, so restoring it means deleting it.
    if (*present == 0) {
        return store.DeleteSetting(name);
    }
    const std::optional<std::string> type = store.RecoveryText(name + "Type");
    const std::optional<std::string> value = store.RecoveryText(name + "Value");
    if (!type || !value) {
        return false;
    }
    if (*type == "REG_DWORD") {
        const std::optional<std::uint32_t> number = ParseDwordText(*value);
        return number && store.WriteSettingDword(name, *number);
    }
    if (*type == "REG_SZ" || *type == "REG_EXPAND_SZ") {
        return store.WriteSettingText(name, *value, *type == "REG_EXPAND_SZ");
    }
    return false;
}

bool RestoreProxyFromRecovery(ProxyRecoveryStore& store, const std::function<void()>& notifyProxyChanged) {
    if (!store.OpenRecovery()) {
        return false;
    }
    const std::optional<std::uint32_t> active = store.RecoveryDword("Active");
    if (!active || *active != 1 || !store.OpenSettings()) {
        store.Close();
        return false;
    }
    // Another program has put its own server in place and enabled it: its settings stay.
    const std::optional<std::string> expectedServer = store.RecoveryText("ExpectedProxyServer");
    const std::optional<std::string> server = store.SettingText("ProxyServer");
    const std::optional<std::uint32_t> enabled = store.SettingDword("ProxyEnable");
    // A differing server alone is not enough: with the proxy switched off, or with no expected
    // server recorded, the restore goes ahead.
    const bool foreign = expectedServer && (!server || *server != *expectedServer) && enabled && *enabled != 0;

    bool restored = true;
    if (!foreign) {
        for (const char* name : kRestoredProxyValues) {
            if (!RestoreProxyValue(store, name)) {
                restored = false;
                break;
            }
        }
    }
    store.Close();
    if (!restored) {
        return false;
    }
    // Also reached when another program's settings were kept: the record is then out of date and
    // is deleted without a value being restored.
    notifyProxyChanged();
    store.DeleteRecovery();
    return true;
}

}  // namespace tarvo::host
