#pragma once
// The current user's Windows proxy settings and the recovery snapshot that brings them back.

#include "platforms/registry/registry_access.hpp"
#include "base/time/clock.hpp"

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace tarvo::platforms {

// The proxy settings as they were before a connection changed them.
struct WindowsProxySnapshot {
    std::optional<WindowsRegistryValue> proxyEnable;
    std::optional<WindowsRegistryValue> proxyServer;
    std::optional<WindowsRegistryValue> proxyOverride;
    std::optional<QString> autoConfigUrl;

    // An enterprise proxy is set: an auto-configuration URL, or an enabled proxy with a server
    // entry that is not loopback. Such settings are never replaced.
    [[nodiscard]] bool preserveEnterpriseProxy() const;
    friend bool operator==(const WindowsProxySnapshot &, const WindowsProxySnapshot &) = default;
};

// The recovery snapshot under HKCU "Software\Tarvo\ProxyRecovery" (the host restores from it
// too). For N in ProxyEnable, ProxyServer, ProxyOverride: N+"Present" (REG_DWORD 0/1), and when
// present N+"Type" and N+"Value" (REG_SZ, as reg.exe printed them); "Tracked" and "Active"
// (REG_DWORD 1, "Active" written last); "Expected"+N, the value the client last wrote to N, of
// N's own type; "GuardedCore" (REG_DWORD 1) once the host guards the connection's core.
class WindowsSystemProxy {
public:
    // Tells Windows that the proxy settings changed; its failure fails the change.
    using ProxyNotifier = std::function<QCoro::Task<void>()>;

    // `coreMixedPort`: the core's default mixed port, where a core of an earlier run would still
    // serve the system proxy.
    WindowsSystemProxy(RegistryAccess &registry, ProxyNotifier proxyNotifier, Clock &clock,
                       quint16 coreMixedPort = 20809);

    [[nodiscard]] QCoro::Task<WindowsProxySnapshot> capture();
    [[nodiscard]] QCoro::Task<WindowsProxySnapshot> captureAndPersist();
    // Points the system proxy at 127.0.0.1:`mixedPort`; fails with a ConnectionAdvice when
    // Windows does not show that setting afterwards.
    [[nodiscard]] QCoro::Task<void> enableLocalHttpProxy(int mixedPort);
    [[nodiscard]] QCoro::Task<void> disable();
    [[nodiscard]] QCoro::Task<void> restore(WindowsProxySnapshot snapshot);
    // Restores what an earlier run left in force; true when it restored.
    [[nodiscard]] QCoro::Task<bool> recoverIfNeeded();
    [[nodiscard]] QCoro::Task<void> recordGuardedCore();

private:
    [[nodiscard]] QCoro::Task<std::optional<WindowsRegistryValue>> setting(const char *name);
    [[nodiscard]] QCoro::Task<std::optional<WindowsRegistryValue>> recovery(QString name);
    [[nodiscard]] QCoro::Task<void> persist(QString name, QString type, QString data);
    [[nodiscard]] QCoro::Task<void> setOwned(QString name, QString type, QString data);
    [[nodiscard]] QCoro::Task<void> restoreValue(QString name, std::optional<WindowsRegistryValue> saved);
    [[nodiscard]] QCoro::Task<void> clearRecoverySnapshot();
    [[nodiscard]] QCoro::Task<bool> coreStillListening();

    RegistryAccess &_registry;
    ProxyNotifier _proxyNotifier;
    Clock &_clock;
    quint16 _coreMixedPort;
};

} // namespace tarvo::platforms
