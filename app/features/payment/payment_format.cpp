/*
 * Formats payment data for display and writes the payment log entries. The formatting functions
 * depend only on their arguments, with language and time zone passed in. The log functions build
 * their metadata and all go through `writePaymentLog`, which starts the write without waiting for
 * it.
 */
#include "features/payment/payment_format.hpp"

#include "base/async/spawn.hpp"

#include <QDateTime>

#include <algorithm>

namespace tarvo::app {
namespace {

constexpr QChar kNoBreakSpace(0x00A0);
constexpr QChar kRoubleSign(0x20BD);

// The digits of `value` in groups of three from the right, joined by no-break spaces.
QString groupedDigits(const QString &digits) {
    QString grouped;
    grouped.reserve(digits.size() + digits.size() / 3);
    for (qsizetype i = 0; i < digits.size(); ++i) {
        // A separator goes in where the digits left are a multiple of three: "1234567" gets one
        // with 6 and one with 3 left, giving "1 234 567". The test for `i > 0` keeps "123456" from
        // starting with a separator.
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            grouped.append(kNoBreakSpace);
        }
        grouped.append(digits.at(i));
    }
    return grouped;
}

} // namespace

// The amount is in hundredths. 123456 gives "1 234,56 ₽" for "ru" and "₽ 1234.56" for any other
// language; 100000 without `showCents` gives "1 000 ₽" and "₽ 1000".
QString paymentMoney(const QString &languageCode, std::int64_t amountMinor, bool showCents) {
    const bool negative = amountMinor < 0;
    // The magnitude as unsigned, so that the smallest 64-bit amount has one too.
    const std::uint64_t magnitude =
        negative ? std::uint64_t(0) - static_cast<std::uint64_t>(amountMinor) : static_cast<std::uint64_t>(amountMinor);
    const QString whole = QString::number(magnitude / 100);
    // Padding to two digits matters: 105 has a remainder of 5, which must read "05" and not "5".
    const QString fraction = QStringLiteral("%1").arg(magnitude % 100, 2, 10, QLatin1Char('0'));
    // Cents that are not zero are shown even when `showCents` is false, so the text never hides
    // part of the amount.
    const bool withFraction = showCents || fraction != QLatin1String("00");
    const QString sign = negative ? QStringLiteral("-") : QString();
    if (languageCode == QLatin1String("ru")) {
        QString text = sign + groupedDigits(whole);
        if (withFraction) {
            text += QLatin1Char(',') + fraction;
        }
        return text + kNoBreakSpace + kRoubleSign;
    }
    // The sign stands after the currency symbol here, so -150 reads "₽ -1.50", while the "ru" form
    // puts it first.
    QString text = QString(kRoubleSign) + QLatin1Char(' ') + sign + whole;
    if (withFraction) {
        text += QLatin1Char('.') + fraction;
    }
    return text;
}

QString paymentDate(const std::optional<Instant> &date, const QTimeZone &zone) {
    // An absent date is shown as a dash, so the caller need not test for it.
    if (!date) {
        return QStringLiteral("—");
    }
    return QDateTime::fromMSecsSinceEpoch(date->microseconds() / 1000, zone).toString(QStringLiteral("yyyy-MM-dd"));
}

QString paymentDateTime(Instant date, const QTimeZone &zone) {
    return QDateTime::fromMSecsSinceEpoch(date.microseconds() / 1000, zone)
        .toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString paymentMethodLabel(const control::PaymentOrder &order) {
    // Without a channel name the numeric method stands in, so method 7 reads "#7".
    return order.channelName.isEmpty() ? QStringLiteral("#") + QString::number(order.paymentMethod)
                                       : order.channelName;
}

QString paymentMethodLabelIn(const control::PaymentOrder &order, const std::vector<control::PaymentMethod> &methods,
                             const QString &languageCode) {
    const auto found = std::find_if(methods.begin(), methods.end(),
                                    [&](const control::PaymentMethod &method) { return method.id == order.paymentMethod; });
    // A method missing from the list and one without a name for this language are treated alike:
    // both fall back to the order's own label.
    const QString name = found == methods.end() ? QString() : found->nameFor(languageCode);
    return name.isEmpty() ? paymentMethodLabel(order) : name;
}

QColor paymentStatusColor(const QString &status) {
    if (status == QLatin1String("paid")) {
        // The single number is read as 0xRRGGBB and QColor ignores any alpha in it, so these
        // colours are opaque.
        return QColor(0x65E8B7);
    }
    if (status == QLatin1String("failed") || status == QLatin1String("cancelled")) {
        return QColor(0xFF7B8B);
    }
    if (status == QLatin1String("refunded")) {
        return QColor(0xFFD47D);
    }
    if (status == QLatin1String("replaced") || status == QLatin1String("deleted")) {
        return QColor(0x91A1C6);
    }
    return QColor(0x83D7FF); // "pending" and every status the table does not know
}

QString pendingOrdersBadge(std::int64_t pendingCount) {
    // Zero and negative counts give an empty text, 99 is written out, and 100 becomes "99+".
    if (pendingCount <= 0) {
        return {};
    }
    return pendingCount > 99 ? QStringLiteral("99+") : QString::number(pendingCount);
}

void writePaymentLog(diagnostics::AppDiagnosticLog *log, const QString &level, const QString &event,
                     const diagnostics::DiagnosticMetadata &metadata, std::exception_ptr error) {
    // A null log makes this a no-op, so the callers pass their pointer on without a test.
    if (log == nullptr) {
        return;
    }
    std::optional<diagnostics::DiagnosticError> described;
    // A null exception pointer leaves the description absent, which is how entries without an
    // exception are written.
    if (error) {
        described = diagnostics::DiagnosticError(error);
    }
    async::spawn(log->write(level, event, described, metadata, std::nullopt));
}

void writeTerminalFailureLog(diagnostics::AppDiagnosticLog *log, const control::PaymentOrder &order) {
    // No exception is passed, because the failure is a state of the order; its status and
    // reconciliation error describe it instead.
    writePaymentLog(log, QStringLiteral("warn"), QStringLiteral("payment_order_terminal_failure"),
                    {{QStringLiteral("order"), order.number},
                     {QStringLiteral("paymentMethod"), order.paymentMethod},
                     {QStringLiteral("status"), order.status},
                     {QStringLiteral("reconciliationError"), order.reconciliationError}});
}

void writeCheckFailureLog(diagnostics::AppDiagnosticLog *log, const QString &number, std::exception_ptr error) {
    writePaymentLog(log, QStringLiteral("warn"), QStringLiteral("payment_order_check_failed"),
                    {{QStringLiteral("order"), number}, {QStringLiteral("confirm"), true}}, std::move(error));
}

} // namespace tarvo::app
