/*
 * Makes the factory for this page, which also notes each request when given a record.
 */
#include "screens/settings/payment_stand_in_page.hpp"

namespace tarvo::app {

std::function<QObject *(PaymentPageInputs)> PaymentStandInPage::pages(const ui::LanguageScope *language,
                                                                       ui::PageNavigator &navigator,
                                                                       std::shared_ptr<Record> record) {
    // The navigator is held by reference, so it must outlive the factory.
    return [language, &navigator, record](PaymentPageInputs request) -> QObject * {
        if (record) {
            // A copy, since the page takes the request itself.
            record->push_back(request);
        }
        return new PaymentStandInPage(language, navigator, std::move(request));
    };
}

} // namespace tarvo::app
