#pragma once

#include "ui/language_scope.hpp"

#include <QString>
#include <QStringList>

#include <exception>
#include <utility>
#include <vector>

namespace tarvo::ui {

// Placeholder values of a text, in the order they are filled in.
using TextValues = std::vector<std::pair<QString, QString>>;

// A localisation key and the placeholder values it is shown with.
struct TextKey {
    QString key;
    TextValues values{};
};

// The localisation key of an error, by its type and code. Never fails: an error of any other
// kind gives "operation_failed".
[[nodiscard]] TextKey errorTextKey(std::exception_ptr error);

// Replaces every "{name}" of each value, in order, by its text. A placeholder without a value
// stays as written.
[[nodiscard]] QString fillPlaceholders(QString text, const TextValues &values);

// A label and its value: "label: value" in Russian and English, "label：value" with the full-width
// colon and no blank in Chinese.
[[nodiscard]] QString labelled(AppLanguage language, const QString &label, const QString &value);

// A label that carries its own colon ("Last active:", "最近活动：") and its value: a blank between
// them, except after the full-width colon, which takes none.
[[nodiscard]] QString afterLabel(const QString &label, const QString &value);

// The comma between two clauses: ", " in Russian and English, the full-width "，" in Chinese.
[[nodiscard]] QString clauseComma(AppLanguage language);

// The parts joined with " · ", each part before a separator without its closing period: a
// sentence's period right before the separator reads as a stray mark.
[[nodiscard]] QString joinedWithDots(QStringList parts);

// The text helpers of one view: texts in the language of its scope (the default language when it
// has none).
class AppTextContext {
public:
    explicit AppTextContext(const LanguageScope *scope) : _scope(scope) {}

    [[nodiscard]] AppLanguage language() const { return LanguageScope::of(_scope); }
    [[nodiscard]] QString t(const QString &key) const;
    [[nodiscard]] QString tf(const QString &key, const TextValues &values) const;
    [[nodiscard]] QString errorText(std::exception_ptr error) const;
    [[nodiscard]] QString labelled(const QString &label, const QString &value) const {
        return ui::labelled(language(), label, value);
    }

private:
    const LanguageScope *_scope;
};

} // namespace tarvo::ui
