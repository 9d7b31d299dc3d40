#pragma once

#include "screens/settings/settings_pages.hpp"

#include "ui/screen_controller.hpp"

#include <QtQml/qqmlregistration.h>

#include <memory>
#include <vector>

namespace tarvo::app {

// Stands where the plan purchase page will be: a page that keeps what it was opened with and
// closes by its back button. `pages` gives the account screen's factory of it.
class PaymentStandInPage : public ui::PageController {
    Q_OBJECT
    QML_NAMED_ELEMENT(PaymentStandInPageController)
    QML_UNCREATABLE("Opened by the account screen.")
    Q_CLASSINFO("view", "qrc:/qt/qml/Tarvo/Screens/PaymentStandInPage.qml")
    Q_PROPERTY(QString title READ title NOTIFY changed)

public:
    // Every request the factory was handed, in order.
    using Record = std::vector<PaymentPageInputs>;

    PaymentStandInPage(const ui::LanguageScope *language, ui::PageNavigator &navigator, PaymentPageInputs request)
        : ui::PageController(language, navigator), _request(std::move(request)) {}

    [[nodiscard]] QString title() const { return t(QStringLiteral("membership_service")); }
    [[nodiscard]] const PaymentPageInputs &request() const { return _request; }

    [[nodiscard]] static std::function<QObject *(PaymentPageInputs)>
    pages(const ui::LanguageScope *language, ui::PageNavigator &navigator, std::shared_ptr<Record> record = {});

private:
    PaymentPageInputs _request;
};

} // namespace tarvo::app
