/*
 * Answers the view's questions about one notification, using the copy, language and time zone
 * taken at construction and the shared text and style functions. A press on the button passes that
 * copy to the callback received from the notification centre.
 */
#include "features/notifications/notification_detail_page.hpp"

#include "features/notifications/notification_page_texts.hpp"
#include "features/notifications/notification_style.hpp"
#include "features/notifications/notification_text.hpp"

namespace tarvo::app {

NotificationDetailPage::NotificationDetailPage(control::ControlNotification notification, QString languageName,
                                               std::function<void(control::ControlNotification)> onAction,
                                               const NotificationPageServices &services, QObject *parent)
    : ui::PageController(nullptr, *services.navigator, parent), _notification(std::move(notification)),
      _languageName(std::move(languageName)), _onAction(std::move(onAction)), _zone(services.zone),
      _supportsUpdates(services.supportsUpdates) {}

QString NotificationDetailPage::barTitle() const { return notificationText(_languageName, QStringLiteral("detail")); }
QString NotificationDetailPage::kindText() const { return notificationKindText(_languageName, _notification.kind); }
QString NotificationDetailPage::kindIcon() const { return notificationKindIcon(_notification.kind); }
QColor NotificationDetailPage::priorityColor() const { return notificationPriorityColor(_notification.priority); }
QString NotificationDetailPage::time() const { return notificationAbsoluteTime(_notification.publishedAt, _zone); }

// "none" is never shown and "update" depends on the flag; for "nodes" the flag plays no part. An
// unknown action is shown too, with the fallback label.
bool NotificationDetailPage::actionShown() const {
    if (_notification.action == QLatin1String("none")) {
        return false;
    }
    return _notification.action != QLatin1String("update") || _supportsUpdates;
}

QString NotificationDetailPage::actionText() const {
    return notificationActionText(_languageName, _notification.action);
}

void NotificationDetailPage::pressAction() {
    // The visibility rule is tested again, so a call while the button is hidden does nothing. An
    // empty `std::function` would throw when called, hence the second test.
    if (actionShown() && _onAction) {
        _onAction(_notification);
    }
}

} // namespace tarvo::app
