/*
 * Builds the banner's lines: the offer's hours and its byte limit, as text from `trialGigabytes`,
 * fill the first; the second takes nothing from it.
 */
#include "ui/trial_offer_text.hpp"

#include "domain/control/trial_amount.hpp"

namespace tarvo::ui {

TrialOfferTexts trialOfferTexts(const AppTextContext &text, const control::RegistrationTrialOffer &offer) {
    return {
        text.tf(QStringLiteral("trial_offer"), {{QStringLiteral("hours"), QString::number(offer.hours)},
                                                {QStringLiteral("gb"), control::trialGigabytes(offer.limitBytes)}}),
        text.t(QStringLiteral("trial_offer_detail")),
    };
}

} // namespace tarvo::ui
