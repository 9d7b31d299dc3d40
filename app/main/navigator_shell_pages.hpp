#pragma once

#include "main/shell/shell_pages.hpp"

#include "base/async/liveness_guard.hpp"
#include "base/random/secure_random.hpp"
#include "base/time/clock.hpp"
#include "ui/app_lifecycle.hpp"
#include "ui/app_notice.hpp"
#include "ui/language_scope.hpp"
#include "ui/modal_presenter.hpp"
#include "ui/page_navigator.hpp"
#include "ui/url_launcher_client.hpp"

#include <QPointer>
#include <QTimeZone>

#include <vector>

namespace tarvo::app {

// The shell's pages over the window's page navigator: each push makes the real page with the
// window's services and shows it; its future completes once the page has closed by any means.
class NavigatorShellPages final : public ShellPages {
public:
    struct Services {
        const ui::LanguageScope *language = nullptr;
        ui::PageNavigator *navigator = nullptr;
        ui::ModalPresenter *modals = nullptr;
        ui::AppNoticeHost *notices = nullptr;
        Clock *clock = nullptr;
        RandomSource *random = nullptr; // the payment requests' ids
        ui::AppLifecycle *lifecycle = nullptr;
        // Opens the support chat's messenger links and the payment checkout; outlives this.
        ui::UrlLauncherClient *launcher = nullptr;
        QTimeZone zone = QTimeZone::systemTimeZone();
        // Whether this build installs updates (the notification action "update").
        bool supportsUpdates = false;
    };

    explicit NavigatorShellPages(Services services) : _services(std::move(services)) {}

    PushedPage pushNodeList(NodeListPageInputs inputs) override;
    PushedPage pushPayment(PaymentPageInputs inputs) override;
    PushedPage pushPaymentOrders(PaymentPageInputs inputs) override;
    PushedPage pushNotificationCenter(NotificationCenterPageInputs inputs) override;
    PushedPage pushSupportChat(SupportChatPageInputs inputs) override;
    [[nodiscard]] bool isShown(int id) const override;
    [[nodiscard]] bool isTop(int id) const override;
    void close(int id) override;
    void closeAll() override;

    // What the payment pages run on; the account screen opens its payment page with the same.
    [[nodiscard]] PaymentPageServices paymentServices() const;
    // The controller showing the page, or none once it has closed.
    [[nodiscard]] QObject *controllerOf(int id) const;

private:
    struct Shown {
        int id = 0;
        // The page's controller while it is shown; compared after it has gone.
        const QObject *identity = nullptr;
        QPointer<QObject> controller;
        async::Promise<void> closed;
    };

    // A new page, not shown yet.
    PushedPage _open();
    PushedPage _push(QObject *controller);
    // Shows `controller` for the page `id`; its close ends the page unless another controller
    // has taken its place meanwhile.
    void _show(int id, QObject *controller);
    // Shows the node page's list for the shell's current view: the simple list or the full one.
    void _showNodeList(int id, const NodeListPageInputs &inputs);
    // After a refresh: the simple list takes the new rows, or the other list takes the page's place.
    void _refreshNodeList(int id, const QObject *list, const NodeListPageInputs &inputs);
    [[nodiscard]] Shown *_find(int id);
    [[nodiscard]] const Shown *_find(int id) const;

    Services _services;
    std::vector<Shown> _shown;
    int _nextId = 1;
    async::LivenessGuard _guard;
};

} // namespace tarvo::app
