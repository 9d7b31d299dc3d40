#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <cstdint>

namespace tarvo::app {

// What an unread-count badge shows: the count up to 99, "99+" above.
[[nodiscard]] QString unreadBadgeText(std::int64_t count);
// From 10 on the badge gets extra room at its sides for two digits or "99+".
[[nodiscard]] bool unreadBadgeIsWide(std::int64_t count);

// The same rules for the views that draw badges.
class UnreadCount : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    Q_INVOKABLE QString text(qint64 count) const { return unreadBadgeText(count); }
    Q_INVOKABLE bool wide(qint64 count) const { return unreadBadgeIsWide(count); }
};

} // namespace tarvo::app
