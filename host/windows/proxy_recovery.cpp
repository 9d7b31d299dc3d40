/*
 * Gives the proxy restore its access to the registry and announces changed settings to the system.
 * The store holds up to two open keys, one on the recovery snapshot and one on the Internet
 * settings; each has to be opened before its values can be read or written.
 * RestoreProxyFromRecovery passes a fresh store, together with the notification, to the overload
 * that takes both.
 */
#include "proxy_recovery.h"

#include "utf8.h"

#include <wininet.h>

#include <string_view>
#include <vector>

namespace tarvo::host {
namespace {

constexpr wchar_t kSettingsKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr wchar_t kRecoveryKey[] = L"Software\\Tarvo\\ProxyRecovery";
constexpr UINT kBroadcastTimeoutMs = 1000;

std::optional<std::uint32_t> ReadDword(HKEY key, const std::string& name) {
    if (key == nullptr) {
        return std::nullopt;
    }
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof(value);
    // The size alone would not do: a REG_SZ holding one character and its terminator is also four
    // bytes, so the type is checked as well.
    if (RegQueryValueExW(key, ToWide(name).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof(value)) {
        return std::nullopt;
    }
    return value;
}

// Takes the handle by reference and nulls it, so Close can run again, for instance from the
// destructor, without closing a key twice.
void CloseKey(HKEY& key) {
    if (key != nullptr) {
        RegCloseKey(key);
        key = nullptr;
    }
}

}  // namespace

void NotifyProxyChanged() {
    // The order matters: WinINet first learns that the registry settings changed, then rereads
    // them.
    InternetSetOptionW(nullptr, INTERNET_OPTION_SETTINGS_CHANGED, nullptr, 0);
    InternetSetOptionW(nullptr, INTERNET_OPTION_REFRESH, nullptr, 0);
    // The timeout counts for each window, so several slow windows can hold the caller longer than
    // 1000 ms; windows already known to hang are skipped.
    SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(kSettingsKey), SMTO_ABORTIFHUNG,
                        kBroadcastTimeoutMs, nullptr);
}

std::optional<std::string> ReadRegistryText(HKEY key, const std::string& name) {
    if (key == nullptr) {
        return std::nullopt;
    }
    const std::wstring valueName = ToWide(name);
    DWORD type = 0;
    DWORD size = 0;
    // This first call only asks for the type and the size in bytes. An empty text stored with its
    // terminator has size 2 and passes; less than one whole character counts as missing.
    if (RegQueryValueExW(key, valueName.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ) || size <= 1) {
        return std::nullopt;
    }
    // Registry text need not end in a NUL, so one extra element is kept for it: 10 bytes give 5
    // characters plus 1.
    std::vector<wchar_t> data(size / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(key, valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return std::nullopt;
    }
    data[size / sizeof(wchar_t)] = L'\0';  // the text ends at its first NUL, or at the end of the data
    // Converted whole, however long: a saved value is written back as it was.
    const std::string text = ToUtf8(std::wstring_view(data.data()));
    if (text.empty() && data[0] != L'\0') {
        return std::nullopt;  // not valid UTF-16: writing it back would lose it
    }
    return text;
}

RegistryProxyRecoveryStore::~RegistryProxyRecoveryStore() {
    Close();
}

// Opens without creating, so it returns false when there is no snapshot.
bool RegistryProxyRecoveryStore::OpenRecovery() {
    return RegOpenKeyExW(HKEY_CURRENT_USER, kRecoveryKey, 0, KEY_READ, &_recovery) == ERROR_SUCCESS;
}

// Creates the key when it is absent, and asks only for the rights to read and write values.
bool RegistryProxyRecoveryStore::OpenSettings() {
    return RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                           KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &_settings, nullptr) == ERROR_SUCCESS;
}

void RegistryProxyRecoveryStore::Close() {
    CloseKey(_recovery);
    CloseKey(_settings);
}

void RegistryProxyRecoveryStore::DeleteRecovery() {
    // Removes the snapshot key with its values and subkeys; the result is not reported.
    RegDeleteTreeW(HKEY_CURRENT_USER, kRecoveryKey);
}

std::optional<std::uint32_t> RegistryProxyRecoveryStore::RecoveryDword(const std::string& name) {
    return ReadDword(_recovery, name);
}

std::optional<std::string> RegistryProxyRecoveryStore::RecoveryText(const std::string& name) {
    return ReadRegistryText(_recovery, name);
}

std::optional<std::uint32_t> RegistryProxyRecoveryStore::SettingDword(const std::string& name) {
    return ReadDword(_settings, name);
}

std::optional<std::string> RegistryProxyRecoveryStore::SettingText(const std::string& name) {
    return ReadRegistryText(_settings, name);
}

bool RegistryProxyRecoveryStore::WriteSettingDword(const std::string& name, std::uint32_t value) {
    const DWORD data = value;
    return RegSetValueExW(_settings, ToWide(name).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data),
                          sizeof(data)) == ERROR_SUCCESS;
}

bool RegistryProxyRecoveryStore::WriteSettingText(const std::string& name, const std::string& text, bool expandable) {
    const std::wstring data = ToWide(text);
    // The size is in bytes and includes the terminator: "abc" is written as (3 + 1) * 2 = 8 bytes.
    return RegSetValueExW(_settings, ToWide(name).c_str(), 0, expandable ? REG_EXPAND_SZ : REG_SZ,
                          reinterpret_cast<const BYTE*>(data.c_str()),
                          static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

bool RegistryProxyRecoveryStore::DeleteSetting(const std::string& name) {
    const LSTATUS status = RegDeleteValueW(_settings, ToWide(name).c_str());
    // A value that is already absent counts as success, since the wanted state is reached.
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

bool RestoreProxyFromRecovery() {
    // Local to this call, so its destructor closes any key still open on return.
    RegistryProxyRecoveryStore store;
    return RestoreProxyFromRecovery(store, [] { NotifyProxyChanged(); });
}

}  // namespace tarvo::host
