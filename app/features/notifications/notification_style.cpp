/*
 * Maps the kind and priority strings of a notification to an icon name and a colour. Comparison is
 * exact, including case, and unknown values get the default.
 */
#include "features/notifications/notification_style.hpp"

namespace tarvo::app {

// The same four kinds are told apart in `notificationKindText`, so a new kind needs a branch in
// both to get its own icon and label.
QString notificationKindIcon(const QString &kind) {
    if (kind == QLatin1String("membership")) {
        return QStringLiteral("premium");
    }
    if (kind == QLatin1String("payment")) {
        return QStringLiteral("receipt");
    }
    if (kind == QLatin1String("account")) {
        return QStringLiteral("shield");
    }
    if (kind == QLatin1String("update")) {
        return QStringLiteral("system-update");
    }
    return QStringLiteral("megaphone");
}

QColor notificationPriorityColor(const QString &priority) {
    if (priority == QLatin1String("urgent")) {
        return QColor(0xFF, 0x7B, 0x8B);
    }
    if (priority == QLatin1String("important")) {
        return QColor(0xFF, 0xC6, 0x6D);
    }
    return QColor(0x83, 0xD7, 0xFF);
}

} // namespace tarvo::app
