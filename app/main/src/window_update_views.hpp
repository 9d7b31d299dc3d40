#pragma once

#include "shell/update_views.hpp"

#include "async/future.hpp"
#include "ui/modal_presenter.hpp"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tarvo::app {

// The update prompt and the download overlay at the window's root, above the pages and the modal
// sheets, where no tap outside closes them: the prompt closes once it is answered, the overlay
// when the update flow hides it. The disconnect question is an ordinary confirmation dialog.
class WindowUpdateViews : public QObject, public UpdateViews {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The window's update views are made in C++.")
    // The shown prompt, as a list of none or one (so that a view never sees it become null).
    Q_PROPERTY(QVariantList prompts READ prompts NOTIFY changed)
    Q_PROPERTY(QVariantList overlays READ overlays NOTIFY changed)

public:
    explicit WindowUpdateViews(ui::ModalPresenter &modals, QObject *parent = nullptr)
        : QObject(parent), _modals(modals) {}

    [[nodiscard]] QVariantList prompts() const { return listOf(_prompt); }
    [[nodiscard]] QVariantList overlays() const { return listOf(_overlay); }

    [[nodiscard]] QCoro::Task<bool> prompt(UpdatePrompt &prompt) override;
    [[nodiscard]] QCoro::Task<bool> confirm(ui::ConfirmationRequest request) override;
    [[nodiscard]] async::Future<void> showOverlay(UpdateProgressOverlay &overlay) override;
    void hideOverlay(UpdateProgressOverlay &overlay) override;

signals:
    void changed();

private:
    [[nodiscard]] static QVariantList listOf(const QObject *shown);

    ui::ModalPresenter &_modals;
    const UpdatePrompt *_prompt = nullptr;
    UpdateProgressOverlay *_overlay = nullptr;
    QMetaObject::Connection _overlayGone;
    std::optional<async::Promise<void>> _overlayEnded;
};

} // namespace tarvo::app
