/*
 * Keeps the state of a purchase and offers it to a QML view as read-only properties that share one
 * signal, changed. The view acts through the invokable methods; those that wait for the server or
 * the browser start private coroutines, which write their results back to the same fields. _stage
 * says where the purchase stands, while the flags for loading, creating, checking and polling say
 * what is running and hold back calls that would overlap. The plain accessors give the fields as
 * they are, next to the texts and lists worked out for the view.
 */
#pragma once

#include "features/payment/payment_page_controller.hpp"
#include "features/payment/payment_selection.hpp"

#include "domain/control/payment_models.hpp"

#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace tarvo::app {

// The membership purchase page: a plan, then a payment method, then an order on the control server
// whose checkout opens in the system's browser, then checks of the order until the server reports
// it paid or settled otherwise. The page never concludes by itself that a payment succeeded.
// Pushed with a boolean result: true from the success view, false from the failed view's back
// button, none by the back control. Nothing it exposes to the view throws.
class PaymentPage : public PaymentPageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened by the account screen and the shell.")
    Q_CLASSINFO("view", "qrc:/qt/qml/Tarvo/Payment/PaymentPage.qml")
    // "loading", "loadFailed", "planSelection", "methodSelection", "pending", "success", "failed".
    Q_PROPERTY(QString body READ body NOTIFY changed)
    Q_PROPERTY(QVariantMap texts READ viewTexts NOTIFY changed)
    Q_PROPERTY(bool selectionStage READ selectionStage NOTIFY changed)
    Q_PROPERTY(QString pendingBadge READ pendingBadge NOTIFY changed)
    Q_PROPERTY(bool unavailableShown READ unavailableShown NOTIFY changed)
    Q_PROPERTY(QVariantList plans READ plans NOTIFY changed)
    Q_PROPERTY(QString selectedPlanName READ selectedPlanName NOTIFY changed)
    Q_PROPERTY(QString selectedPlanPrice READ selectedPlanPrice NOTIFY changed)
    Q_PROPERTY(QString selectedPlanDays READ selectedPlanDays NOTIFY changed)
    Q_PROPERTY(bool confirmPlanEnabled READ confirmPlanEnabled NOTIFY changed)
    Q_PROPERTY(QVariantList categories READ categories NOTIFY changed)
    Q_PROPERTY(QString shownCategory READ shownCategory NOTIFY changed)
    Q_PROPERTY(QVariantList methods READ methods NOTIFY changed)
    Q_PROPERTY(QString noticeKind READ noticeKind NOTIFY changed) // "fee", "exchange" or ""
    Q_PROPERTY(QString noticeText READ noticeText NOTIFY changed)
    Q_PROPERTY(bool creating READ creating NOTIFY changed)
    Q_PROPERTY(bool createEnabled READ createEnabled NOTIFY changed)
    Q_PROPERTY(QVariantMap order READ orderView NOTIFY changed)
    Q_PROPERTY(QString message READ messageText NOTIFY changed) // empty: none
    Q_PROPERTY(bool continueCheckoutEnabled READ continueCheckoutEnabled NOTIFY changed)
    Q_PROPERTY(QString checkText READ checkText NOTIFY changed)
    Q_PROPERTY(bool checkEnabled READ checkEnabled NOTIFY changed)
    Q_PROPERTY(QString successText READ successText NOTIFY changed)

