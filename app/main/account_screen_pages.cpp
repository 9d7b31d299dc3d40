/*
 * Supplies the account screen's two page factories, each making a new page per call from its own
 * copy of the services, so they still work after this function has returned.
 */
#include "main/account_screen_pages.hpp"

#include "features/payment/payment_page.hpp"

#include <utility>

namespace tarvo::app {

SettingsPages accountScreenPages(DeviceManagementPageServices devices, PaymentPageServices payment) {
    return {
        .devicePage = [devices = std::move(devices)](DeviceManagementPageInputs inputs) -> QObject * {
            return new DeviceManagementPageState(std::move(inputs), devices);
        },
        .paymentPage = [payment](PaymentPageInputs inputs) -> QObject * {
            return new PaymentPage(std::move(inputs), payment);
        },
    };
}

} // namespace tarvo::app
