#pragma once

#include "ui/app_shell_inputs.hpp"
#include "domain/control/account_models.hpp"
#include "base/time/clock.hpp"
#include "ui/app_lifecycle.hpp"
#include "ui/page_navigator.hpp"
#include "ui/screen_controller.hpp"

#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace tarvo::app {

// The trial of the signed-in account, in place of the membership banner. While the trial runs
// (the account may connect) it shows the end date and the data left and used; once it has ended
// it says why and offers a membership. Every 15 s while its page is uncovered and the application
// is resumed it is drawn anew against the current time and asks for a fresh account, which comes
// back as a new `user`. It never changes the account itself.
class TrialMembershipCard : public ui::ScreenController {
    Q_OBJECT
    QML_NAMED_ELEMENT(TrialMembershipCardController)
    QML_UNCREATABLE("Shown by the account screen.")
    Q_PROPERTY(bool running READ running NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString buyText READ buyText NOTIFY changed)
    Q_PROPERTY(QString validUntil READ validUntil NOTIFY changed)
    Q_PROPERTY(QString remainingCaption READ remainingCaption NOTIFY changed)
    Q_PROPERTY(QString amounts READ amounts NOTIFY changed)
    Q_PROPERTY(double remainingShare READ remainingShare NOTIFY changed)
    Q_PROPERTY(QString usage READ usage NOTIFY changed)
    Q_PROPERTY(QString endedText READ endedText NOTIFY changed)

public:
    static constexpr Duration kRefreshPeriod = std::chrono::seconds(15);

    struct Services {
        const ui::LanguageScope *language = nullptr;
        Clock *clock = nullptr;
        // The card's page is covered while another page lies over `page` (null: the main window).
        const ui::PageNavigator *navigator = nullptr;
        const QObject *page = nullptr;
        const ui::AppLifecycle *lifecycle = nullptr;
    };

    struct Inputs {
        std::shared_ptr<const control::ControlUser> user; // its trial is present
        QString validUntilText;
        TextLookup t;
        std::function<void()> onBuyMembership;
        std::function<QCoro::Task<void>()> onRefreshAccount;
    };

    TrialMembershipCard(Services services, Inputs inputs, QObject *parent = nullptr);

    void setInputs(Inputs inputs);

    [[nodiscard]] bool running() const;
    [[nodiscard]] QString title() const;
    [[nodiscard]] QString buyText() const { return _t(QStringLiteral("buy_membership")); }
    [[nodiscard]] QString validUntil() const;
    [[nodiscard]] QString remainingCaption() const { return _t(QStringLiteral("trial_remaining")); }
    [[nodiscard]] QString amounts() const;
    [[nodiscard]] double remainingShare() const;
    [[nodiscard]] QString usage() const;
    [[nodiscard]] QString endedText() const;

    Q_INVOKABLE void buyMembership();

private:
    void _tick();
    [[nodiscard]] QString _t(const QString &key) const;
    [[nodiscard]] control::RegistrationTrial _trial() const;

    Services _services;
    Inputs _inputs;
    std::unique_ptr<Timer> _timer;
};

} // namespace tarvo::app
