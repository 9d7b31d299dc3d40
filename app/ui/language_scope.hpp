#pragma once

#include "ui/app_language.hpp"

#include <QObject>
#include <QString>

namespace tarvo::ui {

// The current interface language as the root view hands it to every page. Pages and their
// controllers read it through `of`, which answers the default language when there is no scope
// (a view shown outside the root view).
class LanguageScope : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString code READ code NOTIFY languageChanged)
    Q_PROPERTY(QString name READ name NOTIFY languageChanged)

public:
    explicit LanguageScope(AppLanguage language = kDefaultAppLanguage, QObject *parent = nullptr);

    [[nodiscard]] AppLanguage language() const noexcept { return _language; }
    // Notifies only when the language differs from the one before.
    void setLanguage(AppLanguage language);

    [[nodiscard]] QString code() const { return appLanguageCode(_language); }
    [[nodiscard]] QString name() const { return appLanguageName(_language); }

    [[nodiscard]] static AppLanguage of(const LanguageScope *scope);
    // The scope's language code; without a scope, the language code of the system locale.
    [[nodiscard]] static QString codeOf(const LanguageScope *scope);

signals:
    void languageChanged();

private:
    AppLanguage _language;
};

} // namespace tarvo::ui
