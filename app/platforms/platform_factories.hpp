#pragma once

#include "core/core_manager.hpp"
#include "tray/tray_bridge.hpp"

#include "tarvo/channel/messenger.hpp"

#include <memory>

namespace tarvo::platforms {

// The one core manager of the running platform: the proxy core from the installation folder (the
// running host program's folder), installed into the user's core folder. On Windows that is the
// real core; elsewhere the stand-in core that the installation carries in its place.
[[nodiscard]] std::shared_ptr<CoreManager> createCoreManager();

// A new tray bridge over the host program's tray channel.
[[nodiscard]] std::unique_ptr<TrayBridge> createTrayBridge(channel::BinaryMessenger &messenger);

} // namespace tarvo::platforms
