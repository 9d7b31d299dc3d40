#include "main/screens/notifications/unread_count.hpp"

namespace tarvo::app {

QString unreadBadgeText(std::int64_t count) {
    return count > 99 ? QStringLiteral("99+") : QString::number(count);
}

bool unreadBadgeIsWide(std::int64_t count) { return count >= 10; }

} // namespace tarvo::app
