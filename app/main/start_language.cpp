/*
 * Looks for a language code in the arguments, then in the environment, and turns it into a
 * language; builds without TARVO_DEV_BUILD always answer none.
 */
#include "main/start_language.hpp"

#include <QString>
#include <QtGlobal>

#include <string_view>

namespace tarvo::app {

#ifdef TARVO_DEV_BUILD
namespace {

std::optional<ui::AppLanguage> languageOfCode(const QString &code, const char *source) {
    std::optional<ui::AppLanguage> language = ui::appLanguageFromCode(code);
    if (!language) {
        qWarning("Tarvo: %s names no language (ru, zh or en); the stored one is used", source);
    }
    return language;
}

} // namespace

std::optional<ui::AppLanguage> developmentStartLanguage(const std::vector<std::string> &arguments) {
    constexpr std::string_view option = "--language=";
    // The last one given counts, as with any repeated option.
    for (auto argument = arguments.rbegin(); argument != arguments.rend(); ++argument) {
        // "--language=zh" has the 11-character option cut off, leaving "zh". The first match from
        // the end decides: if its code is unknown, neither earlier arguments nor the environment
        // are tried.
        if (argument->starts_with(option)) {
            return languageOfCode(QString::fromStdString(argument->substr(option.size())), "--language");
        }
    }
    // A value of spaces only counts as unset and gives no warning.
    if (const QString code = qEnvironmentVariable("TARVO_DEV_LANGUAGE").trimmed(); !code.isEmpty()) {
        return languageOfCode(code, "TARVO_DEV_LANGUAGE");
    }
    return std::nullopt;
}
#else
std::optional<ui::AppLanguage> developmentStartLanguage(const std::vector<std::string> &) { return std::nullopt; }
#endif

} // namespace tarvo::app
