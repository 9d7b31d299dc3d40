/*
 * Adapts the device management page to the sign-in gate's factory type: each call moves the gate's
 * inputs into a new page owned by the given parent.
 */
#include "main/device_recovery_pages.hpp"

#include <utility>

namespace tarvo::app {

control::DeviceRecoveryPageFactory deviceRecoveryPages(DeviceManagementPageServices services) {
    return [services = std::move(services)](control::DeviceRecoveryInputs page, QObject *parent) -> QObject * {
        // The inputs arrive by value and can be moved from; the services are copied, so the
        // factory can be called again.
        return new DeviceManagementPageState(
            DeviceManagementPageInputs::forQuotaRecovery(std::move(page.client), std::move(page.accessToken),
                                                         std::move(page.user), std::move(page.text),
                                                         std::move(page.onContinueLogin), std::move(page.onBack),
                                                         std::move(page.onUnauthorized)),
            services, parent);
    };
}

} // namespace tarvo::app
