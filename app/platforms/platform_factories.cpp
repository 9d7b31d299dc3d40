#include "platform_factories.hpp"

#include "folders/app_folders.hpp"
#include "windows/windows_core_manager.hpp"
#include "windows/windows_tray_bridge.hpp"

#include <QCoreApplication>

namespace tarvo::platforms {

std::shared_ptr<CoreManager> createCoreManager() {
#ifdef _WIN32
    const CoreFileSet files = CoreFileSet::windows();
#else
    const CoreFileSet files = CoreFileSet::standIn();
#endif
    static const auto manager = std::make_shared<WindowsCoreManager>(
        SingBoxCoreManager(QCoreApplication::applicationDirPath(), coreUserFolder(), files));
    return manager;
}

std::unique_ptr<TrayBridge> createTrayBridge(channel::BinaryMessenger &messenger) {
    return std::make_unique<WindowsTrayBridge>(messenger);
}

} // namespace tarvo::platforms
