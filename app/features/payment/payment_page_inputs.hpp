#pragma once

#include "features/payment/payment_format.hpp"

#include "services/control/control_session.hpp"
#include "domain/control/account_models.hpp"
#include "base/random/secure_random.hpp"
#include "base/time/clock.hpp"
#include "ui/app_lifecycle.hpp"
#include "ui/app_notice.hpp"
#include "ui/language_scope.hpp"
#include "ui/modal_presenter.hpp"
#include "ui/page_navigator.hpp"
#include "ui/url_launcher_client.hpp"

#include <QTimeZone>

#include <functional>

namespace tarvo::app {

// What the opener of a payment page hands it, fixed for the page's life: the signed-in session
// (its client and access token authorise every request, its credential store keeps the pending
// order, its `refreshAccount` reloads the account after a payment, its diagnostic log receives the
// payment lines), the text lookup of the opener, and an action that receives the refreshed account
// after a confirmed payment (the account screen's; the shell gives none).
struct PaymentPageInputs {
    control::ControlSession session;
    PaymentTextLookup t;
    std::function<void(const control::ControlUser &)> onAccountUpdated;
};

// What the payment pages run on, as the root view hands it out.
struct PaymentPageServices {
    ui::PageNavigator *navigator = nullptr; // the pages push each other here
    const ui::LanguageScope *language = nullptr; // the language of amounts and names; may be none
    Clock *clock = nullptr;                      // the check timers and the request ids' time
    RandomSource *random = nullptr;              // the request ids' digits
    ui::UrlLauncherClient *launcher = nullptr;   // opens the checkout page
    ui::AppLifecycle *lifecycle = nullptr;       // a return to the foreground checks a pending order
    ui::AppNoticeHost *notices = nullptr;        // order creation failures
    ui::ModalPresenter *modals = nullptr;        // the question before an order is deleted
    QTimeZone zone = QTimeZone::systemTimeZone(); // dates are shown in it
};

} // namespace tarvo::app
