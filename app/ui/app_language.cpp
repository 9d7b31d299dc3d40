/*
 * Converts AppLanguage to and from its member name and its two-letter code. Each form has one
 * table that serves both directions, so writing and reading agree.
 */
#include "ui/app_language.hpp"

#include "base/enums/member_names.hpp"

namespace tarvo::ui {
namespace {

// A new language needs a row in both tables and a higher count in each.
constexpr MemberNames<AppLanguage, 3> languageNames("AppLanguage", {{
    {AppLanguage::russian, "russian"},
    {AppLanguage::chinese, "chinese"},
    {AppLanguage::english, "english"},
}});

constexpr MemberNames<AppLanguage, 3> languageCodes("AppLanguage", {{
    {AppLanguage::russian, "ru"},
    {AppLanguage::chinese, "zh"},
    {AppLanguage::english, "en"},
}});

} // namespace

QString appLanguageName(AppLanguage language) { return languageNames.name(language); }
QString appLanguageCode(AppLanguage language) { return languageCodes.name(language); }
std::optional<AppLanguage> appLanguageFromName(const QString &name) { return languageNames.find(name); }
std::optional<AppLanguage> appLanguageFromCode(const QString &code) { return languageCodes.find(code); }

} // namespace tarvo::ui
