#pragma once

#include "ui/app_notice.hpp"
#include "ui/screen_controller.hpp"
#include "ui/url_launcher_client.hpp"

#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace tarvo::app {

// The support account's Telegram handle, a build setting.
[[nodiscard]] QString supportTelegramHandle();
// The links that open the support account for `handle`, in the order they are tried: the Telegram
// app's link, then the web page.
[[nodiscard]] QStringList supportTelegramLinks(const QString &handle);

// The messenger button of the support page's frame: opens the support account in the Telegram
// app, else on the web; when both fail while the button is still shown, one danger notice.
class SupportTelegramButton : public ui::ScreenController {
    Q_OBJECT
    QML_NAMED_ELEMENT(SupportTelegramButtonController)
    QML_UNCREATABLE("Made with the support page.")
    Q_PROPERTY(QString tooltip READ tooltip NOTIFY changed)

public:
    struct Services {
        const ui::LanguageScope *language = nullptr;
        ui::UrlLauncherClient *launcher = nullptr;
        ui::AppNoticeHost *notices = nullptr;
        QString handle = supportTelegramHandle();
    };

    explicit SupportTelegramButton(Services services, QObject *parent = nullptr);

    [[nodiscard]] QString tooltip() const { return t(QStringLiteral("support_telegram")); }

    Q_INVOKABLE void press();

private:
    QCoro::Task<void> _openTelegram();

    Services _services;
};

} // namespace tarvo::app
