#pragma once
// The localised name of a connection's exit country, as the node screens show it.

#include "ui/app_language.hpp"
#include "ui/language_scope.hpp"

#include <QString>

#include <optional>

namespace tarvo::connection {

class ExitRegion {
public:
    // "" without a code; otherwise the code's name in the view's current language.
    [[nodiscard]] static QString label(const ui::LanguageScope *scope, const std::optional<QString> &code);
    // The code's name in `language`; a code outside the table (codes are compared exactly, upper
    // case) comes back unchanged.
    [[nodiscard]] static QString name(ui::AppLanguage language, const QString &code);
};

} // namespace tarvo::connection
