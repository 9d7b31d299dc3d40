/*
 * Drives a purchase from the loaded catalog to a paid or failed order. Loading fills the catalog,
 * the recent orders and a default choice of plan and method; the view's calls then move _stage
 * along, and creating an order hands over to the checkout in the browser and to repeated
 * confirmations by the server. The slow work runs in coroutines that take an open token before
 * their first wait and test it before they change the page again. A change the view should see
 * must be followed by changed(), since the properties have no other signal.
 */
#include "features/payment/payment_page.hpp"

#include "features/payment/payment_checkout.hpp"
#include "features/payment/payment_orders_page.hpp"
#include "features/payment/payment_request_id.hpp"
#include "features/payment/payment_selection.hpp"

#include "base/async/spawn.hpp"
#include "base/errors/control_api_exception.hpp"

#include <algorithm>
#include <utility>

namespace tarvo::app {
namespace {

using control::PaymentCatalog;
using control::PaymentMethod;
using control::PaymentOrder;
using control::PaymentPlan;

// The two order statuses this page tells apart; _refreshOrder takes any other status as a final
// failure.
const QString kPaid = QStringLiteral("paid");
const QString kPending = QStringLiteral("pending");
// Levels passed to writePaymentLog: _creationFailed uses the warning for an answer from the
// control API and the error level for whatever else was thrown.
const QString kWarn = QStringLiteral("warn");
const QString kError = QStringLiteral("error");

} // namespace

// The parameter named services has been moved into the base by the time _requestId is set, so the
// constructor reads this->services(); the bare name would give the moved-from argument.
PaymentPage::PaymentPage(PaymentPageInputs inputs, PaymentPageServices services, QObject *parent)
    : PaymentPageController(std::move(inputs), std::move(services), parent),
      _requestId(newPaymentRequestId(*this->services().clock, *this->services().random)) {
    // The lifecycle service is optional; without it the check on returning to the app does not
    // happen, and the rest works the same.
    if (auto *lifecycle = this->services().lifecycle) {
        connect(lifecycle, &ui::AppLifecycle::resumedChanged, this, &PaymentPage::_resumed);
    }
    // _loading starts as true, so the view opens on its loading state and needs no signal before
    // the answers come.
    async::spawn(_load());
}

PaymentPage::~PaymentPage() = default;

// ---- what the view shows

QString PaymentPage::body() const {
    // The order of the tests decides the view: loading hides everything else, and a missing
    // catalog hides the stage. _catalog is never cleared after a first success, so a later failed
    // load leads back to the stage the user was on and not to loadFailed.
    if (_loading) {
        return QStringLiteral("loading");
    }
    if (!_catalog) {
        return QStringLiteral("loadFailed");
    }
    switch (_stage) {
    case Stage::planSelection:
        return QStringLiteral("planSelection");
    case Stage::methodSelection:
        return QStringLiteral("methodSelection");
    case Stage::pending:
        return QStringLiteral("pending");
    case Stage::success:
        return QStringLiteral("success");
    case Stage::failed:
        return QStringLiteral("failed");
    }
    // Reached only by a value outside the enumeration. The switch has no default, which lets a
    // compiler warn of a Stage added without a name here.
    return {};
}

QVariantMap PaymentPage::viewTexts() const {
    return texts({"payment_title", "payment_recent_orders", "payment_load_failed", "retry", "payment_choose_plan",
                  "payment_extend_hint", "payment_secure_checkout", "payment_unavailable", "payment_selected_plan",
                  "payment_continue_checkout", "payment_security_note", "payment_change_plan",
                  "payment_choose_method", "payment_due", "payment_continue", "payment_waiting",
                  "payment_waiting_hint", "payment_change_method", "payment_success", "payment_back_account",
                  "payment_failed", "payment_failed_hint", "payment_retry", "payment_amount", "payment_method",
                  "payment_order", "payment_before", "payment_after"});
}

bool PaymentPage::selectionStage() const noexcept {
    return _stage == Stage::planSelection || _stage == Stage::methodSelection;
}

QString PaymentPage::pendingBadge() const {
    return pendingOrdersBadge(std::count_if(_orders.begin(), _orders.end(),
                                            [](const PaymentOrder &order) { return order.status == kPending; }));
}

// While a catalog is present this is the exact opposite of confirmPlanEnabled: one failing
// condition shows the notice and disables the button. Without a catalog both are false, and body()
// reports the loading or the load failure.
bool PaymentPage::unavailableShown() const {
    return _catalog && (!_catalog->available || !_selectedPlan ||
                        !hasSupportedPaymentMethod(*_catalog, _selectedPlan->id));
}

QVariantList PaymentPage::plans() const {
    QVariantList list;
    if (!_catalog) {
        return list;
    }
    const QString code = languageCode();
    const PaymentTextLookup t = lookup();
    // The selected mark compares ids, because _selectedPlan is a copy and not an element of this
    // list.
    for (const auto &plan : _catalog->plans) {
        list.append(QVariantMap{{QStringLiteral("id"), plan.id},
                                {QStringLiteral("name"), plan.nameFor(code)},
                                {QStringLiteral("badge"), paymentPlanBadge(plan, code)},
                                {QStringLiteral("price"), paymentMoney(code, plan.amountMinor)},
                                {QStringLiteral("daily"), paymentDailyPrice(plan, code, t)},
                                {QStringLiteral("selected"), _selectedPlan && _selectedPlan->id == plan.id}});
    }
    return list;
}

QString PaymentPage::selectedPlanName() const {
    return _selectedPlan ? _selectedPlan->nameFor(languageCode()) : QStringLiteral("—");
}

QString PaymentPage::selectedPlanPrice() const {
    return _selectedPlan ? paymentMoney(languageCode(), _selectedPlan->amountMinor) : QStringLiteral("—");
}

// Number and unit are joined with a space, so a plan of 30 days gives "30 " followed by the
// payment_days text. With no plan the result is empty, while the name and the price show a dash.
QString PaymentPage::selectedPlanDays() const {
    return _selectedPlan ? QString::number(_selectedPlan->durationDays) + QLatin1Char(' ') +
                               text(QStringLiteral("payment_days"))
                         : QString();
}

bool PaymentPage::confirmPlanEnabled() const {
    return _catalog && _catalog->available && _selectedPlan && hasSupportedPaymentMethod(*_catalog, _selectedPlan->id);
}

QVariantList PaymentPage::categories() const {
    QVariantList list;
    if (!_catalog || !_selectedPlan) {
        return list;
    }
    // The choice is worked out from _category at each read and names the category it shows. The
    // selected mark follows that answer and not _category, so it agrees with the list from
    // methods(), which makes the same call with the same inputs.
    const auto choice = PaymentMethodChoice::of(*_catalog, _selectedPlan->id, _category);
    for (const auto &category : choice.categories) {
        // The label key is the prefix plus the category id: "bank" looks up payment_category_bank,
        // so a category new to the catalog needs a text under such a key.
        list.append(QVariantMap{{QStringLiteral("id"), category},
                                {QStringLiteral("label"), text(QStringLiteral("payment_category_") + category)},
                                {QStringLiteral("selected"), category == choice.shownCategory}});
    }
    return list;
}

QString PaymentPage::shownCategory() const {
    if (!_catalog || !_selectedPlan) {
        return QStringLiteral("bank");
    }
    return PaymentMethodChoice::of(*_catalog, _selectedPlan->id, _category).shownCategory;
}

QVariantList PaymentPage::methods() const {
    QVariantList list;
    if (!_catalog || !_selectedPlan) {
        return list;
    }
    const QString code = languageCode();
    // selectCategory leaves _selectedMethod alone, so the chosen method may belong to another
    // category; then no row here is marked, while the choice still stands.
    for (const auto &method : PaymentMethodChoice::of(*_catalog, _selectedPlan->id, _category).shown) {
        list.append(QVariantMap{{QStringLiteral("id"), QVariant::fromValue<qint64>(method.id)},
                                {QStringLiteral("name"), method.nameFor(code)},
                                {QStringLiteral("description"), paymentMethodDescription(method, code)},
                                {QStringLiteral("recommended"), method.recommended},
                                {QStringLiteral("iconUrl"), method.iconUrl},
                                {QStringLiteral("selected"), _selectedMethod && _selectedMethod->id == method.id}});
    }
    return list;
}

PaymentMethodNotice PaymentPage::_notice() const {
    return _selectedPlan ? PaymentMethodNotice::of(*_selectedPlan, _selectedMethod, languageCode(), lookup())
                         : PaymentMethodNotice{};
}

// Tests the pair of plan and method, since selectMethod accepts a method that cannot pay for the
// chosen plan. _creating blocks a second order while the first is under way.
bool PaymentPage::createEnabled() const {
    return _catalog && _catalog->available && !_creating && _selectedPlan && _methodSupportsPlan();
}

QVariantMap PaymentPage::orderView() const {
    if (!_currentOrder) {
        return {};
    }
    // The method label is looked up among the catalog's methods; an empty list stands in when
    // there is no catalog to read them from.
    return {{QStringLiteral("amount"), paymentMoney(languageCode(), _currentOrder->amountMinor)},
            {QStringLiteral("method"), paymentMethodLabelIn(*_currentOrder, _catalog ? _catalog->methods
                                                                                  : std::vector<control::PaymentMethod>{},
                                                               languageCode())},
            {QStringLiteral("number"), _currentOrder->number},
            {QStringLiteral("before"), paymentDate(_currentOrder->allowedUntilBefore, services().zone)},
            {QStringLiteral("after"), paymentDate(_currentOrder->allowedUntilAfter, services().zone)}};
}

// A finished round leaves _pollCount at kMaxPaymentChecks, and that turns the label into
// payment_check_again; the next startPolling sets the count back to 0. A round or a single check
// in progress takes precedence over both labels.
QString PaymentPage::checkText() const {
    if (_checking || _polling) {
        return text(QStringLiteral("payment_checking"));
    }
    return text(_pollCount < kMaxPaymentChecks ? QStringLiteral("payment_completed") : QStringLiteral("payment_check_again"));
}

QString PaymentPage::successText() const {
    return _currentOrder ? QString::number(_currentOrder->durationDays) + QLatin1Char(' ') +
                               text(QStringLiteral("payment_days_added"))
                         : QString();
}

bool PaymentPage::_methodSupportsPlan() const {
    return _selectedPlan && _selectedMethod && _selectedMethod->supportsPlan(_selectedPlan->id);
}

// ---- actions

void PaymentPage::retryLoad() {
    if (_loading) {
        return;
    }
    // Set before the load starts: it refuses a second tap and puts the loading view up at once.
    _loading = true;
    _message.reset();
    emit changed();
    async::spawn(_load());
}

// The method chosen earlier is kept even if it cannot pay for the new plan; confirmPlan settles
// that.
void PaymentPage::selectPlan(const QString &planId) {
    if (_stage != Stage::planSelection || !_catalog) {
        return;
    }
    const auto found = std::find_if(_catalog->plans.begin(), _catalog->plans.end(),
                                    [&](const PaymentPlan &plan) { return plan.id == planId; });
    if (found != _catalog->plans.end()) {
        _selectedPlan = *found;
        emit changed();
    }
}

void PaymentPage::confirmPlan() {
    if (_stage != Stage::planSelection || !confirmPlanEnabled()) {
        return;
    }
    // A method that already pays for the plan survives a trip back to the plans; otherwise the
    // preferred one for this plan takes its place.
    if (!_methodSupportsPlan()) {
        _selectedMethod = preferredPaymentMethod(*_catalog, _selectedPlan->id);
    }
    // Opens the list where the chosen method belongs. A recommended method of category "bank"
    // gives "recommended", the same method without the mark gives "bank", and no method at all
    // falls back to "bank".
    _category = !_selectedMethod              ? QStringLiteral("bank")
                : _selectedMethod->recommended ? QStringLiteral("recommended")
                                               : _selectedMethod->category;
    _stage = Stage::methodSelection;
    _message.reset();
    emit changed();
}

void PaymentPage::changePlan() {
    if (_stage != Stage::methodSelection) {
        return;
    }
    _stage = Stage::planSelection;
    _message.reset();
    emit changed();
}

void PaymentPage::selectCategory(const QString &category) {
    if (_stage == Stage::methodSelection && _category != category) {
        _category = category;
        emit changed();
    }
}

void PaymentPage::selectMethod(qint64 methodId) {
    if (_stage != Stage::methodSelection || !_catalog) {
        return;
    }
    const auto found = std::find_if(_catalog->methods.begin(), _catalog->methods.end(),
                                    [&](const PaymentMethod &method) { return method.id == methodId; });
    if (found != _catalog->methods.end()) {
        _selectedMethod = *found;
        emit changed();
    }
}

void PaymentPage::createOrder() { async::spawn(_createOrder()); }

// Refused during a round of checks, in step with continueCheckoutEnabled. _createOrder opens the
// first checkout through the coroutine and does not pass this test.
void PaymentPage::openCheckout() {
    if (_stage == Stage::pending && !_polling) {
        async::spawn(_openCheckout());
    }
}

void PaymentPage::startPolling() {
    // A lone check in flight also refuses the round, since _refreshOrder would drop the round's
    // first check.
    if (_stage != Stage::pending || _checking || _polling) {
        return;
    }
    _pollTimer.reset();
    _pollCount = 0;
    _polling = true;
    emit changed();
    // The first check runs at once; the timer adds the later ones, the first of them after one
    // kPaymentCheckPeriod.
    async::spawn(_refreshOrder());
    _pollTimer = services().clock->periodic(kPaymentCheckPeriod, [this] { _tick(); });
}

// The check at the start is not a tick, so a round makes at most kMaxPaymentChecks checks. With a
// limit of 3 there would be one at once, one each at ticks 1 and 2, and tick 3 would only end the
// round.
void PaymentPage::_tick() {
    ++_pollCount;
    if (_pollCount < kMaxPaymentChecks) {
        async::spawn(_refreshOrder()); // does nothing while a check is in flight; the tick still counts
        return;
    }
    _stopPolling();
    emit changed();
}

// Sends no signal: a caller that stays on screen emits changed() after its remaining changes.
// _pollCount is left as it is, because checkText still reads it after the round.
void PaymentPage::_stopPolling() {
    _pollTimer.reset();
    _polling = false;
}

// Goes back to the methods with the plan and the method kept. The old number must be read before
// _currentOrder is cleared, since the next creation request sends it as replaces. That request is
// a new one, so it gets its own request id.
void PaymentPage::retry() {
    if (_stage != Stage::pending && _stage != Stage::failed) {
        return;
    }
    _stopPolling();
    _replaces = _currentOrder ? _currentOrder->number : QString();
    _stage = Stage::methodSelection;
    _currentOrder.reset();
    _requestId = newPaymentRequestId(*services().clock, *services().random);
    _message.reset();
    emit changed();
}

void PaymentPage::openRecentOrders() {
    if (selectionStage()) {
        async::spawn(_openRecentOrders());
    }
}

void PaymentPage::backToAccount() {
    if (_stage == Stage::success || _stage == Stage::failed) {
        close(QVariant(_stage == Stage::success));
    }
}

// Coming back to the app, for instance from the checkout in the browser, triggers one check
// without starting a round, so _pollCount does not move.
void PaymentPage::_resumed(bool resumed) {
    if (resumed && _stage == Stage::pending && isOpen()) {
        async::spawn(_refreshOrder());
    }
}

// ---- work with the server

QCoro::Task<void> PaymentPage::_load() {
    const auto open = openToken();
    const auto client = inputs().session.client;
    const QString token = inputs().session.accessToken;
    // Taken before the waits, because a failed load is logged even after the page has closed.
    auto *const log = this->log();
    // Both requests run side by side; each is awaited on its own so that neither is left behind.
    auto catalogRequest = client->paymentCatalog(token);
    auto ordersRequest = client->paymentOrders(token);
    std::exception_ptr failure;
    std::optional<PaymentCatalog> catalog;
    std::vector<PaymentOrder> orders;
    try {
        catalog = co_await catalogRequest;
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        orders = co_await ordersRequest;
    } catch (...) {
        // The first failure is the one logged; a second one is dropped.
        failure = failure ? failure : std::current_exception();
    }
    if (failure) {
        writePaymentLog(log, kWarn, QStringLiteral("payment_catalog_load_failed"), {}, failure);
        if (open) {
            _loading = false;
            _message = text(QStringLiteral("payment_load_failed"));
            emit changed();
        }
        co_return;
    }
    if (!open) {
        co_return;
    }
    _applyLoad(std::move(*catalog), std::move(orders));
    // The search runs on _orders because orders has been moved from. Only the first pending order
    // is confirmed: with pending orders A and B in that sequence, B is not asked about.
    const auto detached = std::find_if(_orders.begin(), _orders.end(),
                                       [](const PaymentOrder &order) { return order.status == kPending; });
    if (detached != _orders.end()) {
        async::spawn(_refreshDetachedOrder(*detached));
    }
}

// For example, with plan B and method 2 chosen: if B remains but 2 no longer pays for it, B stays
// and its preferred method replaces 2. If B is gone, plan is still empty at the method search, so
// the first plan comes with its own preferred method. A catalog without plans leaves both empty.
void PaymentPage::_applyLoad(PaymentCatalog catalog, std::vector<PaymentOrder> orders) {
    // A reload keeps the user's plan while the catalog still has it, and the method with it while
    // that still pays for the plan; otherwise the first plan and its preferred method.
    std::optional<PaymentPlan> plan;
    if (_selectedPlan) {
        const auto kept = std::find_if(catalog.plans.begin(), catalog.plans.end(),
                                       [&](const PaymentPlan &candidate) { return candidate.id == _selectedPlan->id; });
        if (kept != catalog.plans.end()) {
            // Taken from the new catalog and not from the old copy, so a changed price or duration
            // reaches the view.
            plan = *kept;
        }
    }
    std::optional<PaymentMethod> method;
    if (plan && _selectedMethod) {
        const auto kept = std::find_if(catalog.methods.begin(), catalog.methods.end(),
                                       [&](const PaymentMethod &candidate) {
                                           return candidate.id == _selectedMethod->id && candidate.supportsPlan(plan->id);
                                       });
        if (kept != catalog.methods.end()) {
            method = *kept;
        }
    }
    if (!plan && !catalog.plans.empty()) {
        plan = catalog.plans.front();
    }
    if (plan && !method) {
        method = preferredPaymentMethod(catalog, plan->id);
    }
    // The move has to wait until the choice is made, since the searches above read catalog. _stage
    // and _category are left as they were, which lets a reload run behind the shown view.
    _catalog = std::move(catalog);
    _orders = std::move(orders);
    _selectedPlan = std::move(plan);
    _selectedMethod = std::move(method);
    _loading = false;
    emit changed();
}

QCoro::Task<void> PaymentPage::_createOrder() {
    // Tested here as well as in createEnabled, because createOrder() starts this without looking
    // at the page's state, and the dereferences below rely on it.
    if (!_selectedPlan || !_selectedMethod || _creating || !_methodSupportsPlan()) {
        co_return;
    }
    const auto open = openToken();
    _creating = true;
    _message.reset();
    emit changed();
    // A copy, since the access to the store and the log is needed after waits during which the
    // page may close.
    const auto session = inputs().session;
    const control::PaymentOrderRequest request{.paymentMethod = _selectedMethod->id,
                                               .planId = _selectedPlan->id,
                                               .replaces = _replaces,
                                               .requestId = _requestId};
    try {
        auto creation = session.client->createPaymentOrder(session.accessToken, request);
        PaymentOrder order = co_await creation;
        if (!open) {
            co_return; // the order may exist on the server; nothing is stored and no browser opens
        }
        // Copied and not moved, because order.number is still needed to store the order below.
        _currentOrder = order;
        _stage = Stage::pending;
        emit changed();
        // The number is stored before the browser opens, so it is already kept when the user
        // leaves the app for the checkout.
        auto saving = pendingOrderStore(session).savePendingPaymentNumber(order.number);
        co_await saving;
        // Saving was another wait, so the token is tested again; otherwise a browser could open
        // for a page that has closed.
        if (open) {
            auto opening = _openCheckout();
            co_await opening;
        }
    } catch (...) {
        const auto error = std::current_exception();
        if (open) {
            _creationFailed(request, error);
        } else {
            writePaymentLog(session.diagnosticLog, kError, QStringLiteral("payment_order_create_failed"),
                            {{QStringLiteral("planId"), request.planId},
                             {QStringLiteral("paymentMethod"), request.paymentMethod},
                             {QStringLiteral("errorCode"), QStringLiteral("client_error")}},
                            error);
        }
    }
    // _creating falls only after the checkout has been tried, so the create button stays off
    // through creation, saving and opening. A failure ends here too and frees the button for
    // another try.
    if (open) {
        _creating = false;
        emit changed();
    }
}

// Logged with what the request sent: a reload while it ran may have changed or cleared the selection.
void PaymentPage::_creationFailed(const control::PaymentOrderRequest &request, std::exception_ptr error) {
    diagnostics::DiagnosticMetadata metadata{{QStringLiteral("planId"), request.planId},
                                             {QStringLiteral("paymentMethod"), request.paymentMethod}};
    // The general notice and the current request id stand unless a code below says otherwise, so
    // another try after, say, a lost connection sends the same id. A provider rejection shows the
    // server's own message and draws a fresh id for the next try.
    QString notice = text(QStringLiteral("payment_create_failed"));
    try {
        std::rethrow_exception(error);
    } catch (const ControlApiException &failure) {
        metadata.emplace_back(QStringLiteral("errorCode"), failure.code());
        writePaymentLog(log(), kWarn, QStringLiteral("payment_order_create_failed"), metadata, error);
        if (failure.code() == QLatin1String("payment_provider_rejected")) {
            notice = failure.message();
            _requestId = newPaymentRequestId(*services().clock, *services().random);
        } else if (failure.code() == QLatin1String("account_email_required")) {
            notice = text(QStringLiteral("payment_account_email_required"));
        }
    } catch (...) {
        metadata.emplace_back(QStringLiteral("errorCode"), QStringLiteral("client_error"));
        writePaymentLog(log(), kError, QStringLiteral("payment_order_create_failed"), metadata, error);
    }
    if (services().notices) {
        services().notices->showAppNotice(notice, std::nullopt, ui::AppNoticeTone::danger);
    }
}

QCoro::Task<void> PaymentPage::_openCheckout() {
    const auto open = openToken();
    // No current order is a missing checkout as well.
    auto opening = openPaymentCheckout(services().launcher, _currentOrder.value_or(PaymentOrder{}), log());
    const bool opened = co_await opening;
    // A checkout that did not open changes only the message; the order stays pending and can be
    // opened or checked again.
    if (!opened && open) {
        _message = text(QStringLiteral("payment_open_failed"));
        emit changed();
    }
}

QCoro::Task<void> PaymentPage::_refreshOrder() {
    // Ticks, the check on resuming and the start of a round all come through here. _checking lets
    // one through at a time and drops the others instead of queueing them.
    if (!_currentOrder || _checking) {
        co_return;
    }
    const auto open = openToken();
    _checking = true;
    emit changed();
    const auto session = inputs().session;
    // Copied because retry() clears _currentOrder, and the failure log needs the number after the
    // wait.
    const QString number = _currentOrder->number;
    try {
        auto confirmation = session.client->confirmPaymentOrder(session.accessToken, number);
        PaymentOrder order = co_await confirmation;
        if (!open) {
            co_return;
        }
        // The sequence matters: the stored number is cleared, the round stopped and the account
        // read again, and only then does the view turn to success. If the account refresh throws,
        // the stage stays pending with payment_check_failed shown, and another check can repeat
        // these steps.
        if (order.status == kPaid) {
            auto clearing = pendingOrderStore(session).clearPendingPaymentNumber();
            co_await clearing;
            if (open) {
                _stopPolling();
            }
            auto refreshing = session.refreshAccount();
            const control::ControlUser user = co_await refreshing;
            if (!open) {
                co_return;
            }
            reportAccount(user);
            _currentOrder = std::move(order);
            _stage = Stage::success;
        } else if (order.status == kPending) {
            // Still unpaid: a running round goes on, and the newer copy of the order replaces the
            // shown one.
            _currentOrder = std::move(order);
            _message = text(QStringLiteral("payment_not_confirmed"));
        } else {
            // Logged before the move below, while order still holds its data.
            writeTerminalFailureLog(log(), order);
            _stopPolling();
            _currentOrder = std::move(order);
            _stage = Stage::failed;
        }
    } catch (...) {
        writeCheckFailureLog(session.diagnosticLog, number, std::current_exception());
        if (open) {
            _message = text(QStringLiteral("payment_check_failed"));
        }
    }
    // The two returns after a wait happen only on a closed page, so _checking staying set there
    // holds up no later check.
    if (open) {
        _checking = false;
        emit changed();
    }
}

// Confirms an order left pending before this load, which need not be _currentOrder. It is taken by
// value, since _orders may be replaced while this waits. A status other than paid changes nothing
// on the page.
QCoro::Task<void> PaymentPage::_refreshDetachedOrder(PaymentOrder order) {
    const auto open = openToken();
    const auto session = inputs().session;
    try {
        auto confirmation = session.client->confirmPaymentOrder(session.accessToken, order.number);
        PaymentOrder confirmed = co_await confirmation;
        if (confirmed.status != kPaid) {
            co_return;
        }
        auto clearing = pendingOrderStore(session).clearPendingPaymentNumber();
        co_await clearing;
        auto refreshing = session.refreshAccount();
        const control::ControlUser user = co_await refreshing;
        if (!open) {
            co_return;
        }
        reportAccount(user);
        // A paid order takes over the page from whatever stage it is on, so a round still running
        // is ended first.
        _stopPolling();
        _currentOrder = std::move(confirmed);
        _stage = Stage::success;
        emit changed();
    } catch (...) {
        // Only logged: the user did not ask for this check, so the page shows no message about it.
        writePaymentLog(session.diagnosticLog, kWarn, QStringLiteral("payment_pending_order_restore_failed"),
                        {{QStringLiteral("order"), order.number}}, std::current_exception());
    }
}

QCoro::Task<void> PaymentPage::_openRecentOrders() {
    const auto open = openToken();
    auto *orders = new PaymentOrdersPage(inputs(), services());
    auto closing = services().navigator->push(orders, ui::viewOf(orders));
    co_await closing.settled();
    if (open) {
        // _load() is called directly and not through retryLoad(), so _loading stays false and the
        // selection view stays up meanwhile. The reload is needed because orders can be deleted on
        // the pages opened from here, and pendingBadge counts _orders.
        auto reloading = _load();
        co_await reloading;
    }
}

} // namespace tarvo::app