public:
    // The first two lead into each other, a created order leads to pending, and a check of it
    // leads to success or failed; retry() goes from pending or failed back to methodSelection. A
    // pending order found by a load can lead to success from any stage once the server reports it
    // paid.
    enum class Stage { planSelection, methodSelection, pending, success, failed };

    PaymentPage(PaymentPageInputs inputs, PaymentPageServices services, QObject *parent = nullptr);
    ~PaymentPage() override;

    [[nodiscard]] Stage stage() const noexcept { return _stage; }
    [[nodiscard]] bool loading() const noexcept { return _loading; }
    [[nodiscard]] bool polling() const noexcept { return _polling; }
    [[nodiscard]] bool checking() const noexcept { return _checking; }
    [[nodiscard]] bool creating() const noexcept { return _creating; }
    [[nodiscard]] int pollCount() const noexcept { return _pollCount; }
    [[nodiscard]] const QString &requestId() const noexcept { return _requestId; }
    [[nodiscard]] const QString &replaces() const noexcept { return _replaces; }
    [[nodiscard]] const std::optional<QString> &message() const noexcept { return _message; }
    [[nodiscard]] const std::optional<control::PaymentCatalog> &catalog() const noexcept { return _catalog; }
    [[nodiscard]] const std::vector<control::PaymentOrder> &orders() const noexcept { return _orders; }
    [[nodiscard]] const std::optional<control::PaymentPlan> &selectedPlan() const noexcept { return _selectedPlan; }
    [[nodiscard]] const std::optional<control::PaymentMethod> &selectedMethod() const noexcept {
        return _selectedMethod;
    }
    [[nodiscard]] const QString &category() const noexcept { return _category; }
    [[nodiscard]] const std::optional<control::PaymentOrder> &currentOrder() const noexcept { return _currentOrder; }

    [[nodiscard]] QString body() const;
    [[nodiscard]] QVariantMap viewTexts() const;
    [[nodiscard]] bool selectionStage() const noexcept;
    [[nodiscard]] QString pendingBadge() const;
    [[nodiscard]] bool unavailableShown() const;
    [[nodiscard]] QVariantList plans() const;
    [[nodiscard]] QString selectedPlanName() const;
    [[nodiscard]] QString selectedPlanPrice() const;
    [[nodiscard]] QString selectedPlanDays() const;
    [[nodiscard]] bool confirmPlanEnabled() const;
    [[nodiscard]] QVariantList categories() const;
    [[nodiscard]] QString shownCategory() const;
    [[nodiscard]] QVariantList methods() const;
    [[nodiscard]] QString noticeKind() const { return _notice().kind; }
    [[nodiscard]] QString noticeText() const { return _notice().text; }
    [[nodiscard]] bool createEnabled() const;
    [[nodiscard]] QVariantMap orderView() const;
    [[nodiscard]] QString messageText() const { return _message.value_or(QString()); }
    [[nodiscard]] bool continueCheckoutEnabled() const noexcept { return !_polling; }
    [[nodiscard]] QString checkText() const;
    // The same flags startPolling tests, so an enabled button in the pending stage is not refused.
    [[nodiscard]] bool checkEnabled() const noexcept { return !_checking && !_polling; }
    [[nodiscard]] QString successText() const;

    // The load-failure view's Retry.
    Q_INVOKABLE void retryLoad();
    Q_INVOKABLE void selectPlan(const QString &planId);
    Q_INVOKABLE void confirmPlan();
    Q_INVOKABLE void changePlan();
    Q_INVOKABLE void selectCategory(const QString &category);
    Q_INVOKABLE void selectMethod(qint64 methodId);
    Q_INVOKABLE void createOrder();
    Q_INVOKABLE void openCheckout();
    Q_INVOKABLE void startPolling();
    // "Change payment method" and "Try payment again".
    Q_INVOKABLE void retry();
    // Works in the two selection stages only; elsewhere the call is ignored.
    Q_INVOKABLE void openRecentOrders();
    // "Back to account": closes with true from the success view, false from the failed view.
    Q_INVOKABLE void backToAccount();

private:
    QCoro::Task<void> _load();
    QCoro::Task<void> _createOrder();
    QCoro::Task<void> _openCheckout();
    QCoro::Task<void> _refreshOrder();
    QCoro::Task<void> _refreshDetachedOrder(control::PaymentOrder order);
    QCoro::Task<void> _openRecentOrders();
    void _applyLoad(control::PaymentCatalog catalog, std::vector<control::PaymentOrder> orders);
    void _creationFailed(const control::PaymentOrderRequest &request, std::exception_ptr error);
    void _tick();
    void _stopPolling();
    void _resumed(bool resumed);
    // Ends a running round with the page, so that no tick starts a check for a closed page.
    void closed() override { _stopPolling(); }
    [[nodiscard]] PaymentMethodNotice _notice() const;
    // False as well when the plan or the method is missing, so a true result allows both to be
    // dereferenced.
    [[nodiscard]] bool _methodSupportsPlan() const;

    Stage _stage = Stage::planSelection;
    // Empty until a load succeeds; later loads replace it but do not empty it.
    std::optional<control::PaymentCatalog> _catalog;
    // The list from the last successful load. An order created here joins it only with the next
    // load.
    std::vector<control::PaymentOrder> _orders;
    // The plan and the method are copies and not pointers into _catalog, so replacing the catalog
    // leaves them valid; _applyLoad matches them to the new one by id.
    std::optional<control::PaymentPlan> _selectedPlan;
    std::optional<control::PaymentMethod> _selectedMethod;
    // The category asked for by the user or by confirmPlan; the one on display comes from
    // PaymentMethodChoice through shownCategory().
    QString _category = QStringLiteral("recommended");
    // Set together with the pending, success and failed stages; retry() clears it.
    std::optional<control::PaymentOrder> _currentOrder;
    // Lives from startPolling to _stopPolling, and resetting it ends the ticks.
    std::unique_ptr<Timer> _pollTimer;
    // Ticks of the current or last round, from 0 up to kMaxPaymentChecks.
    int _pollCount = 0;
    bool _polling = false;
    // A confirmation of _currentOrder is in flight; _refreshDetachedOrder neither tests nor sets
    // it.
    bool _checking = false;
    bool _creating = false;
    bool _loading = true;
    // Sent with each creation request. It changes in retry() and after payment_provider_rejected,
    // and stays the same through other repeated tries.
    QString _requestId;
    // Number of the order left behind by the last retry(), sent with the next creation request;
    // empty before the first one.
    QString _replaces;
    // Set by a failed load, checkout or check, and by a check that found the order still pending.
    // A failed creation goes to the app notices instead.
    std::optional<QString> _message;
};

} // namespace tarvo::app
