#pragma once
// The Linux stand-in for the current user's registry keys that hold the proxy settings and
// the proxy recovery snapshot: one JSON file per user, shared by the application and the host.
//
// Path: "proxy-settings.json" in the per-user application-support folder. Layout: an object
// whose keys are the registry key texts as reg.exe receives them, each holding an object of
// values; a value is {"type": "REG_DWORD" | "REG_SZ" | "REG_EXPAND_SZ", "data": text}, the data
// text exactly as reg.exe prints it (a REG_DWORD as "0x" and lower-case hexadecimal digits):
//   {"HKCU\\Software\\Tarvo\\ProxyRecovery": {"Active": {"type": "REG_DWORD", "data": "0x1"}}}
// The file is replaced atomically on every change; readers see the old or the new content.
// Whatever else the file holds (other keys, entries of another shape) is written back as read.

#include "tarvo/host/proxy_recovery.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace tarvo::host {

inline constexpr char kInternetSettingsKey[] = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
inline constexpr char kProxyRecoveryKey[] = "HKCU\\Software\\Tarvo\\ProxyRecovery";

struct RegistryValue {
    std::string type;
    std::string data;
    friend bool operator==(const RegistryValue&, const RegistryValue&) = default;
};

class ProxySettingsFile {
public:
    using Key = std::map<std::string, RegistryValue>;

    // The file's place for this user. Throws std::runtime_error when no user folder is known.
    static std::filesystem::path DefaultPath();

    explicit ProxySettingsFile(std::filesystem::path path);

    // Reads the file; a missing file is empty, an unreadable or malformed one counts as
    // missing too (false), so a restore never acts on half a snapshot. A value that is not of
    // the layout above reads as missing but stays in the file.
    bool Load();
    // Writes the file atomically; false when that fails.
    bool Save() const;

    bool HasKey(const std::string& key) const;
    std::optional<RegistryValue> Get(const std::string& key, const std::string& name) const;
    void Set(const std::string& key, const std::string& name, RegistryValue value);
    // True when the value existed.
    bool Remove(const std::string& key, const std::string& name);
    void RemoveKey(const std::string& key);

    const std::filesystem::path& path() const { return _path; }

private:
    std::filesystem::path _path;
    nlohmann::json _document = nlohmann::json::object();
};

// The recovery rules' store over the file: reads what it holds, writes the settings back.
class FileProxyRecoveryStore final : public ProxyRecoveryStore {
public:
    explicit FileProxyRecoveryStore(ProxySettingsFile& file);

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
    std::optional<std::uint32_t> Dword(const char* key, const std::string& name) const;
    std::optional<std::string> Text(const char* key, const std::string& name) const;

    ProxySettingsFile& _file;
};

}  // namespace tarvo::host
