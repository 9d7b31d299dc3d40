/*
 * Keeps registry-like values in a JSON file and lets the proxy recovery run on top of it.
 * ProxySettingsFile holds the document in memory as keys, then names, then a type and a text; Load
 * replaces that document and Save writes it out whole. FileProxyRecoveryStore maps recovery and
 * settings names to two keys of the same file. OpenRecovery loads the file, so it must succeed
 * before values are read or written.
 */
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

// Writes the hexadecimal form that ParseDwordText reads back: 10 becomes "0xa".
std::string DwordText(std::uint32_t value) {
    std::ostringstream text;
    text << "0x" << std::hex << value;
    return text.str();
}

// A single write may take only part of the bytes, so the loop goes on from where the last one
// stopped. A step of zero or less ends it with false.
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

// A file that does not exist is a success with an empty document. After a failure the document is
// empty too, so a Save at that point would replace the unread contents; callers must check the
// result first.
bool ProxySettingsFile::Load() {
    _document = nlohmann::json::object();
    std::ifstream in(_path, std::ios::binary);
    if (!in) {
        return !std::filesystem::exists(_path);
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // With exceptions turned off, malformed text yields a discarded value, which the object test
    // below rejects.
    nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (!document.is_object()) {
        return false;
    }
    _document = std::move(document);
    return true;
}

bool ProxySettingsFile::Save() const {
    std::string text;
    try {
        text = _document.dump(2) + "\n";
    } catch (const nlohmann::json::exception&) {
        return false;  // a text that is not UTF-8
    }
    std::error_code error;
    // The error is not examined here: if the folder is still missing, mkstemp fails and Save
    // returns false.
    std::filesystem::create_directories(_path.parent_path(), error);
    // Written beside the file, flushed, then renamed over it.
    std::string temporary = (_path.parent_path() / (_path.filename().string() + ".XXXXXX")).string();
    // mkstemp replaces the X letters in the buffer itself, so the text must be writable and holds
    // the real name afterwards. The temporary file shares the folder because rename replaces a
    // file in one step only within one file system.
    const int descriptor = ::mkstemp(temporary.data());
    if (descriptor < 0) {
        return false;
    }
    const bool written = WriteAll(descriptor, text) && ::fsync(descriptor) == 0;
    ::close(descriptor);
    if (!written || std::rename(temporary.c_str(), _path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

bool ProxySettingsFile::HasKey(const std::string& key) const {
    const auto values = _document.find(key);
    return values != _document.end() && values->is_object();
}

// Entries of an unexpected shape count as absent: the entry must be an object whose "type" and
// "data" are both texts.
std::optional<RegistryValue> ProxySettingsFile::Get(const std::string& key, const std::string& name) const {
    if (!HasKey(key)) {
        return std::nullopt;
    }
    const nlohmann::json& values = _document.at(key);
    const auto value = values.find(name);
    if (value == values.end() || !value->is_object()) {
        return std::nullopt;
    }
    const auto type = value->find("type");
    const auto data = value->find("data");
    if (type == value->end() || data == value->end() || !type->is_string() || !data->is_string()) {
        return std::nullopt;
    }
    return RegistryValue{type->get<std::string>(), data->get<std::string>()};
}

// Changes only the document in memory; Save makes it last. A key that holds something other than
// an object is replaced by an empty one.
void ProxySettingsFile::Set(const std::string& key, const std::string& name, RegistryValue value) {
    if (!HasKey(key)) {
        _document[key] = nlohmann::json::object();
    }
    _document[key][name] = {{"type", std::move(value.type)}, {"data", std::move(value.data)}};
}

bool ProxySettingsFile::Remove(const std::string& key, const std::string& name) {
    // HasKey is asked first because indexing a missing key would create it.
    return HasKey(key) && _document[key].erase(name) != 0;
}

void ProxySettingsFile::RemoveKey(const std::string& key) {
    _document.erase(key);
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
    // A value stored under another type gives nullopt and is not converted, even if its text looks
    // like a number.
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
    // Saves only when something was removed; a setting that is already absent counts as deleted.
    if (_file.Remove(kInternetSettingsKey, name)) {
        return _file.Save();
    }
    return true;
}

}  // namespace tarvo::host
