#pragma once

#include "ui/view_stack.hpp"

#include <QCoro/QCoroTask>

#include <QtQml/qqmlregistration.h>

namespace tarvo::ui {

// How a modal view is placed: a sheet rises from the bottom of the window, a dialog sits in its
// middle. Both cover the window with a dimmed backdrop whose tap dismisses them.
enum class ModalKind { sheet, dialog };

// What a confirmation dialog asks; `destructive` draws the confirming button in the danger colour.
struct ConfirmationRequest {
    QString title;
    QString message;
    QString confirmLabel;
    QString cancelLabel;
    bool destructive = false;
    // The view keys of the two buttons.
    QString confirmKey = QStringLiteral("confirmation-dialog-confirm");
    QString cancelKey = QStringLiteral("confirmation-dialog-cancel");
};

// The modal sheets and dialogs over the window. Each belongs to an owner (the screen or page
// controller that opened it) and closes, without a result, when its owner goes away.
class ModalPresenter : public ViewStack {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application's modal layer is made in C++.")

public:
    explicit ModalPresenter(QObject *parent = nullptr) : ViewStack(parent) {}

    // Shows `controller` through the QML file `view`; the future settles with the result it is
    // closed with (`close`), or none when it is dismissed or its owner goes away.
    async::Future<ViewResult> present(QObject *owner, ModalKind kind, QObject *controller, QUrl view);
    // Asks the user to confirm; true only when the confirming button was pressed.
    QCoro::Task<bool> confirm(QObject *owner, ConfirmationRequest request);
};

// The controller of the confirmation dialog's view.
class ConfirmationDialog : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened through ModalPresenter::confirm.")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString message READ message CONSTANT)
    Q_PROPERTY(QString confirmLabel READ confirmLabel CONSTANT)
    Q_PROPERTY(QString cancelLabel READ cancelLabel CONSTANT)
    Q_PROPERTY(bool destructive READ destructive CONSTANT)
    Q_PROPERTY(QString confirmKey READ confirmKey CONSTANT)
    Q_PROPERTY(QString cancelKey READ cancelKey CONSTANT)

public:
    ConfirmationDialog(ModalPresenter &presenter, ConfirmationRequest request)
        : _presenter(presenter), _request(std::move(request)) {}

    [[nodiscard]] QString title() const { return _request.title; }
    [[nodiscard]] QString message() const { return _request.message; }
    [[nodiscard]] QString confirmLabel() const { return _request.confirmLabel; }
    [[nodiscard]] QString cancelLabel() const { return _request.cancelLabel; }
    [[nodiscard]] bool destructive() const { return _request.destructive; }
    [[nodiscard]] QString confirmKey() const { return _request.confirmKey; }
    [[nodiscard]] QString cancelKey() const { return _request.cancelKey; }

    Q_INVOKABLE void confirmPressed() { _presenter.close(this, true); }
    Q_INVOKABLE void cancelPressed() { _presenter.close(this, false); }

private:
    ModalPresenter &_presenter;
    ConfirmationRequest _request;
};

} // namespace tarvo::ui
