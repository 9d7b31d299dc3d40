#pragma once

#include "domain/control/account_models.hpp"
#include "ui/app_text_context.hpp"

#include <QString>

namespace tarvo::ui {

// The two lines of the trial offer banner in the view's language: the offer ("72-hour free
// trial · 5 GB total") and the rules of the trial under it.
struct TrialOfferTexts {
    QString offer;
    QString detail;
};

[[nodiscard]] TrialOfferTexts trialOfferTexts(const AppTextContext &text, const control::RegistrationTrialOffer &offer);

} // namespace tarvo::ui
