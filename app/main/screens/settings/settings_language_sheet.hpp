#pragma once

#include "ui/app_language.hpp"
#include "ui/modal_presenter.hpp"
#include "ui/screen_controller.hpp"

#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace tarvo::app {

// A language by its own name: "Русский", "中文", "English".
[[nodiscard]] QString nativeLanguageName(ui::AppLanguage language);

// The bottom sheet of interface languages in their declared order, the current one marked. A tap
// on any option, the current one included, closes the sheet with it (the member's number).
class SettingsLanguageSheet : public ui::ScreenController {
    Q_OBJECT
    QML_NAMED_ELEMENT(SettingsLanguageSheetController)
    QML_UNCREATABLE("Opened by the account screen.")
    Q_CLASSINFO("view", "qrc:/qt/qml/Tarvo/Screens/SettingsLanguageSheet.qml")
    Q_PROPERTY(QString title READ title NOTIFY changed)
    // One map per language: name (the member name), label (its own name), current.
    Q_PROPERTY(QVariantList options READ options CONSTANT)

public:
    SettingsLanguageSheet(const ui::LanguageScope *language, ui::ModalPresenter &presenter, ui::AppLanguage current);

    [[nodiscard]] QString title() const { return t(QStringLiteral("select_language")); }
    [[nodiscard]] QVariantList options() const;

    Q_INVOKABLE void choose(const QString &name);

private:
    ui::ModalPresenter &_presenter;
    ui::AppLanguage _current;
};

} // namespace tarvo::app
