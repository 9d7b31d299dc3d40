#pragma once

#include "services/control/control_session.hpp"
#include "domain/control/notification_models.hpp"
#include "base/time/clock.hpp"
#include "ui/page_navigator.hpp"

#include <QString>
#include <QTimeZone>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace tarvo::app {

// What the shell hands the notification centre, fixed for the page's life.
struct NotificationCenterPageInputs {
    // Its client and access token post the read mark of a single notification.
    control::ControlSession session;
    QString languageName; // the interface language's member name ("english", "russian", "chinese")
    // The shell's inbox at push time, shown at once.
    control::ControlNotificationInbox inbox;
    // The shell's forced refresh: its merged inbox, or the request's error.
    std::function<QCoro::Task<control::ControlNotificationInbox>()> onRefresh;
    // The shell's mark-all-read: posts read-all, reloads and answers the new inbox.
    std::function<QCoro::Task<control::ControlNotificationInbox>()> onMarkAllRead;
    // The shell's local read mark of one notification, after the server accepted it.
    std::function<void(QString id)> onMarkRead;
    // The shell's handling of a notification's action; handed to the detail page.
    std::function<void(control::ControlNotification)> onAction;
    // A notification to open once at start (the home banner's).
    std::optional<control::ControlNotification> initialMessage;
};

// What the notification pages need of the window around them.
struct NotificationPageServices {
    Clock *clock = nullptr; // relative times and local read marks
    ui::PageNavigator *navigator = nullptr;
    QTimeZone zone = QTimeZone::systemTimeZone();
    // Whether this build installs updates, so that the action "update" is offered.
    bool supportsUpdates = false;
};

} // namespace tarvo::app
