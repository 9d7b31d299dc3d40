#pragma once

#include "services/diagnostics/app_diagnostic_log.hpp"
#include "domain/control/payment_models.hpp"
#include "base/time/instant.hpp"

#include <QColor>
#include <QString>
#include <QTimeZone>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

namespace tarvo::app {

// The text of a localisation key in the current interface language.
using PaymentTextLookup = std::function<QString(const QString &key)>;

// An amount in minor units (100 to the rouble) as rouble text for a language code: "ru" groups
// the digits with no-break spaces and ends with " ₽" (a no-break space before the sign), every other
// language starts with "₽ " and writes the digits ungrouped. The two fraction digits follow (after
// "," in Russian, "." otherwise) when `showCents` or when they are not "00". Every 64-bit amount is
// written; a negative one has "-" before its digits.
[[nodiscard]] QString paymentMoney(const QString &languageCode, std::int64_t amountMinor, bool showCents = false);

// "yyyy-MM-dd" in `zone`; "—" without a date.
[[nodiscard]] QString paymentDate(const std::optional<Instant> &date, const QTimeZone &zone);
// "yyyy-MM-dd HH:mm" in `zone`.
[[nodiscard]] QString paymentDateTime(Instant date, const QTimeZone &zone);

// How an order names its method: the channel name, else "#" and the method's id.
[[nodiscard]] QString paymentMethodLabel(const control::PaymentOrder &order);
// The same where the catalog is at hand: the catalog's name of the order's method in the language
// of `languageCode`, so that the order reads as the method picker did; `paymentMethodLabel` when the
// catalog has no name for it.
[[nodiscard]] QString paymentMethodLabelIn(const control::PaymentOrder &order,
                                           const std::vector<control::PaymentMethod> &methods,
                                           const QString &languageCode);

// The colour of an order's status badge; the status is compared as exact text.
[[nodiscard]] QColor paymentStatusColor(const QString &status);

// The recent-orders badge: "" for none, the count up to 99, "99+" above.
[[nodiscard]] QString pendingOrdersBadge(std::int64_t pendingCount);

// One line of the payment pages in the application log, written without waiting for it; nothing
// without a log. Exceptions here carry no stack, so no stack-trace key is written.
void writePaymentLog(diagnostics::AppDiagnosticLog *log, const QString &level, const QString &event,
                     const diagnostics::DiagnosticMetadata &metadata = {}, std::exception_ptr error = nullptr);

// The lines both pages write after a check: an order settled other than paid or pending, and a
// check that failed.
void writeTerminalFailureLog(diagnostics::AppDiagnosticLog *log, const control::PaymentOrder &order);
void writeCheckFailureLog(diagnostics::AppDiagnosticLog *log, const QString &number, std::exception_ptr error);

} // namespace tarvo::app
