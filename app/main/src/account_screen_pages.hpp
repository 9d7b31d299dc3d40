#pragma once

#include "screens/settings/settings_pages.hpp"

#include "features/devices/device_management_page_state.hpp"
#include "ui/page_navigator.hpp"

namespace tarvo::app {

// The pages the account screen pushes, in the window's services: the device management page and,
// until the purchase page takes its place, the purchase page's stand-in.
[[nodiscard]] SettingsPages accountScreenPages(DeviceManagementPageServices devices, ui::PageNavigator &navigator);

} // namespace tarvo::app
