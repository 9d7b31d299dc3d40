#pragma once

#include <QString>

#include <optional>

namespace tarvo::ui {

// The interface language. Stored as its member name ("russian") and sent to the tray by name;
// the two-letter code ("ru") picks per-language texts of server records.
enum class AppLanguage { russian, chinese, english };

inline constexpr AppLanguage kDefaultAppLanguage = AppLanguage::russian;

[[nodiscard]] QString appLanguageName(AppLanguage language);
[[nodiscard]] QString appLanguageCode(AppLanguage language);
// The member with exactly this name, or none.
[[nodiscard]] std::optional<AppLanguage> appLanguageFromName(const QString &name);
// The member with this two-letter code, or none.
[[nodiscard]] std::optional<AppLanguage> appLanguageFromCode(const QString &code);

} // namespace tarvo::ui
