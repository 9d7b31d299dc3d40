/*
 * Keeps one entry in _shown for each open page and ties it to the navigator through the page's
 * controller. A push creates the entry, shows the controller and returns the id with a future.
 * Closing merely asks the navigator; the entry goes, and the future completes, when the navigator
 * reports that the controller has closed. The id stays the same when the node page swaps its list
 * for the other kind, which is why entries are found by id and closes are matched by id and
 * controller.
 */
#include "main/navigator_shell_pages.hpp"

#include "main/screens/frame/support_telegram_button.hpp"
#include "main/screens/nodes/nodes_page.hpp"

#include "features/notifications/notification_center_page.hpp"
#include "features/payment/payment_orders_page.hpp"
#include "features/payment/payment_page.hpp"
#include "features/support/support_chat_page.hpp"

#include <algorithm>

namespace tarvo::app {

// The pointer leads into the vector and is good only until an entry is added or erased, so look
// the page up again by id after either.
NavigatorShellPages::Shown *NavigatorShellPages::_find(int id) {
    const auto found = std::find_if(_shown.begin(), _shown.end(), [id](const Shown &shown) { return shown.id == id; });
    return found == _shown.end() ? nullptr : &*found;
}

const NavigatorShellPages::Shown *NavigatorShellPages::_find(int id) const {
    return const_cast<NavigatorShellPages *>(this)->_find(id);
}

PushedPage NavigatorShellPages::_open() {
    // Ids count up from 1 and are not given out again, so an old id cannot reach a later page.
    _shown.emplace_back().id = _nextId++;
    return {_shown.back().id, _shown.back().closed.future()};
}

PushedPage NavigatorShellPages::_push(QObject *controller) {
    const PushedPage pushed = _open();
    _show(pushed.id, controller);
    return pushed;
}

void NavigatorShellPages::_show(int id, QObject *controller) {
    // Not checked for null: the entry must exist already, which _open sees to.
    Shown *shown = _find(id);
    shown->identity = controller;
    shown->controller = controller;
    const auto closed = _services.navigator->push(controller, ui::viewOf(controller));
    closed.onSettled([this, token = _guard.token(), id, controller] {
        // The navigator may settle this after the object has gone; the token is checked before any
        // member is touched.
        if (!token.isAlive()) {
            return;
        }
        // Both must match. If page 3 has swapped list A for list B, the late close of A finds id 3
        // with another identity and leaves the page open.
        const auto found = std::find_if(_shown.begin(), _shown.end(), [id, controller](const Shown &page) {
            return page.id == id && page.identity == controller;
        });
        if (found != _shown.end()) {
            // The promise is copied out and the entry erased before completion, so code that runs
            // on completion finds the page no longer shown and may push or close pages without
            // disturbing this step.
            const async::Promise<void> ended = found->closed;
            _shown.erase(found);
            ended.complete();
        }
    });
}

void NavigatorShellPages::_showNodeList(int id, const NodeListPageInputs &inputs) {
    ui::PageController *list = nullptr;
    if (inputs.simpleView()) {
        list = new SimpleNodesPage(_services.language, *_services.navigator, inputs.simple());
    } else {
        list = new NodesPage({.language = _services.language,
                              .navigator = _services.navigator,
                              .modals = _services.modals,
                              .notices = _services.notices},
                             inputs.full);
    }
    // The list is the connection's context, so the connection ends with it; a list that takes its
    // place makes its own.
    QObject::connect(inputs.full.refresh, &RefreshCounter::changed, list,
                     [this, token = _guard.token(), id, list, inputs] {
                         if (token.isAlive()) {
                             _refreshNodeList(id, list, inputs);
                         }
                     });
    _show(id, list);
}

void NavigatorShellPages::_refreshNodeList(int id, const QObject *list, const NodeListPageInputs &inputs) {
    Shown *shown = _find(id);
    if (shown == nullptr || shown->identity != list) {
        return; // a list that has closed or given its place away
    }
    auto *simple = qobject_cast<SimpleNodesPage *>(shown->controller.data());
    // True when the list already fits the view: simple with simple, or full with full. Otherwise
    // the code below swaps the list.
    if (inputs.simpleView() == (simple != nullptr)) {
        if (simple != nullptr) {
            simple->setInputs(inputs.simple());
        }
        return; // the full list rebuilds from the counter itself
    }
    // The old list's close does not end the page.
    shown->identity = nullptr;
    // The identity is cleared first because the close may settle during this call; its handler
    // then finds no match, and the entry keeps its promise for the next list.
    _services.navigator->close(shown->controller);
    _showNodeList(id, inputs);
}

PushedPage NavigatorShellPages::pushNodeList(NodeListPageInputs inputs) {
    // Opens the entry itself instead of using _push, because _showNodeList picks the controller
    // and runs again for the same id on a swap.
    const PushedPage pushed = _open();
    _showNodeList(pushed.id, inputs);
    return pushed;
}

PushedPage NavigatorShellPages::pushNotificationCenter(NotificationCenterPageInputs inputs) {
    return _push(new NotificationCenterPage(std::move(inputs), {.clock = _services.clock,
                                                                .navigator = _services.navigator,
                                                                .zone = _services.zone,
                                                                .supportsUpdates = _services.supportsUpdates}));
}

PushedPage NavigatorShellPages::pushSupportChat(SupportChatPageInputs inputs) {
    auto *telegram = new SupportTelegramButton(
        {.language = _services.language, .launcher = _services.launcher, .notices = _services.notices});
    return _push(new SupportChatPage(std::move(inputs), {.clock = _services.clock,
                                                         .navigator = _services.navigator,
                                                         .lifecycle = _services.lifecycle,
                                                         .notices = _services.notices,
                                                         .language = _services.language,
                                                         .telegramButton = telegram,
                                                         .zone = _services.zone}));
}

PaymentPageServices NavigatorShellPages::paymentServices() const {
    return {.navigator = _services.navigator,
            .language = _services.language,
            .clock = _services.clock,
            .random = _services.random,
            .launcher = _services.launcher,
            .lifecycle = _services.lifecycle,
            .notices = _services.notices,
            .modals = _services.modals,
            .zone = _services.zone};
}

PushedPage NavigatorShellPages::pushPayment(PaymentPageInputs inputs) {
    return _push(new PaymentPage(std::move(inputs), paymentServices()));
}

PushedPage NavigatorShellPages::pushPaymentOrders(PaymentPageInputs inputs) {
    return _push(new PaymentOrdersPage(std::move(inputs), paymentServices()));
}

bool NavigatorShellPages::isShown(int id) const { return _find(id) != nullptr; }

bool NavigatorShellPages::isTop(int id) const {
    const Shown *shown = _find(id);
    // The controller can be gone while the entry still waits for the navigator's report, so it is
    // tested as well.
    return shown != nullptr && shown->controller && _services.navigator->isTop(shown->controller);
}

void NavigatorShellPages::close(int id) {
    // An unknown or ended id is ignored, so closing twice does no harm. The entry itself is erased
    // by the handler in _show.
    if (const Shown *shown = _find(id); shown != nullptr && shown->controller) {
        _services.navigator->close(shown->controller);
    }
}

void NavigatorShellPages::closeAll() {
    // The ids are collected first because a close may erase entries while the loop runs. If
    // closing page 1 also ends page 2, the later close of 2 finds nothing.
    std::vector<int> ids;
    std::transform(_shown.begin(), _shown.end(), std::back_inserter(ids), [](const Shown &shown) { return shown.id; });
    for (const int id : ids) {
        close(id);
    }
}

QObject *NavigatorShellPages::controllerOf(int id) const {
    const Shown *shown = _find(id);
    return shown != nullptr ? shown->controller.data() : nullptr;
}

} // namespace tarvo::app
