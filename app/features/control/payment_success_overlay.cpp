/*
 * Keeps the order behind the payment overlay and builds its texts from it on each read, so setting
 * or clearing the order is all that shows, updates or hides them.
 */
#include "features/control/payment_success_overlay.hpp"

#include <QDateTime>

#include <utility>

namespace tarvo::control {

PaymentSuccessOverlay::PaymentSuccessOverlay(const ui::LanguageScope *language, QObject *parent)
    : ui::ScreenController(language, parent) {}

void PaymentSuccessOverlay::setOrder(std::optional<PaymentOrder> order) {
    if (_order != order) {
        _order = std::move(order);
        emit changed();
    }
}

QString PaymentSuccessOverlay::daysText() const {
    if (!_order) {
        return {};
    }
    return QString::number(_order->durationDays) + u' ' + t(QStringLiteral("payment_days_added"));
}

QString PaymentSuccessOverlay::allowedUntilText() const {
    if (!_order || !_order->allowedUntilAfter) {
        return {};
    }
    // Whole division turns microseconds into milliseconds; the lost fraction cannot show, as the
    // text stops at minutes.
    const QDateTime local =
        QDateTime::fromMSecsSinceEpoch(_order->allowedUntilAfter->microseconds() / 1000, Qt::UTC).toLocalTime();
    return text().labelled(t(QStringLiteral("payment_after")), local.toString(QStringLiteral("yyyy-MM-dd HH:mm")));
}

} // namespace tarvo::control
