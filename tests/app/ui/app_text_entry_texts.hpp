#pragma once
// An entry of the built-in localisation table as Qt strings, for the checks of the table itself.

#include "ui/app_text.hpp"

#include <QString>

namespace tarvo::ui {

inline QString textOf(const AppTextEntry &entry, AppLanguage language) {
    const std::string_view text = entry.text(language);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline QString keyOf(const AppTextEntry &entry) {
    return QString::fromUtf8(entry.key.data(), static_cast<qsizetype>(entry.key.size()));
}

} // namespace tarvo::ui
