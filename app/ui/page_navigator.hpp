#pragma once

#include "ui/view_stack.hpp"

#include <QtQml/qqmlregistration.h>

namespace tarvo::ui {

// The pages pushed over the main window, bottom to top. The main window itself is the first page
// and never in the stack. Screens push through it; the shell closes what it must.
class PageNavigator : public ViewStack {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application's navigator is made in C++.")

public:
    explicit PageNavigator(QObject *parent = nullptr) : ViewStack(parent) {}

    // Pushes the page of `controller`, shown by the QML file `view`; the future settles once the
    // page closes, with the result it was closed with (none by its back button).
    async::Future<ViewResult> push(QObject *controller, QUrl view) {
        return pushView(controller, std::move(view), QStringLiteral("page"));
    }
    // Closes every pushed page, so the main window shows again.
    void closeAllAboveFirst();

    [[nodiscard]] bool isTop(const QObject *controller) const { return top() == controller; }
    // Whether another page lies over the page of `controller`; the main window (null) is covered
    // by any pushed page. A controller that is not pushed (a closed page) counts as covered.
    [[nodiscard]] bool isCovered(const QObject *controller) const;

signals:
    // The top page changed: the page of `controller` (null: the main window) is uncovered now,
    // and every other page is covered.
    void uncovered(QObject *controller);

protected:
    void stackChanged() override { emit uncovered(top()); }
};

} // namespace tarvo::ui
