/*
 * Supplies the texts and the remaining share of the trial card from the inputs it was last given,
 * and computes them anew on each read. A periodic timer emits changed and starts an account
 * refresh, so the card follows both the passing of time and new usage. Refreshed account data
 * reaches the card through setInputs.
 */
#include "main/screens/settings/trial_membership_card.hpp"

#include "base/async/spawn.hpp"
#include "domain/control/trial_amount.hpp"
#include "ui/app_text_context.hpp"

namespace tarvo::app {

TrialMembershipCard::TrialMembershipCard(Services services, Inputs inputs, QObject *parent)
    : ui::ScreenController(services.language, parent), _services(services), _inputs(std::move(inputs)) {
    // Without a clock there is no timer, and running() reports the trial as ended.
    if (_services.clock != nullptr) {
        _timer = _services.clock->periodic(kRefreshPeriod, [this] { _tick(); });
    }
}

void TrialMembershipCard::setInputs(Inputs inputs) {
    _inputs = std::move(inputs);
    emit changed();
}

// A tick does nothing while the page is covered or the app is not resumed; the work is not made up
// for later but waits for the next tick.
void TrialMembershipCard::_tick() {
    const bool covered = _services.navigator != nullptr && _services.navigator->isCovered(_services.page);
    const bool resumed = _services.lifecycle == nullptr || _services.lifecycle->resumed();
    if (covered || !resumed) {
        return;
    }
    // Drawn anew so that an end date that has passed ends the trial.
    emit changed();
    if (_inputs.onRefreshAccount) {
        // The callable goes with the task: the card may be rebuilt before the refresh ends.
        async::spawn(_inputs.onRefreshAccount);
    }
}

// The lookup from the inputs takes precedence over the controller's own.
QString TrialMembershipCard::_t(const QString &key) const { return _inputs.t ? _inputs.t(key) : t(key); }

// Without a user or a trial this gives a default trial, so the callers need no null checks.
control::RegistrationTrial TrialMembershipCard::_trial() const {
    return _inputs.user && _inputs.user->trial ? *_inputs.user->trial : control::RegistrationTrial{};
}

bool TrialMembershipCard::running() const {
    return _services.clock != nullptr && _inputs.user && _inputs.user->canConnect(_services.clock->now());
}

QString TrialMembershipCard::title() const {
    return _t(running() ? QStringLiteral("trial_active") : QStringLiteral("trial_ended"));
}

QString TrialMembershipCard::validUntil() const {
    return _t(QStringLiteral("valid_until")) + QLatin1Char(' ') + _inputs.validUntilText;
}

QString TrialMembershipCard::amounts() const {
    const auto trial = _trial();
    return control::trialGigabytes(trial.limitBytes - trial.usedBytes) + QStringLiteral(" GB / ") +
           control::trialGigabytes(trial.limitBytes) + QStringLiteral(" GB");
}

// A limit of zero gives 0.0 instead of a division by zero. With a limit of 1000 bytes and 250 used
// the share is 0.75.
double TrialMembershipCard::remainingShare() const {
    const auto trial = _trial();
    return trial.limitBytes > 0 ? static_cast<double>(trial.limitBytes - trial.usedBytes) / static_cast<double>(trial.limitBytes)
                                : 0.0;
}

QString TrialMembershipCard::usage() const {
    return ui::fillPlaceholders(_t(QStringLiteral("trial_usage")),
                                {{QStringLiteral("used"), control::trialGigabytes(_trial().usedBytes)}});
}

// Chosen by the byte counts alone, not by the clock: 500 used of 500 reads as exhausted, 300 of
// 500 as expired.
QString TrialMembershipCard::endedText() const {
    const auto trial = _trial();
    return _t(trial.usedBytes == trial.limitBytes ? QStringLiteral("trial_exhausted") : QStringLiteral("trial_expired"));
}

void TrialMembershipCard::buyMembership() {
    if (_inputs.onBuyMembership) {
        async::invokeReportingErrors(_inputs.onBuyMembership);
    }
}

} // namespace tarvo::app
