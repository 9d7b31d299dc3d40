#pragma once

#include <QString>

namespace tarvo::app {

// The texts of the notification views, a table of their own beside the application's localisation
// table. `language` is a member name ("chinese", "russian", "english") or a code ("zh", "ru",
// "en"); any other value reads the English column. A key missing in the chosen column is looked
// up in the English one, and a key missing there too is answered with the key itself.
[[nodiscard]] QString notificationText(const QString &language, const QString &key);

} // namespace tarvo::app
