#pragma once

#include "features/control/device_recovery_page.hpp"
#include "features/devices/device_management_page_state.hpp"

namespace tarvo::app {

// The sign-in gate's device page in recovery mode: the device management page over the gate's
// account, token and actions, in the window's services.
[[nodiscard]] control::DeviceRecoveryPageFactory deviceRecoveryPages(DeviceManagementPageServices services);

} // namespace tarvo::app
