#pragma once

#include <QColor>
#include <QString>

namespace tarvo::app {

// The icon name (an icon of the screens' icon set) that stands for a notification kind: a premium
// badge, a receipt, a shield, a system update, else a megaphone.
[[nodiscard]] QString notificationKindIcon(const QString &kind);
// Red for "urgent", amber for "important", blue otherwise.
[[nodiscard]] QColor notificationPriorityColor(const QString &priority);

} // namespace tarvo::app
