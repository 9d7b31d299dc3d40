/*
 * Drives the list of recent orders and the page of a single order. The list loads, opens an order,
 * waits until that page closes and loads again, so that changes made there show up. The order page
 * asks the server to confirm a pending order when it opens, when the app resumes and in timed
 * rounds, and it can open the checkout or delete the order. The coroutines take an open token
 * before they suspend and test it before they touch the page again, since the page may be closed
 * by then.
 */
#include "features/payment/payment_orders_page.hpp"

#include "features/payment/payment_checkout.hpp"

#include "base/async/spawn.hpp"

#include <utility>

namespace tarvo::app {
namespace {

using control::PaymentOrder;

const QString kWarn = QStringLiteral("warn");

// What a status badge shows: the status's text (its key when the table has none) and colour.
QVariantMap badgeOf(const QString &status, const PaymentTextLookup &t) {
    return {{QStringLiteral("text"), t(QStringLiteral("payment_status_") + status)},
            {QStringLiteral("color"), paymentStatusColor(status)}};
}

} // namespace

// ---- the list

PaymentOrdersPage::PaymentOrdersPage(PaymentPageInputs inputs, PaymentPageServices services, QObject *parent)
    : PaymentPageController(std::move(inputs), std::move(services), parent) {
    async::spawn(_load());
}

// Builds the rows anew on each call, in the language of that moment. Amounts are in minor units:
// 149950 reads "1 499,50 ₽" in Russian and "₽ 1499.50" otherwise, while 150000 loses its zero
// cents.
QVariantList PaymentOrdersPage::orderRows() const {
    QVariantList rows;
    const QString code = languageCode();
    const PaymentTextLookup t = lookup();
    for (const auto &order : _orders) {
        rows.append(QVariantMap{
            {QStringLiteral("number"), order.number},
            {QStringLiteral("badge"), badgeOf(order.status, t)},
            {QStringLiteral("plan"), order.planNameFor(code)},
            {QStringLiteral("subtitle"), paymentMethodLabel(order) + QStringLiteral(" · ") +
                                             paymentDateTime(order.createdAt, services().zone)},
            {QStringLiteral("amount"), paymentMoney(code, order.amountMinor)}});
    }
    return rows;
}

QString PaymentOrdersPage::widestBadgeText() const {
    QString widest;
    const PaymentTextLookup t = lookup();
    for (const auto &order : _orders) {
        const QString text = t(QStringLiteral("payment_status_") + order.status);
        // Width is judged by the number of UTF-16 units, not by drawn pixels. The first of equally
        // long texts stays, and a list without orders gives an empty text.
        if (text.size() > widest.size()) {
            widest = text;
        }
    }
    return widest;
}

QVariantMap PaymentOrdersPage::viewTexts() const { return texts({"payment_recent_orders", "retry"}); }

void PaymentOrdersPage::reload() { async::spawn(_load()); }

void PaymentOrdersPage::openOrder(const QString &number) {
    for (const auto &order : _orders) {
        if (order.number == number) {
            // The coroutine gets its own copy of the order, because a reload replaces the list
            // while the order's page is open. A number that is not listed opens nothing.
            async::spawn(_openOrder(order));
            return;
        }
    }
}

QCoro::Task<void> PaymentOrdersPage::_load() {
    const auto open = openToken();
    // A copy, so that the failure log below can still be written once the page is gone.
    const auto session = inputs().session;
    try {
        auto listing = session.client->paymentOrders(session.accessToken);
        const std::vector<PaymentOrder> all = co_await listing;
        if (!open) {
            co_return;
        }
        // The old rows are replaced only after an answer has come; a failed load keeps them and
        // sets the error beside them.
        _orders.clear();
        for (const auto &order : all) {
            // Deleted orders are skipped before the limit is applied, so they take no place from
            // the orders that are shown. The server's order is kept.
            if (order.status != QLatin1String("deleted") && _orders.size() < kListedOrders) {
                _orders.push_back(order);
            }
        }
        _error.reset();
    } catch (...) {
        writePaymentLog(session.diagnosticLog, kWarn, QStringLiteral("payment_order_list_failed"), {},
                        std::current_exception());
        if (!open) {
            co_return;
        }
        _error = text(QStringLiteral("payment_load_failed"));
    }
    _loading = false;
    emit changed();
}

QCoro::Task<void> PaymentOrdersPage::_openOrder(PaymentOrder order) {
    const auto open = openToken();
    auto *detail = new PaymentOrderDetailPage(inputs(), std::move(order), services());
    auto closing = services().navigator->push(detail, ui::viewOf(detail));
    // Waits for the order's page to close before reloading, so an order paid or deleted there is
    // listed with its new state.
    co_await closing.settled();
    if (open) {
        auto reloading = _load();
        co_await reloading;
    }
}

// ---- one order

PaymentOrderDetailPage::PaymentOrderDetailPage(PaymentPageInputs inputs, PaymentOrder order,
                                               PaymentPageServices services, QObject *parent)
    : PaymentPageController(std::move(inputs), std::move(services), parent), _order(std::move(order)) {
    // The parameter of the same name hides the accessor and has already been moved from, so this->
    // is needed to reach the services the base class holds.
    if (auto *lifecycle = this->services().lifecycle) {
        connect(lifecycle, &ui::AppLifecycle::resumedChanged, this, &PaymentOrderDetailPage::_resumed);
    }
    if (_order.status == QLatin1String("pending")) {
        async::spawn(_check());
    }
}

// The view's snapshot of the order. The two access dates are meant to show only once the order has
// a payment time; a missing date reads "—".
QVariantMap PaymentOrderDetailPage::orderView() const {
    const QTimeZone &zone = services().zone;
    return {{QStringLiteral("number"), _order.number},
            {QStringLiteral("badge"), badgeOf(_order.status, lookup())},
            {QStringLiteral("amount"), paymentMoney(languageCode(), _order.amountMinor)},
            {QStringLiteral("method"), paymentMethodLabel(_order)},
            {QStringLiteral("status"), text(QStringLiteral("payment_status_") + _order.status)},
            {QStringLiteral("created"), paymentDateTime(_order.createdAt, zone)},
            {QStringLiteral("expiryShown"), _order.paidAt.has_value()},
            {QStringLiteral("before"), paymentDate(_order.allowedUntilBefore, zone)},
            {QStringLiteral("after"), paymentDate(_order.allowedUntilAfter, zone)}};
}

QVariantMap PaymentOrderDetailPage::viewTexts() const {
    return texts({"payment_amount", "payment_method", "payment_order", "payment_status", "payment_created",
                  "payment_before", "payment_after", "payment_continue_checkout", "payment_delete_order"});
}

QString PaymentOrderDetailPage::reconciliationNotice() const {
    // A message from the page's own last action takes precedence; the server's notice returns when
    // that message is reset.
    return _message ? QString() : _order.reconciliationError;
}

QString PaymentOrderDetailPage::checkText() const {
    if (_checking) {
        return text(QStringLiteral("payment_checking"));
    }
    // Below the limit the button offers the first check; once a round has used up its ticks it
    // offers to check again. startRound sets the count back to 0.
    return text(_pollCount < kMaxPaymentChecks ? QStringLiteral("payment_completed")
                                                      : QStringLiteral("payment_check_again"));
}

bool PaymentOrderDetailPage::deleteShown() const { return _order.status == QLatin1String("pending"); }

void PaymentOrderDetailPage::openCheckout() {
    if (canContinue()) {
        async::spawn(_open());
    }
}

void PaymentOrderDetailPage::startRound() {
    if (!canContinue() || !checkEnabled()) {
        return;
    }
    // Ends the previous round first, so its ticks cannot count towards the new one.
    _pollTimer.reset();
    _pollCount = 0;
    // The first check runs at once and the timer adds the rest. With a limit of 3, ticks 1 and 2
    // each ask for a check and tick 3 only ends the round, so a round asks for 3 checks in all.
    async::spawn(_check());
    _pollTimer = services().clock->periodic(kPaymentCheckPeriod, [this] { _tick(); });
    emit changed();
}

void PaymentOrderDetailPage::_tick() {
    ++_pollCount;
    if (_pollCount < kMaxPaymentChecks) {
        async::spawn(_check()); // does nothing while a check is in flight; the tick still counts
        return;
    }
    _pollTimer.reset();
    // The count has reached the limit, which changes the text of the check button.
    emit changed();
}

void PaymentOrderDetailPage::deleteOrder() { async::spawn(_delete()); }

void PaymentOrderDetailPage::_resumed(bool resumed) {
    // Coming back to the app checks a pending order at once instead of waiting for a tick, and
    // works without a running round.
    if (resumed && isOpen() && _order.status == QLatin1String("pending")) {
        async::spawn(_check());
    }
}

QCoro::Task<void> PaymentOrderDetailPage::_check() {
    // The constructor, the timer, a resume and startRound can all ask for a check; this flag keeps
    // it to one request at a time.
    if (_checking) {
        co_return;
    }
    const auto open = openToken();
    _checking = true;
    emit changed();
    const auto session = inputs().session;
    const auto onAccountUpdated = inputs().onAccountUpdated; // called even when the page closes meanwhile
    const QString number = _order.number;
    try {
        auto confirmation = session.client->confirmPaymentOrder(session.accessToken, number);
        PaymentOrder answer = co_await confirmation;
        // An answer that comes after the page has closed is dropped here, before any of its
        // effects.
        if (!open) {
            co_return;
        }
        // The server's answer replaces the whole order and is shown at once, before the slower
        // account refresh.
        _order = answer;
        emit changed();
        if (answer.status == QLatin1String("pending")) {
            _message = text(QStringLiteral("payment_not_confirmed"));
        } else if (answer.status == QLatin1String("paid")) {
            // From here on a closed page no longer stops the work: the stored number is cleared
            // and the account refreshed either way, and only the timer, which belongs to the page,
            // needs it open.
            auto clearing = pendingOrderStore(session).clearPendingPaymentNumber();
            co_await clearing;
            if (open) {
                _pollTimer.reset();
            }
            auto refreshing = session.refreshAccount();
            const control::ControlUser user = co_await refreshing;
            if (onAccountUpdated) {
                async::invokeReportingErrors([&] { onAccountUpdated(user); });
            }
        } else {
            // Neither pending nor paid means the order is settled, so further checks are pointless
            // and the round ends.
            writeTerminalFailureLog(session.diagnosticLog, answer);
            _pollTimer.reset();
        }
    } catch (...) {
        // Logged whether or not the page is still open. The timer is left running, so the next
        // tick of a round tries again.
        writeCheckFailureLog(session.diagnosticLog, number, std::current_exception());
        if (open) {
            _message = text(QStringLiteral("payment_check_failed"));
        }
    }
    // An open page reaches this after success and failure alike; with the flag left set, no later
    // check could start.
    if (open) {
        _checking = false;
        emit changed();
    }
}

QCoro::Task<void> PaymentOrderDetailPage::_open() {
    const auto open = openToken();
    auto opening = openPaymentCheckout(services().launcher, _order, log());
    const bool opened = co_await opening;
    // Only a failed launch leaves a message. After a successful one, the order's state is picked
    // up by _resumed or a round.
    if (!opened && open) {
        _message = text(QStringLiteral("payment_open_failed"));
        emit changed();
    }
}

QCoro::Task<void> PaymentOrderDetailPage::_delete() {
    // Only a pending order can be deleted, and a second call does nothing while the question is
    // shown or the deletion is running.
    if (_order.status != QLatin1String("pending") || _deleting || _confirming || services().modals == nullptr) {
        co_return;
    }
    const auto open = openToken();
    ui::ConfirmationRequest question{.title = text(QStringLiteral("payment_delete_order")),
                                     .message = text(QStringLiteral("payment_delete_confirm")),
                                     .confirmLabel = text(QStringLiteral("payment_delete_order")),
                                     .cancelLabel = text(QStringLiteral("cancel")),
                                     .destructive = true};
    _confirming = true; // one question at a time
    bool confirmed = false;
    try {
        auto asking = services().modals->confirm(this, std::move(question));
        confirmed = co_await asking;
    } catch (...) {
        // A dialog that fails counts as a refusal, since confirmed is still false.
        async::reportUncaughtError(std::current_exception());
    }
    if (!open) {
        co_return;
    }
    _confirming = false;
    if (!confirmed || _deleting) {
        co_return;
    }
    _deleting = true;
    _message.reset();
    emit changed();
    const auto session = inputs().session;
    const QString number = _order.number;
    try {
        auto deletion = session.client->deletePaymentOrder(session.accessToken, number);
        const PaymentOrder deleted = co_await deletion;
        auto reading = pendingOrderStore(session).readPendingPaymentNumber();
        const std::optional<QString> stored = co_await reading;
        // The stored number is cleared only if it names the deleted order; another order's number,
        // or none, is left as it is.
        if (stored == deleted.number) {
            auto clearing = pendingOrderStore(session).clearPendingPaymentNumber();
            co_await clearing;
        }
        if (open) {
            _pollTimer.reset();
            // Closing the page also lets the list's _openOrder go on, which then reloads the
            // orders.
            close(std::nullopt);
        }
        co_return;
    } catch (...) {
        writePaymentLog(session.diagnosticLog, kWarn, QStringLiteral("payment_order_delete_failed"),
                        {{QStringLiteral("order"), number}}, std::current_exception());
        if (open) {
            _message = text(QStringLiteral("payment_delete_failed"));
        }
    }
    if (open) {
        // Reached only after a failure, so that the user can try the deletion again; after a
        // success the page closes with the flag still set.
        _deleting = false;
        emit changed();
    }
}

} // namespace tarvo::app
