/*
 * Builds the account screen's page factories; a page object is made only when its factory is
 * called.
 */
#include "account_screen_pages.hpp"

#include "screens/settings/payment_stand_in_page.hpp"

#include <utility>

namespace tarvo::app {

SettingsPages accountScreenPages(DeviceManagementPageServices devices, ui::PageNavigator &navigator) {
    // Read first, because `devices` is moved away before `paymentPage` is initialised.
    const ui::LanguageScope *language = devices.language;
    return {
        .devicePage = [devices = std::move(devices)](DeviceManagementPageInputs inputs) -> QObject * {
            return new DeviceManagementPageState(std::move(inputs), devices);
        },
        .paymentPage = PaymentStandInPage::pages(language, navigator),
    };
}

} // namespace tarvo::app
