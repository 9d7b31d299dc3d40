/*
 * Forwards core management calls to one wrapped object, moving only the pre-start check off the
 * calling thread.
 */
#include "platforms/windows/windows_core_manager.hpp"

#include "services/diagnostics/diagnostic_io.hpp"

namespace tarvo::platforms {

WindowsCoreManager::WindowsCoreManager(SingBoxCoreManager core) : _core(std::move(core)) {}

bool WindowsCoreManager::isInstalled() const { return _core.isInstalled(); }

// Runs entirely on the calling thread; the returned task has already finished.
QCoro::Task<void> WindowsCoreManager::install() {
    (void)_core.install();
    co_return;
}

QString WindowsCoreManager::executablePath() const { return _core.executablePath(); }

QCoro::Task<CheckedCore> WindowsCoreManager::checkedCore() {
    // The job captures its own copy of `_core`, so the worker never reads this manager's members.
    auto checking =
        diagnostics::io::onWorker(*QThreadPool::globalInstance(), [core = _core] { return core.checkedCopy(); });
    co_return co_await checking;
}

} // namespace tarvo::platforms
