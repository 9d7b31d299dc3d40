#pragma once

#include "ui/app_language.hpp"

#include <QString>
#include <QStringView>

#include <array>
#include <span>
#include <string_view>

namespace tarvo::ui {

// One key of the localisation table with its UTF-8 texts, indexed by AppLanguage.
struct AppTextEntry {
    std::string_view key;
    std::array<std::string_view, 3> texts;

    [[nodiscard]] std::string_view text(AppLanguage language) const { return texts[static_cast<int>(language)]; }
};

// The built-in localisation table, generated at build time from app_text.json.
class AppText {
public:
    // The key's text in `language`; the English text when that language has none; the key itself
    // when English has none either. Never fails.
    [[nodiscard]] static QString value(AppLanguage language, QStringView key);

    // Every entry, sorted by key.
    [[nodiscard]] static std::span<const AppTextEntry> entries();

    // `value` over any table sorted by key.
    [[nodiscard]] static QString valueIn(std::span<const AppTextEntry> table, AppLanguage language, QStringView key);
};

} // namespace tarvo::ui
