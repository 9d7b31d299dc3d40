// The control server's account replies: the sign-in result, the account, its trial allowance
// and the registration offer. The readers refuse only with format errors, the trial readers
// never refuse, and an account read back from its stored form is the same account.

#include "control_reply.hpp"

#include "domain/control/account_models.hpp"

using namespace tarvo::control;
using tarvo::fuzz::check;
using tarvo::fuzz::readRefusingOnlyWithAppErrors;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    return tarvo::fuzz::readControlReply(data, size, [](const tarvo::json::Json &reply) {
        readRefusingOnlyWithAppErrors([&] { (void)ControlLoginResult::fromJson(reply); });
        readRefusingOnlyWithAppErrors([&] {
            const ControlUser user = ControlUser::fromJson(reply);
            tarvo::fuzz::checkStoredFormReadsBack(user, "an account reads back from its stored form");
            (void)user.canConnect(tarvo::Instant::fromMilliseconds(1'767'225'600'000));
        });

        (void)RegistrationTrialOffer::fromJson(reply);
        for (const auto &item : reply.items()) {
            if (const auto trial = RegistrationTrial::fromJson(item.value())) {
                check(trial->limitBytes > 0 && trial->usedBytes >= 0 && trial->usedBytes <= trial->limitBytes,
                      "a trial has a positive limit and its used bytes within it");
                tarvo::fuzz::checkStoredFormReadsBack(*trial, "a trial reads back from its stored form");
            }
        }
    });
}
