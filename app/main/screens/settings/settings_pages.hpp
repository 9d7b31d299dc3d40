#pragma once

// Qt's headers first: moc reads the standard library's concepts only after them.
#include <QObject>
#include <QString>

#include "features/devices/device_management_page_inputs.hpp"
#include "features/payment/payment_page_inputs.hpp"

#include "services/control/control_session.hpp"
#include "domain/control/account_models.hpp"

#include <functional>

namespace tarvo::app {

// The pages the account screen pushes, each made for its inputs. A factory answers the page's
// controller, whose class names its view; the navigator owns it from the push on.
struct SettingsPages {
    std::function<QObject *(DeviceManagementPageInputs)> devicePage;
    std::function<QObject *(PaymentPageInputs)> paymentPage;
};

} // namespace tarvo::app
