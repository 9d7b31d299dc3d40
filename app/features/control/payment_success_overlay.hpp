#pragma once

#include "ui/screen_controller.hpp"

#include <QObject>
#include <QString>

// After Qt's headers, which tell moc the compiler's dialect that the JSON library's headers need.
#include "domain/control/payment_models.hpp"

#include <optional>

namespace tarvo::control {

// The overlay that tells the user a pending payment went through: shown while it holds an order,
// over the whole window, until its button clears it.
class PaymentSuccessOverlay : public ui::ScreenController {
    Q_OBJECT
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString daysText READ daysText NOTIFY changed)
    Q_PROPERTY(QString allowedUntilText READ allowedUntilText NOTIFY changed)
    Q_PROPERTY(QString backLabel READ backLabel NOTIFY changed)

public:
    explicit PaymentSuccessOverlay(const ui::LanguageScope *language, QObject *parent = nullptr);

    [[nodiscard]] const std::optional<PaymentOrder> &order() const { return _order; }
    void setOrder(std::optional<PaymentOrder> order);

    [[nodiscard]] bool shown() const { return _order.has_value(); }
    [[nodiscard]] QString title() const { return t(QStringLiteral("payment_success")); }
    // "30 days added".
    [[nodiscard]] QString daysText() const;
    // "After：2025-03-07 14:05" in local time; empty when the order names no new end.
    [[nodiscard]] QString allowedUntilText() const;
    [[nodiscard]] QString backLabel() const { return t(QStringLiteral("payment_back_account")); }

    // The "Back to account" button.
    Q_INVOKABLE void dismiss() { setOrder(std::nullopt); }

private:
    std::optional<PaymentOrder> _order;
};

} // namespace tarvo::control
