#pragma once

#include "main/shell/update_views.hpp"

#include "base/async/future.hpp"
#include "ui/modal_presenter.hpp"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tarvo::app {

// The update prompt and the download overlay at the window's root, above the pages and the modal
// sheets, where no tap outside closes them: the prompt closes once it is answered, the overlay
// when the update flow hides it. The disconnect question is a confirmation dialog of the update's
// own, above the overlay that covers the window while it is asked.
class WindowUpdateViews : public QObject, public UpdateViews {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The window's update views are made in C++.")
    // The shown prompt, as a list of none or one (so that a view never sees it become null).
    Q_PROPERTY(QVariantList prompts READ prompts NOTIFY changed)
    Q_PROPERTY(QVariantList overlays READ overlays NOTIFY changed)
    Q_PROPERTY(tarvo::ui::ModalPresenter *dialogs READ dialogs CONSTANT)

public:
    explicit WindowUpdateViews(QObject *parent = nullptr) : QObject(parent), _dialogs(new ui::ModalPresenter(this)) {}

    [[nodiscard]] QVariantList prompts() const { return listOf(_prompt); }
    [[nodiscard]] QVariantList overlays() const { return listOf(_overlay); }
    [[nodiscard]] ui::ModalPresenter *dialogs() const { return _dialogs; }

    [[nodiscard]] QCoro::Task<bool> prompt(UpdatePrompt &prompt) override;
    [[nodiscard]] QCoro::Task<bool> confirm(ui::ConfirmationRequest request) override;
    [[nodiscard]] async::Future<void> showOverlay(UpdateProgressOverlay &overlay) override;
    void hideOverlay(UpdateProgressOverlay &overlay) override;

signals:
    void changed();

private:
    [[nodiscard]] static QVariantList listOf(const QObject *shown);

    ui::ModalPresenter *_dialogs;
    const UpdatePrompt *_prompt = nullptr;
    UpdateProgressOverlay *_overlay = nullptr;
    QMetaObject::Connection _overlayGone;
    std::optional<async::Promise<void>> _overlayEnded;
};

} // namespace tarvo::app
