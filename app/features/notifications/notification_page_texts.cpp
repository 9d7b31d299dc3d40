/*
 * Chooses keys for the notification text table and formats times for the pages. Labels map a kind
 * or action to a key, with a fallback for unknown values, while times become either a counted
 * phrase or a date in the given zone.
 */
#include "features/notifications/notification_page_texts.hpp"

#include "features/notifications/notification_text.hpp"

#include <QDateTime>

#include <array>

namespace tarvo::app {
namespace {

QDateTime localTime(Instant time, const QTimeZone &zone) {
    // Instants count microseconds and Qt expects milliseconds, hence the division.
    return QDateTime::fromMSecsSinceEpoch(time.microseconds() / 1000, zone);
}

QString counted(const QString &languageName, const char *key, std::int64_t count) {
    // Only the first placeholder is filled.
    QString text = notificationText(languageName, QString::fromLatin1(key));
    const QString placeholder = QStringLiteral("{count}");
    // With a count of 5, "{count}m ago" becomes "5m ago"; a text without the placeholder is
    // returned unchanged.
    if (const qsizetype at = text.indexOf(placeholder); at >= 0) {
        text.replace(at, placeholder.size(), QString::number(count));
    }
    return text;
}

} // namespace

QString notificationKindText(const QString &languageName, const QString &kind) {
    for (const char *known : {"membership", "payment", "account", "update"}) {
        // These kinds are themselves keys of the text table; any other kind gets the "service"
        // label.
        if (kind == QLatin1String(known)) {
            return notificationText(languageName, kind);
        }
    }
    return notificationText(languageName, QStringLiteral("service"));
}

QString notificationActionText(const QString &languageName, const QString &action) {
    // Action names differ from the text keys: "payment_orders" leads to "orders", which reads
    // "View orders" in English.
    static const std::array<std::pair<const char *, const char *>, 5> keys{{
        {"renew_membership", "renew"},
        {"payment_orders", "orders"},
        {"account", "view_account"},
        {"nodes", "view_nodes"},
        {"update", "view_update"},
    }};
    for (const auto &[name, key] : keys) {
        if (action == QLatin1String(name)) {
            return notificationText(languageName, QString::fromLatin1(key));
        }
    }
    return notificationText(languageName, QStringLiteral("done"));
}

QString notificationAbsoluteTime(Instant time, const QTimeZone &zone) {
    return localTime(time, zone).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString notificationRelativeTime(const QString &languageName, Instant time, Instant now, const QTimeZone &zone) {
    const std::int64_t elapsed = (now - time).count(); // microseconds, truncated towards zero below
    // Each unit is truncated, never rounded: 59 seconds give 0 minutes and "just now", and 90
    // minutes give 1 hour. A future time makes the value zero or negative and also ends at "just
    // now".
    const std::int64_t minutes = elapsed / 60'000'000;
    if (minutes < 1) {
        return notificationText(languageName, QStringLiteral("just_now"));
    }
    const std::int64_t hours = elapsed / 3'600'000'000;
    if (hours < 1) {
        return counted(languageName, "minutes", minutes);
    }
    const std::int64_t days = elapsed / 86'400'000'000;
    if (days < 1) {
        return counted(languageName, "hours", hours);
    }
    // At 6 days and 23 hours `days` is still 6; from 7 full days on the date is shown.
    if (days < 7) {
        return counted(languageName, "days", days);
    }
    return localTime(time, zone).toString(QStringLiteral("MM-dd"));
}

} // namespace tarvo::app
