/*
 * Opens the support chat by trying the Telegram app's link first and the web link after it, and
 * shows an error notice if neither opens. The work runs as a coroutine started by a press.
 */
#include "main/screens/frame/support_telegram_button.hpp"

#include "base/async/spawn.hpp"

#include <QPointer>
#include <QUrl>

namespace tarvo::app {

QString supportTelegramHandle() { return QStringLiteral(TARVO_SUPPORT_TELEGRAM_HANDLE); }

QStringList supportTelegramLinks(const QString &handle) {
    // Percent-encoding leaves only ASCII, so the Latin-1 conversion loses nothing; a space in the
    // handle becomes "%20".
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(handle));
    return {QStringLiteral("tg://resolve?domain=") + encoded, QStringLiteral("https://t.me/") + encoded};
}

SupportTelegramButton::SupportTelegramButton(Services services, QObject *parent)
    : ui::ScreenController(services.language, parent), _services(std::move(services)) {}

void SupportTelegramButton::press() { async::spawn(_openTelegram()); }

QCoro::Task<void> SupportTelegramButton::_openTelegram() {
    // The button may be destroyed while a launch is awaited. The launcher pointer and the links
    // are copied to locals up front, and self is checked before members are read again.
    const QPointer<SupportTelegramButton> self(this);
    ui::UrlLauncherClient *launcher = _services.launcher;
    const QStringList links = supportTelegramLinks(_services.handle);
    for (const QString &link : links) {
        if (launcher != nullptr) {
            bool opened = false;
            try {
                auto launching = launcher->launch(link);
                opened = co_await launching;
            } catch (const std::exception &) {
                // A failed launch moves on to the next link, as a refused one does.
            }
            if (opened) {
                co_return;
            }
        }
        if (!self) {
            co_return;
        }
    }
    // Also reached when there is no launcher, since the loop then tries nothing.
    if (_services.notices != nullptr) {
        _services.notices->showAppNotice(t(QStringLiteral("support_telegram_failed")), std::nullopt,
                                         ui::AppNoticeTone::danger);
    }
}

} // namespace tarvo::app
