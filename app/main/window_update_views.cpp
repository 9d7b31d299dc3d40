/*
 * Keeps at most one prompt and one overlay as plain pointers, and signals each change so the view
 * reads its lists again. prompt() waits for the answer signal; showOverlay() hands out a future
 * that hideOverlay() completes.
 */
#include "main/window_update_views.hpp"

#include <utility>

namespace tarvo::app {

QVariantList WindowUpdateViews::listOf(const QObject *shown) {
    return shown != nullptr ? QVariantList{QVariant::fromValue(const_cast<QObject *>(shown))} : QVariantList{};
}

QCoro::Task<bool> WindowUpdateViews::prompt(UpdatePrompt &prompt) {
    const async::Promise<bool> answer;
    const auto answered = answer.future();
    const QMetaObject::Connection connection =
        connect(&prompt, &UpdatePrompt::answered, this, [answer](bool install) { answer.complete(install); });
    _prompt = &prompt;
    emit changed();
    const bool install = co_await answered;
    disconnect(connection);
    // Another prompt may have taken the place during the wait; only this call's own is cleared.
    if (_prompt == &prompt) {
        _prompt = nullptr;
        emit changed();
    }
    co_return install;
}

QCoro::Task<bool> WindowUpdateViews::confirm(ui::ConfirmationRequest request) {
    auto asking = _dialogs->confirm(this, std::move(request));
    co_return co_await asking;
}

async::Future<void> WindowUpdateViews::showOverlay(UpdateProgressOverlay &overlay) {
    // The replaced overlay's future completes here rather than being left pending.
    if (_overlay) {
        hideOverlay(*_overlay);
    }
    _overlay = &overlay;
    _overlayEnded.emplace();
    const auto ended = _overlayEnded->future();
    // An overlay that goes without being hidden leaves the window too.
    _overlayGone = connect(&overlay, &QObject::destroyed, this, [this, &overlay] { hideOverlay(overlay); });
    emit changed();
    return ended;
}

void WindowUpdateViews::hideOverlay(UpdateProgressOverlay &overlay) {
    // A late hide of a replaced overlay must not remove the one now shown.
    if (_overlay != &overlay) {
        return;
    }
    disconnect(_overlayGone);
    _overlay = nullptr;
    // The state is cleared before completing, so an overlay shown by a resumed waiter is not
    // undone here.
    const auto ended = std::exchange(_overlayEnded, std::nullopt);
    emit changed();
    ended->complete();
}

} // namespace tarvo::app
