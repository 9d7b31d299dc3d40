/*
 * Opens modals on the view stack and ties each to its owner; `confirm` reduces the result of
 * `present` to a bool.
 */
#include "ui/modal_presenter.hpp"

namespace tarvo::ui {

async::Future<ViewResult> ModalPresenter::present(QObject *owner, ModalKind kind, QObject *controller, QUrl view) {
    auto closed =
        pushView(controller, std::move(view), kind == ModalKind::sheet ? QStringLiteral("sheet") : QStringLiteral("dialog"));
    // With `controller` as context, the connection ends when it is destroyed, so a later end of
    // the owner never uses a dangling pointer.
    connect(owner, &QObject::destroyed, controller, [this, controller] { close(controller); });
    return closed;
}

QCoro::Task<bool> ModalPresenter::confirm(QObject *owner, ConfirmationRequest request) {
    auto closed = present(owner, ModalKind::dialog, new ConfirmationDialog(*this, std::move(request)),
                          QUrl(QStringLiteral("qrc:/qt/qml/Tarvo/Ui/ConfirmationDialogView.qml")));
    const ViewResult result = co_await closed;
    co_return result.has_value() && result->toBool();
}

} // namespace tarvo::ui
