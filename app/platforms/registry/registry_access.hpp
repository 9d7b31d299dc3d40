#pragma once
// The current user's registry values as the proxy settings use them: reached through reg.exe on
// Windows, through the per-user stand-in file on Linux.

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace tarvo::platforms {

inline constexpr char kInternetSettingsKey[] = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
inline constexpr char kProxyRecoveryKey[] = "HKCU\\Software\\Tarvo\\ProxyRecovery";

// A value as reg.exe prints it: the type name ("REG_DWORD", "REG_SZ", ...) and the data text (a
// REG_DWORD as "0x" and lower-case hexadecimal digits, strings as stored).
struct WindowsRegistryValue {
    QString type;
    QString data;
    friend bool operator==(const WindowsRegistryValue &, const WindowsRegistryValue &) = default;
};

// Keys are named as reg.exe receives them ("HKCU\\Software\\...").
class RegistryAccess {
public:
    virtual ~RegistryAccess() = default;
    // None when the value (or its key) does not exist or cannot be read; never fails.
    [[nodiscard]] virtual QCoro::Task<std::optional<WindowsRegistryValue>> read(QString key, QString name) = 0;
    // Creates the key when needed. A REG_DWORD's data may be given in decimal.
    [[nodiscard]] virtual QCoro::Task<void> write(QString key, QString name, WindowsRegistryValue value) = 0;
    // Fails when the value cannot be deleted (also when it does not exist).
    [[nodiscard]] virtual QCoro::Task<void> remove(QString key, QString name) = 0;
    // Deletes the key with all its values; fails when that does not succeed.
    [[nodiscard]] virtual QCoro::Task<void> removeKey(QString key) = 0;
};

} // namespace tarvo::platforms
