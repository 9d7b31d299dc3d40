#pragma once

#include "services/diagnostics/app_diagnostic_log.hpp"
#include "domain/control/payment_models.hpp"
#include "ui/url_launcher_client.hpp"

#include <QCoro/QCoroTask>

namespace tarvo::app {

// Hands the order's checkout page to the system's URL handler: only an https URL with a host ever
// reaches it. Answers whether it opened; a failure is logged as "payment_checkout_open_failed"
// with its reason ("missing_checkout_url", "launcher_rejected", "launcher_exception"). Keeps
// what it needs in its own frame, so it may outlive its caller.
[[nodiscard]] QCoro::Task<bool> openPaymentCheckout(ui::UrlLauncherClient *launcher, control::PaymentOrder order,
                                                    diagnostics::AppDiagnosticLog *log);

} // namespace tarvo::app
