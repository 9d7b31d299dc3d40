#include "windows/windows_core_manager.hpp"

namespace tarvo::platforms {

WindowsCoreManager::WindowsCoreManager(SingBoxCoreManager core) : _core(std::move(core)) {}

bool WindowsCoreManager::isInstalled() const { return _core.isInstalled(); }

QCoro::Task<void> WindowsCoreManager::install() {
    (void)_core.install();
    co_return;
}

QString WindowsCoreManager::executablePath() const { return _core.executablePath(); }

QCoro::Task<void> WindowsCoreManager::verifyBeforeStart() {
    if (!_core.isInstalled() || !_core.matchesInstallation()) {
        (void)_core.install();
    }
    co_return;
}

} // namespace tarvo::platforms
