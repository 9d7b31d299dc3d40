#include "main/screens/settings/settings_language_sheet.hpp"

namespace tarvo::app {

using ui::AppLanguage;

QString nativeLanguageName(AppLanguage language) {
    switch (language) {
    case AppLanguage::russian:
        return QStringLiteral("Русский");
    case AppLanguage::chinese:
        return QStringLiteral("中文");
    case AppLanguage::english:
        break;
    }
    return QStringLiteral("English");
}

SettingsLanguageSheet::SettingsLanguageSheet(const ui::LanguageScope *language, ui::ModalPresenter &presenter,
                                             AppLanguage current)
    : ui::ScreenController(language), _presenter(presenter), _current(current) {}

QVariantList SettingsLanguageSheet::options() const {
    QVariantList options;
    for (const AppLanguage language : {AppLanguage::russian, AppLanguage::chinese, AppLanguage::english}) {
        options.append(QVariantMap{
            {QStringLiteral("name"), ui::appLanguageName(language)},
            {QStringLiteral("label"), nativeLanguageName(language)},
            {QStringLiteral("current"), language == _current},
        });
    }
    return options;
}

void SettingsLanguageSheet::choose(const QString &name) {
    if (const auto language = ui::appLanguageFromName(name)) {
        _presenter.close(this, static_cast<int>(*language));
    }
}

} // namespace tarvo::app
