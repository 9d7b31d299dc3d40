#pragma once

#include "ui/app_text_context.hpp"
#include "ui/language_scope.hpp"
#include "ui/page_navigator.hpp"

#include <QMetaClassInfo>
#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace tarvo::ui {

// The QML file that shows a controller: its class names it (Q_CLASSINFO "view"), so whoever shows
// a controller it was handed (the frame's section content, a pushed page) needs no table of views.
[[nodiscard]] inline QUrl viewOf(const QObject *controller) {
    if (controller == nullptr) {
        return {};
    }
    const QMetaObject *meta = controller->metaObject();
    const int index = meta->indexOfClassInfo("view");
    return index < 0 ? QUrl() : QUrl(QString::fromLatin1(meta->classInfo(index).value()));
}

// The base of the controllers of screens, pages, sheets and dialogs: what a view shows is derived from the controller's inputs
// and the interface language, and `changed` tells the view to read it again, after new inputs and
// after a change of language. Getters never throw: they read values the inputs already hold.
class ScreenController : public QObject {
    Q_OBJECT

public:
    explicit ScreenController(const LanguageScope *language, QObject *parent = nullptr)
        : QObject(parent), _language(language) {
        if (language != nullptr) {
            connect(language, &LanguageScope::languageChanged, this, &ScreenController::changed);
        }
    }

signals:
    void changed();

protected:
    [[nodiscard]] AppTextContext text() const { return AppTextContext(_language); }
    [[nodiscard]] QString t(const QString &key) const { return text().t(key); }
    [[nodiscard]] const LanguageScope *languageScope() const { return _language; }

private:
    const LanguageScope *_language;
};

// The controller of a pushed page: its back button closes it without a result; the page closes
// itself with one through `close`.
class PageController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Pages are made in C++.")

public:
    PageController(const LanguageScope *language, PageNavigator &navigator, QObject *parent = nullptr)
        : ScreenController(language, parent), _navigator(navigator) {}

    Q_INVOKABLE void back() { _navigator.dismiss(this); }

protected:
    bool close(ViewResult result) { return _navigator.close(this, std::move(result)); }
    [[nodiscard]] PageNavigator &navigator() const { return _navigator; }

private:
    PageNavigator &_navigator;
};

} // namespace tarvo::ui
