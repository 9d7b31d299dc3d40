#pragma once
// The current user's proxy settings in the registry: the refresh that tells running programs
// they changed, and the restore from the recovery snapshot that the application wrote.

#include "tarvo/host/proxy_recovery.hpp"

#include <winsock2.h>
#include <windows.h>

#include <optional>
#include <string>

namespace tarvo::host {

// Tells WinINet and every top-level window that the Internet settings changed.
void NotifyProxyChanged();

// A text value (REG_SZ or REG_EXPAND_SZ, taken as stored) up to its first NUL; missing for
// another type, no data, a failed read, or a text that is not valid UTF-16.
std::optional<std::string> ReadRegistryText(HKEY key, const std::string& name);

// HKCU "Software\Tarvo\ProxyRecovery" over HKCU's "Internet Settings".
class RegistryProxyRecoveryStore final : public ProxyRecoveryStore {
public:
    RegistryProxyRecoveryStore() = default;
    ~RegistryProxyRecoveryStore() override;
    RegistryProxyRecoveryStore(const RegistryProxyRecoveryStore&) = delete;
    RegistryProxyRecoveryStore& operator=(const RegistryProxyRecoveryStore&) = delete;

    bool OpenRecovery() override;
    bool OpenSettings() override;
    void Close() override;
    void DeleteRecovery() override;
    std::optional<std::uint32_t> RecoveryDword(const std::string& name) override;
    std::optional<std::string> RecoveryText(const std::string& name) override;
    std::optional<std::uint32_t> SettingDword(const std::string& name) override;
    std::optional<std::string> SettingText(const std::string& name) override;
    bool WriteSettingDword(const std::string& name, std::uint32_t value) override;
    bool WriteSettingText(const std::string& name, const std::string& text, bool expandable) override;
    bool DeleteSetting(const std::string& name) override;

private:
    HKEY _recovery = nullptr;
    HKEY _settings = nullptr;
};

// Restores the proxy settings saved in the recovery snapshot. Runs at start-up, at log-off
// and whenever the main window's content is released; safe to run at any time.
bool RestoreProxyFromRecovery();

}  // namespace tarvo::host
