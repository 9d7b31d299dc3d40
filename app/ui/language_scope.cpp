/*
 * Keeps the current interface language, and answers for callers that may have no scope.
 */
#include "ui/language_scope.hpp"

#include <QLocale>

namespace tarvo::ui {

LanguageScope::LanguageScope(AppLanguage language, QObject *parent) : QObject(parent), _language(language) {}

void LanguageScope::setLanguage(AppLanguage language) {
    if (language == _language) {
        return;
    }
    // Stored before the signal, so slots that read the scope on it get the new language.
    _language = language;
    emit languageChanged();
}

AppLanguage LanguageScope::of(const LanguageScope *scope) {
    return scope == nullptr ? kDefaultAppLanguage : scope->language();
}

QString LanguageScope::codeOf(const LanguageScope *scope) {
    return scope == nullptr ? QLocale::languageToCode(QLocale::system().language()) : scope->code();
}

} // namespace tarvo::ui
