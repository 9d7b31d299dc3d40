/*
 * Keeps a page-local copy of the inbox and turns it into list rows plus a few state values for the
 * view. Loading, marking all read and marking one message read run as spawned coroutines that
 * change the copy, and `_present` then rebuilds the rows and announces the change. Each coroutine
 * takes a liveness token before it waits and tests it before touching the page again, because the
 * page can be deleted in the meantime.
 */
#include "features/notifications/notification_center_page.hpp"

#include "features/notifications/notification_detail_page.hpp"
#include "features/notifications/notification_page_texts.hpp"
#include "features/notifications/notification_style.hpp"
#include "features/notifications/notification_text.hpp"

#include "base/async/spawn.hpp"

#include <algorithm>

namespace tarvo::app {

using control::ControlNotification;
using control::ControlNotificationInbox;

NotificationCenterPage::NotificationCenterPage(NotificationCenterPageInputs inputs, NotificationPageServices services,
                                               QObject *parent)
    : ui::PageController(nullptr, *services.navigator, parent), _inputs(std::move(inputs)),
      _services(std::move(services)), _rows(new NotificationListModel(this)), _inbox(_inputs.inbox) {
    _present();
    async::spawn(_load());
}

NotificationCenterPage::~NotificationCenterPage() = default;

void NotificationCenterPage::setUnreadOnly(bool unreadOnly) {
    if (_unreadOnly != unreadOnly) {
        _unreadOnly = unreadOnly;
        _present();
    }
}

QString NotificationCenterPage::content() const {
    // The unfiltered inbox is tested here, so a reload over existing messages keeps them on
    // screen. With three read messages and the unread filter on, the answer is "empty" even while
    // loading.
    if (_loading && _inbox.messages.empty()) {
        return QStringLiteral("spinner");
    }
    return _rows->rowCount() == 0 ? QStringLiteral("empty") : QStringLiteral("rows");
}

QString NotificationCenterPage::emptyText() const { return _text(_unreadOnly ? "no_unread" : "empty"); }
QString NotificationCenterPage::error() const { return _failed ? _text("failed") : QString(); }

QString NotificationCenterPage::_text(const char *key) const {
    return notificationText(_inputs.languageName, QString::fromLatin1(key));
}

void NotificationCenterPage::refresh() { async::spawn(_load()); }

QCoro::Task<void> NotificationCenterPage::_load() {
    // A call during a running load returns at once, so two refresh requests of this page never
    // overlap.
    if (_loading) {
        co_return;
    }
    _loading = true;
    _failed = false;
    _present();
    const auto alive = _guard.token();
    std::optional<ControlNotificationInbox> fresh;
    try {
        auto refreshed = _inputs.onRefresh();
        // An exception leaves `fresh` empty, and that alone stands for failure below; the old
        // messages then stay in place.
        fresh = co_await refreshed;
    } catch (...) {
    }
    if (!alive) {
        co_return;
    }
    if (fresh) {
        // Read marks this page set stay, also while the server's list lags behind.
        _inbox = fresh->preserveReadStateFrom(_inbox);
    } else {
        _failed = true;
    }
    _loading = false;
    _present();
    // After a failed load the initial message stays pending, and a later successful load or
    // `viewShown` can still open it.
    if (fresh) {
        _openInitialMessage();
    }
}

void NotificationCenterPage::markAllRead() {
    if (_inbox.unreadCount > 0) {
        async::spawn(_markAllRead());
    }
}

QCoro::Task<void> NotificationCenterPage::_markAllRead() {
    // The old inbox is kept whole because the page shows everything as read before the request is
    // answered; a failure puts this copy back.
    const ControlNotificationInbox before = _inbox;
    _inbox = _inbox.markAllRead(_services.clock->now());
    _present();
    const auto alive = _guard.token();
    std::optional<ControlNotificationInbox> answer;
    try {
        auto marked = _inputs.onMarkAllRead();
        answer = co_await marked;
    } catch (...) {
    }
    if (!alive) {
        co_return;
    }
    if (answer) {
        _inbox = std::move(*answer);
    } else {
        _inbox = before;
        _failed = true;
    }
    _present();
}

void NotificationCenterPage::open(const QString &id) {
    const auto &messages = _inbox.messages;
    // An id that is no longer in the inbox opens nothing.
    const auto found = std::find_if(messages.begin(), messages.end(), [&](const auto &m) { return m.id == id; });
    if (found != messages.end()) {
        _open(*found);
    }
}

void NotificationCenterPage::_open(ControlNotification notification) {
    if (!notification.readAt) {
        async::spawn(_markRead(notification.id));
    }
    auto *detail = new NotificationDetailPage(notification, _inputs.languageName, _inputs.onAction, _services);
    (void)_services.navigator->push(detail, ui::viewOf(detail));
}

QCoro::Task<void> NotificationCenterPage::_markRead(QString id) {
    const auto alive = _guard.token();
    // The client and the callback are copied into the coroutine's frame, since the callback is
    // also needed when the page is already gone.
    const auto client = _inputs.session.client;
    const auto onMarkRead = _inputs.onMarkRead;
    bool accepted = false;
    try {
        auto marked = client->markNotificationRead(_inputs.session.accessToken, id);
        co_await marked;
        accepted = true;
    } catch (...) {
    }
    // This comes before the liveness test on purpose: once the server has accepted the mark, the
    // shell must hear of it even if the page was closed meanwhile.
    if (accepted && onMarkRead) {
        onMarkRead(id);
    }
    if (!alive) {
        co_return;
    }
    if (accepted) {
        _inbox = _inbox.markRead(id, _services.clock->now());
    } else {
        _failed = true;
    }
    _present();
}

void NotificationCenterPage::_openInitialMessage() {
    // Both the first frame and a finished load lead here, in either order. The flag is set only
    // when the message really opens, so an attempt refused because another page is on top can be
    // repeated.
    if (_initialOpened || !_inputs.initialMessage || !_services.navigator->isTop(this)) {
        return;
    }
    _initialOpened = true;
    _open(*_inputs.initialMessage);
}

void NotificationCenterPage::_present() {
    // One reading of the clock serves all rows, so their relative times agree with each other.
    const Instant now = _services.clock->now();
    std::vector<NotificationRow> rows;
    for (const ControlNotification &message : _inbox.messages) {
        if (_unreadOnly && message.readAt) {
            continue;
        }
        rows.push_back({.id = message.id,
                        .title = message.titleFor(_inputs.languageName),
                        .body = message.bodyFor(_inputs.languageName),
                        .time = notificationRelativeTime(_inputs.languageName, message.publishedAt, now, _services.zone),
                        .unread = !message.readAt,
                        .icon = notificationKindIcon(message.kind),
                        .color = notificationPriorityColor(message.priority)});
    }
    // The rows must be replaced before the signal, because `content` is read again on `changed`
    // and counts them.
    _rows->setRows(std::move(rows));
    emit changed();
}

} // namespace tarvo::app
