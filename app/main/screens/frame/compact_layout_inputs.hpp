#pragma once

#include "main/screens/app_section.hpp"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>

namespace tarvo::app {

// What the shell hands the main frame, anew after every change.
struct CompactLayoutInputs {
    AppSection section = AppSection::home;
    std::function<void(AppSection)> onSectionChanged;
    // The section's content: the controller of the home or account screen.
    QPointer<QObject> content;
    std::int64_t notificationUnreadCount = 0;
    std::int64_t supportUnreadCount = 0;
    // Opens the notification centre; none while signed out (the bell is then hidden).
    std::function<void()> onOpenNotifications;
    // The member name of the interface language ("russian", "chinese", "english").
    QString languageName;
};

} // namespace tarvo::app
