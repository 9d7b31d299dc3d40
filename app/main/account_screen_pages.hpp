#pragma once

#include "main/screens/settings/settings_pages.hpp"

#include "features/devices/device_management_page_state.hpp"
#include "features/payment/payment_page_inputs.hpp"

namespace tarvo::app {

// The pages the account screen pushes, in the window's services: the device management page and
// the plan purchase page.
[[nodiscard]] SettingsPages accountScreenPages(DeviceManagementPageServices devices, PaymentPageServices payment);

} // namespace tarvo::app
