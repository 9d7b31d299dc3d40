/*
 * Chooses the platform's parts at compile time and wires them together, so that callers see the
 * same factory functions on every system. The core manager is shared by the whole process, while
 * tray bridges and path services are built anew for each call and belong to the caller.
 */
#include "platform_factories.hpp"

#include "folders/app_folders.hpp"
#include "windows/windows_core_manager.hpp"
#include "windows/windows_tray_bridge.hpp"
#ifdef _WIN32
#include "windows/reg_exe_registry.hpp"
#else
#include "linux/proxy_settings_file_registry.hpp"
#include "linux/stand_in_network_query.hpp"
#endif

#include <QCoreApplication>

namespace tarvo::platforms {

std::shared_ptr<CoreManager> createCoreManager() {
#ifdef _WIN32
    const CoreFileSet files = CoreFileSet::windows();
#else
    const CoreFileSet files = CoreFileSet::standIn();
#endif
    // Built on the first call and then shared, so the folders are taken once. The application
    // object must exist by then, because applicationDirPath() depends on it.
    static const auto manager = std::make_shared<WindowsCoreManager>(
        SingBoxCoreManager(QCoreApplication::applicationDirPath(), coreUserFolder(), files));
    return manager;
}

std::unique_ptr<TrayBridge> createTrayBridge(channel::BinaryMessenger &messenger) {
    return std::make_unique<WindowsTrayBridge>(messenger);
}

std::unique_ptr<WindowsPathServices> createPathServices(channel::BinaryMessenger &messenger,
                                                        [[maybe_unused]] ProcessRunner &runner,
                                                        http::HttpClientFactory &clients, Clock &clock) {
#ifdef _WIN32
    // Both Windows helpers start external tools through the runner, which the other branch leaves
    // unused.
    auto registry = std::make_unique<RegExeRegistry>(runner, RegExeRegistry::systemRegExePath());
    auto query = std::make_unique<WindowsNetworkQuery>(runner, WindowsNetworkQuery::systemPowerShellPath());
#else
    auto registry = std::make_unique<ProxySettingsFileRegistry>();
    auto query = std::make_unique<StandInNetworkQuery>();
#endif
    return std::make_unique<WindowsPathServices>(messenger, std::move(registry), std::move(query), clients, clock);
}

} // namespace tarvo::platforms
