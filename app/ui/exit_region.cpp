#include "ui/exit_region.hpp"

#include "domain/node/country_names.hpp"

namespace tarvo::connection {

QString ExitRegion::label(const ui::LanguageScope *scope, const std::optional<QString> &code) {
    return code ? name(ui::LanguageScope::of(scope), *code) : QString();
}

QString ExitRegion::name(ui::AppLanguage language, const QString &code) {
    // The node list's country table, so that chips, cards and lists name a country alike.
    const node::CountryNames *names = node::findCountryNames(code);
    if (names == nullptr) {
        return code;
    }
    switch (language) {
    case ui::AppLanguage::russian:
        return QString::fromUtf8(names->russian);
    case ui::AppLanguage::chinese:
        return QString::fromUtf8(names->chinese);
    case ui::AppLanguage::english:
        break;
    }
    return QString::fromUtf8(names->english);
}

} // namespace tarvo::connection
