#pragma once

#include "platforms/core/core_manager.hpp"
#include "platforms/windows/sing_box_core_manager.hpp"

namespace tarvo::platforms {

// The core manager of Windows (and of the stand-in core elsewhere) over SingBoxCoreManager; the
// check before a start reads and hashes on a worker thread, so the UI loop never waits for it.
class WindowsCoreManager final : public CoreManager {
public:
    explicit WindowsCoreManager(SingBoxCoreManager core);

    [[nodiscard]] bool isInstalled() const override;
    [[nodiscard]] QCoro::Task<void> install() override;
    [[nodiscard]] QString executablePath() const override;
    [[nodiscard]] QCoro::Task<CheckedCore> checkedCore() override;

private:
    const SingBoxCoreManager _core;
};

} // namespace tarvo::platforms
