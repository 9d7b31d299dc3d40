#pragma once

#include "features/payment/payment_page_controller.hpp"

#include "domain/control/payment_models.hpp"

#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <vector>

namespace tarvo::app {

// The account's recent orders, newest as the server orders them: the first 10 not deleted. A row
// opens the order's detail page; the list loads again when that closes and when it is pulled
// down. A load keeps the shown list or failure view until its answer replaces it.
class PaymentOrdersPage : public PaymentPageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened by the purchase page and the shell.")
    Q_CLASSINFO("view", "qrc:/qt/qml/Tarvo/Payment/PaymentOrdersPage.qml")
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString error READ errorText NOTIFY changed) // empty: none
    Q_PROPERTY(QVariantList orders READ orderRows NOTIFY changed)
    // The longest badge text of the listed orders: the view sizes one badge column for all rows by it.
    Q_PROPERTY(QString widestBadgeText READ widestBadgeText NOTIFY changed)
    Q_PROPERTY(QVariantMap texts READ viewTexts NOTIFY changed)

public:
    static constexpr int kListedOrders = 10;

    PaymentOrdersPage(PaymentPageInputs inputs, PaymentPageServices services, QObject *parent = nullptr);

    [[nodiscard]] bool loading() const noexcept { return _loading; }
    [[nodiscard]] const std::optional<QString> &error() const noexcept { return _error; }
    [[nodiscard]] QString errorText() const { return _error.value_or(QString()); }
    [[nodiscard]] const std::vector<control::PaymentOrder> &orders() const noexcept { return _orders; }
    [[nodiscard]] QVariantList orderRows() const;
    [[nodiscard]] QString widestBadgeText() const;
    [[nodiscard]] QVariantMap viewTexts() const;

    // Retry and the pull-down.
    Q_INVOKABLE void reload();
    Q_INVOKABLE void openOrder(const QString &number);

private:
    QCoro::Task<void> _load();
    QCoro::Task<void> _openOrder(control::PaymentOrder order);

    std::vector<control::PaymentOrder> _orders;
    bool _loading = true;
    std::optional<QString> _error;
};

// One order in full: its badge, amount, method, status, dates and the reconciliation error, with
// the checkout resumed, checks of the order (one at once, then a round of up to 20) and the
// deletion of an unpaid order after a question. It closes itself after a deletion.
class PaymentOrderDetailPage : public PaymentPageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened by the recent orders page.")
    Q_CLASSINFO("view", "qrc:/qt/qml/Tarvo/Payment/PaymentOrderDetailPage.qml")
    Q_PROPERTY(QVariantMap order READ orderView NOTIFY changed)
    Q_PROPERTY(QVariantMap texts READ viewTexts NOTIFY changed)
    Q_PROPERTY(QString message READ messageText NOTIFY changed)
    Q_PROPERTY(QString reconciliationNotice READ reconciliationNotice NOTIFY changed)
    Q_PROPERTY(bool canContinue READ canContinue NOTIFY changed)
    Q_PROPERTY(QString checkText READ checkText NOTIFY changed)
    Q_PROPERTY(bool checkEnabled READ checkEnabled NOTIFY changed)
    Q_PROPERTY(bool deleteShown READ deleteShown NOTIFY changed)
    Q_PROPERTY(bool deleteEnabled READ deleteEnabled NOTIFY changed)
    Q_PROPERTY(bool deleting READ deleting NOTIFY changed)

public:
    PaymentOrderDetailPage(PaymentPageInputs inputs, control::PaymentOrder order, PaymentPageServices services,
                           QObject *parent = nullptr);

    [[nodiscard]] const control::PaymentOrder &order() const noexcept { return _order; }
    [[nodiscard]] int pollCount() const noexcept { return _pollCount; }
    [[nodiscard]] bool checking() const noexcept { return _checking; }
    [[nodiscard]] bool deleting() const noexcept { return _deleting; }
    [[nodiscard]] bool roundRunning() const noexcept { return _pollTimer != nullptr; }
    [[nodiscard]] const std::optional<QString> &message() const noexcept { return _message; }
    [[nodiscard]] QVariantMap orderView() const;
    [[nodiscard]] QVariantMap viewTexts() const;
    [[nodiscard]] QString messageText() const { return _message.value_or(QString()); }
    [[nodiscard]] QString reconciliationNotice() const;
    [[nodiscard]] bool canContinue() const { return _order.canContinue(); }
    [[nodiscard]] QString checkText() const;
    [[nodiscard]] bool checkEnabled() const noexcept { return !_checking && !roundRunning(); }
    [[nodiscard]] bool deleteShown() const;
    [[nodiscard]] bool deleteEnabled() const noexcept { return !_checking && !_deleting; }

    Q_INVOKABLE void openCheckout();
    Q_INVOKABLE void startRound();
    Q_INVOKABLE void deleteOrder();

private:
    QCoro::Task<void> _check();
    QCoro::Task<void> _open();
    QCoro::Task<void> _delete();
    void _tick();
    void _resumed(bool resumed);
    void closed() override { _pollTimer.reset(); }

    control::PaymentOrder _order;
    std::unique_ptr<Timer> _pollTimer;
    int _pollCount = 0;
    bool _checking = false;
    bool _deleting = false;
    bool _confirming = false; // the question before a deletion is shown
    std::optional<QString> _message;
};

} // namespace tarvo::app
