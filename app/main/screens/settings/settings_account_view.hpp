#pragma once

#include "domain/control/account_models.hpp"
#include "base/time/instant.hpp"

#include <QString>

namespace tarvo::app {

// What stands under the account card while signed in.
enum class MembershipElement { banner, trialCard };

// How the account screen shows an account at a given time: the status label (its text key, in the
// success colour or else the danger colour), the trial card or the membership banner, and the
// banner's state and action label.
struct SettingsAccountView {
    QString statusKey;
    bool statusSuccess = false;
    MembershipElement element = MembershipElement::banner;
    // A disabled banner is drawn at half opacity and ignores taps.
    bool bannerEnabled = true;
    QString actionKey;

    bool operator==(const SettingsAccountView &) const = default;
};

[[nodiscard]] SettingsAccountView settingsAccountView(const control::ControlUser &user, Instant now);

} // namespace tarvo::app
