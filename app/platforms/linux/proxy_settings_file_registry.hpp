#pragma once
// The Linux stand-in for the proxy settings' registry keys: the per-user proxy settings file that
// the Linux host restores from, in the layout the host defines.

#include "platforms/registry/registry_access.hpp"

#include <QString>

#include <filesystem>

namespace tarvo::platforms {

class ProxySettingsFileRegistry final : public RegistryAccess {
public:
    // The file at the place the Linux host reads it.
    ProxySettingsFileRegistry();
    explicit ProxySettingsFileRegistry(std::filesystem::path path);

    [[nodiscard]] QCoro::Task<std::optional<WindowsRegistryValue>> read(QString key, QString name) override;
    [[nodiscard]] QCoro::Task<void> write(QString key, QString name, WindowsRegistryValue value) override;
    [[nodiscard]] QCoro::Task<void> remove(QString key, QString name) override;
    [[nodiscard]] QCoro::Task<void> removeKey(QString key) override;

private:
    std::filesystem::path _path;
};

} // namespace tarvo::platforms
