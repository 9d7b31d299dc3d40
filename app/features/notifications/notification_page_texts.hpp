#pragma once

#include "base/time/instant.hpp"

#include <QString>
#include <QTimeZone>

// The kind and action labels and the time texts of the notification pages, from the notification
// text table.
namespace tarvo::app {

[[nodiscard]] QString notificationKindText(const QString &languageName, const QString &kind);
// The detail page's button; `done` for an action the shell does not know.
[[nodiscard]] QString notificationActionText(const QString &languageName, const QString &action);
// "YYYY-MM-DD HH:MM" in `zone`.
[[nodiscard]] QString notificationAbsoluteTime(Instant time, const QTimeZone &zone);
// "Just now" below a minute (and for a time in the future), then minutes, hours and days ago up
// to 6 days, then the month and day ("MM-DD") in `zone`.
[[nodiscard]] QString notificationRelativeTime(const QString &languageName, Instant time, Instant now,
                                               const QTimeZone &zone);

} // namespace tarvo::app
