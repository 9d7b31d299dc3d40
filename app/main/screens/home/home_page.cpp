/*
 * Turns the inputs last handed to `setInputs` into the texts, colours and card choices the view
 * reads, and passes taps back through the callbacks in those same inputs. The getters compute from
 * `_inputs` on each call, so a single `changed` signal refreshes the whole screen. The route
 * picker is a coroutine that waits for its sheet and then for the mode change, with
 * `_pickingRoute` keeping a second one from starting meanwhile.
 */
#include "main/screens/home/home_page.hpp"

#include "main/screens/home/route_mode_picker_sheet.hpp"
#include "features/notifications/notification_style.hpp"

#include "base/async/spawn.hpp"
#include "ui/route_mode_text.hpp"

#include <QPointer>
#include <QScopeGuard>

namespace tarvo::app {

using connection::ConnectionState;

HomePage::HomePage(Services services, QObject *parent)
    : ui::ScreenController(services.language, parent), _services(services),
      _button(new ConnectionButton(services.language, this)), _nodeRow(new NodeRow(services.language, this)) {}

// The button and the node row get their share before `changed` goes out, so a view that rereads on
// the signal finds them up to date too.
void HomePage::setInputs(HomePageInputs inputs) {
    _inputs = std::move(inputs);
    _button->setInputs(_inputs.connectionState, _inputs.onToggleConnection);
    // With no node selected the row keeps its former inputs; `nodeCard` does not answer "row"
    // then.
    if (_inputs.selectedNode) {
        _nodeRow->setInputs({
            .node = *_inputs.selectedNode,
            .selected = true,
            .connected = _inputs.connectionState == ConnectionState::connected,
            .onTap = [this] { openNodes(); },
            .showChevron = true,
            .colorLatency = false,
        });
    }
    emit changed();
}

// The two states in transition. They make the status pulse and keep the route card and its picker
// locked.
bool HomePage::_busy() const {
    return _inputs.connectionState == ConnectionState::connecting ||
           _inputs.connectionState == ConnectionState::disconnecting;
}

QString HomePage::statusText() const {
    switch (_inputs.connectionState) {
    case ConnectionState::connected:
        return t(QStringLiteral("connected"));
    case ConnectionState::connecting:
        return t(QStringLiteral("connecting"));
    case ConnectionState::disconnecting:
        return t(QStringLiteral("disconnecting"));
    // Shares the return below, which also gives a value outside the named states a text. Without a
    // default label, compilers can warn when a new state is not handled.
    case ConnectionState::disconnected:
        break;
    }
    return t(QStringLiteral("disconnected"));
}

QColor HomePage::statusColor() const {
    if (_inputs.connectionState == ConnectionState::connected) {
        return QColor(0x65E8B7);
    }
    // Connected was answered above, so the second colour is left for disconnected. A QColor made
    // from a plain RGB number is opaque, so these values need no alpha byte.
    return QColor(_busy() ? 0x83D7FF : 0x91A1C6);
}

bool HomePage::statusPulsing() const { return _busy(); }

// The simple view wins even when a node is selected.
QString HomePage::nodeCard() const {
    if (_inputs.simpleView) {
        return QStringLiteral("simple");
    }
    return _inputs.selectedNode ? QStringLiteral("row") : QStringLiteral("info");
}

QString HomePage::nodeCountryCode() const {
    return _inputs.selectedNode ? _inputs.selectedNode->exitCountryCode.value_or(QString()) : QString();
}

// A simple view without a node name falls through to the same general texts as the full view.
QString HomePage::nodeLabel() const {
    if (_inputs.simpleView && _inputs.simpleNodeName) {
        return *_inputs.simpleNodeName;
    }
    return t(_inputs.noNodes ? QStringLiteral("no_available_nodes") : QStringLiteral("automatic_node"));
}

QString HomePage::nodeHint() const {
    return t(_inputs.noNodes ? QStringLiteral("control_reason_no_available_nodes")
                             : QStringLiteral("automatic_node_hint"));
}

// The order sets the priority: without a way to open support there is no card at all, and unread
// replies hide the diagnostic one. Two unread replies plus a failed attempt give "unread".
QString HomePage::supportCard() const {
    if (!_inputs.onOpenSupport) {
        return {};
    }
    if (_inputs.supportUnreadCount > 0) {
        return QStringLiteral("unread");
    }
    return _inputs.lastFailedAttemptId ? QStringLiteral("diagnostic") : QString();
}

QString HomePage::supportTitle() const {
    return t(_inputs.supportUnreadCount > 0 ? QStringLiteral("support_entry_title")
                                            : QStringLiteral("support_connection_help"));
}

QString HomePage::supportHint() const {
    if (_inputs.supportUnreadCount > 0) {
        return text().tf(QStringLiteral("support_unread"),
                         {{QStringLiteral("count"), QString::number(_inputs.supportUnreadCount)}});
    }
    return t(QStringLiteral("support_diagnostic_ready"));
}

QString HomePage::routeLabel() const { return ui::RouteModeText(text(), _inputs.routeMode).label(); }
QString HomePage::routeDescription() const { return ui::RouteModeText(text(), _inputs.routeMode).description(); }
QString HomePage::routeIcon() const { return routeModeIcon(_inputs.routeMode); }
QColor HomePage::routeColor() const { return routeModeColor(_inputs.routeMode); }
bool HomePage::routeCardEnabled() const { return !_busy(); }

// Both parts are needed: `openBanner` relies on this check before it dereferences the notification
// and calls the callback.
bool HomePage::bannerShown() const { return _inputs.bannerNotification && _inputs.onOpenNotification; }

QString HomePage::bannerTitle() const {
    return _inputs.bannerNotification ? _inputs.bannerNotification->titleFor(_inputs.languageName) : QString();
}

QString HomePage::bannerBody() const {
    return _inputs.bannerNotification ? _inputs.bannerNotification->bodyFor(_inputs.languageName) : QString();
}

QString HomePage::bannerIcon() const {
    return notificationKindIcon(_inputs.bannerNotification ? _inputs.bannerNotification->kind : QString());
}

QColor HomePage::bannerColor() const {
    return notificationPriorityColor(_inputs.bannerNotification ? _inputs.bannerNotification->priority : QString());
}

// Calling an empty `std::function` throws, so a tap without a callback ends here.
void HomePage::openNodes() {
    if (_inputs.onOpenNodeList) {
        async::invokeReportingErrors(_inputs.onOpenNodeList);
    }
}

void HomePage::openSupport() {
    if (_inputs.onOpenSupport) {
        async::invokeReportingErrors(_inputs.onOpenSupport);
    }
}

void HomePage::openBanner() {
    if (bannerShown()) {
        async::invokeReportingErrors([this] { _inputs.onOpenNotification(*_inputs.bannerNotification); });
    }
}

// The presenter is checked here because `_pickRouteMode` dereferences it without a check of its
// own.
void HomePage::showRouteModePicker() {
    if (_inputs.signedIn && !_busy() && !_pickingRoute && _services.modals != nullptr) {
        async::spawn(_pickRouteMode());
    }
}

// A QCoro task starts running at once, so `_pickingRoute` is already set when
// `showRouteModePicker` returns, and a second tap finds it.
QCoro::Task<void> HomePage::_pickRouteMode() {
    // The screen that opened the sheet decides: its mode is the one compared with, its callback
    // the one called, whatever the shell hands in meanwhile.
    const RouteMode opened = _inputs.routeMode;
    const auto onRouteModeChanged = _inputs.onRouteModeChanged;
    // The page may be deleted while the sheet is open. The guard below runs however the coroutine
    // ends, an exception included, and this pointer turns null with the page, so the flag is not
    // written into a deleted object.
    const QPointer<HomePage> self(this);
    _pickingRoute = true;
    const auto picked = qScopeGuard([self] {
        if (self) {
            self->_pickingRoute = false;
        }
    });
    auto *sheet = new RouteModePickerSheet(languageScope(), *_services.modals, opened);
    auto closed = _services.modals->present(this, ui::ModalKind::sheet, sheet, ui::viewOf(sheet));
    const ui::ViewResult result = co_await closed;
    // An empty result means that no mode was chosen.
    if (result && onRouteModeChanged) {
        const auto chosen = static_cast<RouteMode>(result->toInt());
        // If the sheet opened on smart and the shell has moved to global since, tapping smart
        // still changes nothing.
        if (chosen != opened) {
            auto changing = onRouteModeChanged(chosen);
            co_await changing;
        }
    }
}

void HomePage::flipTun(bool tun) {
    if (_inputs.onTrafficModeChanged) {
        auto onTrafficModeChanged = _inputs.onTrafficModeChanged;
        // The callback is captured by value, so new inputs arriving during the change do not
        // replace it. Its answer is dropped here.
        async::spawn([onTrafficModeChanged, tun]() -> QCoro::Task<void> { co_await onTrafficModeChanged(tun); });
    }
}

} // namespace tarvo::app
