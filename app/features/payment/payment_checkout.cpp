/*
 * Opens an order's checkout address through the launcher and reduces each outcome to a bool. Every
 * failure goes through one helper that logs the reason and answers false, so callers need no
 * exception handling for the launch.
 */
#include "features/payment/payment_checkout.hpp"

#include "features/payment/payment_format.hpp"

namespace tarvo::app {

QCoro::Task<bool> openPaymentCheckout(ui::UrlLauncherClient *launcher, control::PaymentOrder order,
                                      diagnostics::AppDiagnosticLog *log) {
    // Capturing by reference holds across the wait, because `order` and `log` are by-value
    // parameters kept in the coroutine's frame.
    const auto failed = [&](const char *level, const char *reason, std::exception_ptr error) {
        writePaymentLog(log, QString::fromLatin1(level), QStringLiteral("payment_checkout_open_failed"),
                        {{QStringLiteral("order"), order.number}, {QStringLiteral("reason"), QString::fromLatin1(reason)}},
                        error);
        return false;
    };
    const auto uri = order.checkoutUri();
    if (!uri || launcher == nullptr) {
        co_return failed("warn", "missing_checkout_url", nullptr);
    }
    std::exception_ptr error;
    bool opened = false;
    try {
        auto launching = launcher->launch(uri->toString(QUrl::FullyEncoded));
        opened = co_await launching;
    } catch (...) {
        // The exception is kept for the log entry, which gets level "error"; a launcher that
        // merely answers false is logged as "warn".
        error = std::current_exception();
    }
    if (error) {
        co_return failed("error", "launcher_exception", error);
    }
    if (!opened) {
        co_return failed("warn", "launcher_rejected", nullptr);
    }
    co_return true;
}

} // namespace tarvo::app
