#include "tarvo/host/proxy_settings_file.hpp"

#include "tarvo/plugins/application_support_folder.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace tarvo::host {
namespace {

std::string DwordText(std::uint32_t value) {
    std::ostringstream text;
    text << "0x" << std::hex << value;
    return text.str();
}

bool WriteAll(int descriptor, const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t step = ::write(descriptor, bytes.data() + written, bytes.size() - written);
        if (step <= 0) {
            return false;
        }
        written += static_cast<std::size_t>(step);
    }
    return true;
}

}  // namespace

std::filesystem::path ProxySettingsFile::DefaultPath() {
    return plugins::applicationSupportFolder() / "proxy-settings.json";
}

ProxySettingsFile::ProxySettingsFile(std::filesystem::path path) : _path(std::move(path)) {}

bool ProxySettingsFile::Load() {
    _keys.clear();
    std::ifstream in(_path, std::ios::binary);
    if (!in) {
        return !std::filesystem::exists(_path);
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (!document.is_object()) {
        return false;
    }
    for (const auto& [keyName, values] : document.items()) {
        if (!values.is_object()) {
            continue;
        }
        Key& key = _keys[keyName];
        for (const auto& [valueName, value] : values.items()) {
            if (value.is_object() && value.contains("type") && value["type"].is_string() && value.contains("data") &&
                value["data"].is_string()) {
                key[valueName] = {value["type"].get<std::string>(), value["data"].get<std::string>()};
            }
        }
    }
    return true;
}

bool ProxySettingsFile::Save() const {
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    for (const auto& [keyName, values] : _keys) {
        nlohmann::ordered_json& key = document[keyName] = nlohmann::ordered_json::object();
        for (const auto& [valueName, value] : values) {
            key[valueName] = {{"type", value.type}, {"data", value.data}};
        }
    }
    std::error_code error;
    std::filesystem::create_directories(_path.parent_path(), error);
    // Written beside the file, flushed, then renamed over it.
    std::string temporary = (_path.parent_path() / (_path.filename().string() + ".XXXXXX")).string();
    const int descriptor = ::mkstemp(temporary.data());
    if (descriptor < 0) {
        return false;
    }
    const bool written = WriteAll(descriptor, document.dump(2) + "\n") && ::fsync(descriptor) == 0;
    ::close(descriptor);
    if (!written || std::rename(temporary.c_str(), _path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

bool ProxySettingsFile::HasKey(const std::string& key) const {
    return _keys.count(key) != 0;
}

std::optional<RegistryValue> ProxySettingsFile::Get(const std::string& key, const std::string& name) const {
    const auto values = _keys.find(key);
    if (values == _keys.end()) {
        return std::nullopt;
    }
    const auto value = values->second.find(name);
    return value == values->second.end() ? std::nullopt : std::optional<RegistryValue>(value->second);
}

void ProxySettingsFile::Set(const std::string& key, const std::string& name, RegistryValue value) {
    _keys[key][name] = std::move(value);
}

bool ProxySettingsFile::Remove(const std::string& key, const std::string& name) {
    const auto values = _keys.find(key);
    return values != _keys.end() && values->second.erase(name) != 0;
}

void ProxySettingsFile::RemoveKey(const std::string& key) {
    _keys.erase(key);
}

FileProxyRecoveryStore::FileProxyRecoveryStore(ProxySettingsFile& file) : _file(file) {}

bool FileProxyRecoveryStore::OpenRecovery() {
    return _file.Load() && _file.HasKey(kProxyRecoveryKey);
}

bool FileProxyRecoveryStore::OpenSettings() {
    return true;  // the settings "key" is created by the first write
}

void FileProxyRecoveryStore::Close() {}

void FileProxyRecoveryStore::DeleteRecovery() {
    // Read again so that what the application wrote meanwhile is kept.
    if (_file.Load()) {
        _file.RemoveKey(kProxyRecoveryKey);
        _file.Save();
    }
}

std::optional<std::uint32_t> FileProxyRecoveryStore::Dword(const char* key, const std::string& name) const {
    const std::optional<RegistryValue> value = _file.Get(key, name);
    return value && value->type == "REG_DWORD" ? ParseDwordText(value->data) : std::nullopt;
}

std::optional<std::string> FileProxyRecoveryStore::Text(const char* key, const std::string& name) const {
    const std::optional<RegistryValue> value = _file.Get(key, name);
    if (!value || (value->type != "REG_SZ" && value->type != "REG_EXPAND_SZ")) {
        return std::nullopt;
    }
    return value->data;
}

std::optional<std::uint32_t> FileProxyRecoveryStore::RecoveryDword(const std::string& name) {
    return Dword(kProxyRecoveryKey, name);
}

std::optional<std::string> FileProxyRecoveryStore::RecoveryText(const std::string& name) {
    return Text(kProxyRecoveryKey, name);
}

std::optional<std::uint32_t> FileProxyRecoveryStore::SettingDword(const std::string& name) {
    return Dword(kInternetSettingsKey, name);
}

std::optional<std::string> FileProxyRecoveryStore::SettingText(const std::string& name) {
    return Text(kInternetSettingsKey, name);
}

bool FileProxyRecoveryStore::WriteSettingDword(const std::string& name, std::uint32_t value) {
    _file.Set(kInternetSettingsKey, name, {"REG_DWORD", DwordText(value)});
    return _file.Save();
}

bool FileProxyRecoveryStore::WriteSettingText(const std::string& name, const std::string& text, bool expandable) {
    _file.Set(kInternetSettingsKey, name, {expandable ? "REG_EXPAND_SZ" : "REG_SZ", text});
    return _file.Save();
}

bool FileProxyRecoveryStore::DeleteSetting(const std::string& name) {
    if (_file.Remove(kInternetSettingsKey, name)) {
        return _file.Save();
    }
    return true;
}

}  // namespace tarvo::host
