#include "main/screens/settings/settings_account_view.hpp"

namespace tarvo::app {

SettingsAccountView settingsAccountView(const control::ControlUser &user, Instant now) {
    const bool canConnect = user.canConnect(now);
    const bool unpaid = user.status == u"unpaid";
    const bool refused = user.status == u"disabled" || user.status == u"rejected";
    SettingsAccountView view;
    if (canConnect) {
        view.statusKey = QStringLiteral("account_active");
    } else {
        view.statusKey = unpaid ? QStringLiteral("account_unpaid") : QStringLiteral("account_unavailable");
    }
    view.statusSuccess = canConnect;
    view.element = user.trial && !refused && user.status != u"pending" ? MembershipElement::trialCard
                                                                         : MembershipElement::banner;
    // A refused account cannot buy, and a membership without an end date has nothing to renew.
    view.bannerEnabled = !refused && !(user.status == u"active" && !user.allowedUntil);
    view.actionKey = unpaid ? QStringLiteral("buy_membership") : QStringLiteral("renew_membership");
    return view;
}

} // namespace tarvo::app
