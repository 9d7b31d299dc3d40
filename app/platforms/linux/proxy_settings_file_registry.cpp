/*
 * Keeps registry values in a settings file. Each operation loads the file afresh, and the ones
 * that change it edit that copy in memory and then save it, so the object holds nothing but the
 * path between calls. Failed changes throw ProcessException.
 */
#include "platforms/linux/proxy_settings_file_registry.hpp"

#include "platforms/process/process_runner.hpp"

#include "tarvo/host/proxy_settings_file.hpp"

#include <sstream>

namespace tarvo::platforms {
namespace {

using host::ProxySettingsFile;

[[noreturn]] void fail(const QString &message) {
    throw ProcessException(QStringLiteral("proxy settings file"), message);
}

// A change must start from the loaded contents: saving after a failed load could drop the values
// already in the file.
ProxySettingsFile loaded(const std::filesystem::path &path) {
    ProxySettingsFile file(path);
    if (!file.Load()) {
        fail(QStringLiteral("cannot read %1").arg(QString::fromStdString(path.string())));
    }
    return file;
}

void save(const ProxySettingsFile &file) {
    if (!file.Save()) {
        fail(QStringLiteral("cannot write %1").arg(QString::fromStdString(file.path().string())));
    }
}

// As reg.exe keeps it: a REG_DWORD is stored as a number and printed in hexadecimal.
std::string storedData(const WindowsRegistryValue &value) {
    if (value.type != u"REG_DWORD") {
        return value.data.toStdString();
    }
    const std::optional<std::uint32_t> number = host::ParseDwordText(value.data.toStdString());
    if (!number) {
        fail(QStringLiteral("invalid REG_DWORD data \"%1\"").arg(value.data));
    }
    // The number 255 becomes "0xff", in lowercase and without leading zeros.
    std::ostringstream text;
    text << "0x" << std::hex << *number;
    return text.str();
}

} // namespace

ProxySettingsFileRegistry::ProxySettingsFileRegistry() : _path(ProxySettingsFile::DefaultPath()) {}

ProxySettingsFileRegistry::ProxySettingsFileRegistry(std::filesystem::path path) : _path(std::move(path)) {}

QCoro::Task<std::optional<WindowsRegistryValue>> ProxySettingsFileRegistry::read(QString key, QString name) {
    ProxySettingsFile file(_path);
    // A file that cannot be loaded reads like an absent value; the caller cannot tell the two
    // apart.
    if (!file.Load()) {
        co_return std::nullopt;
    }
    const auto value = file.Get(key.toStdString(), name.toStdString());
    if (!value) {
        co_return std::nullopt;
    }
    co_return WindowsRegistryValue{QString::fromStdString(value->type), QString::fromStdString(value->data)};
}

QCoro::Task<void> ProxySettingsFileRegistry::write(QString key, QString name, WindowsRegistryValue value) {
    ProxySettingsFile file = loaded(_path);
    // storedData runs while the arguments are built, so invalid REG_DWORD data throws before the
    // save and the file stays as it was.
    file.Set(key.toStdString(), name.toStdString(), {value.type.toStdString(), storedData(value)});
    save(file);
    co_return;
}

QCoro::Task<void> ProxySettingsFileRegistry::remove(QString key, QString name) {
    ProxySettingsFile file = loaded(_path);
    // Removing an absent value is an error, and the file is then not written.
    if (!file.Remove(key.toStdString(), name.toStdString())) {
        fail(QStringLiteral("no value %1 under %2").arg(name, key));
    }
    save(file);
    co_return;
}

QCoro::Task<void> ProxySettingsFileRegistry::removeKey(QString key) {
    ProxySettingsFile file = loaded(_path);
    // Checked first, so that an unknown key is reported instead of passing unnoticed.
    if (!file.HasKey(key.toStdString())) {
        fail(QStringLiteral("no key %1").arg(key));
    }
    file.RemoveKey(key.toStdString());
    save(file);
    co_return;
}

} // namespace tarvo::platforms
