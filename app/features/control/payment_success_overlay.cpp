#include "features/control/payment_success_overlay.hpp"

#include "ui/app_text.hpp"

#include <QDateTime>

#include <utility>

namespace tarvo::control {

PaymentSuccessOverlay::PaymentSuccessOverlay(const ui::LanguageScope *language, QObject *parent)
    : QObject(parent), _language(language) {
    if (language != nullptr) {
        connect(language, &ui::LanguageScope::languageChanged, this, &PaymentSuccessOverlay::changed);
    }
}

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
    return QString::number(_order->durationDays) + u' ' + _text(QStringLiteral("payment_days_added"));
}

QString PaymentSuccessOverlay::allowedUntilText() const {
    if (!_order || !_order->allowedUntilAfter) {
        return {};
    }
    const QDateTime local =
        QDateTime::fromMSecsSinceEpoch(_order->allowedUntilAfter->microseconds() / 1000, Qt::UTC).toLocalTime();
    return _text(QStringLiteral("payment_after")) + QChar(0xFF1A) + local.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString PaymentSuccessOverlay::_text(const QString &key) const {
    return ui::AppText::value(ui::LanguageScope::of(_language), key);
}

} // namespace tarvo::control
