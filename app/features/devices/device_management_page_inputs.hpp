#pragma once

#include "features/devices/device_list.hpp"

#include "services/control/control_api_client.hpp"
#include "services/control/control_session.hpp"
#include "domain/control/account_models.hpp"

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace tarvo::app {

// What the opener hands the device page. Two openers show it: the account screen, for the
// signed-in session (`forAccountScreen`), and the sign-in gate while the account's device quota is
// full and this computer holds no slot yet (`forQuotaRecovery`: recovery mode, which also offers to
// continue the sign-in once a slot is free).
struct DeviceManagementPageInputs {
    std::shared_ptr<control::ControlApiClient> client;
    QString accessToken;
    control::ControlUser user; // its device limit is the number of slots
    DeviceTextLookup t;
    std::optional<QString> currentDeviceToken; // this computer's, when it has one
    // Registers this computer and finishes the sign-in; given only in recovery mode.
    std::function<QCoro::Task<void>()> onContinueLogin;
    // The back control's action; none: back closes the page.
    std::function<void()> onBack;
    // Run when the server answers 401: signs the user out.
    std::function<QCoro::Task<void>()> onUnauthorized;

    // The account screen's page: the session's client, tokens and account (the screen's latest
    // account when it has one), no continue and no back action; a 401 runs `signOut`, else the
    // session's own sign-out.
    [[nodiscard]] static DeviceManagementPageInputs
    forAccountScreen(const control::ControlSession &session, std::optional<control::ControlUser> latestUser,
                     DeviceTextLookup t, std::function<QCoro::Task<void>()> signOut = {});

    // The sign-in gate's page in recovery mode: no device token; `continueLogin` registers this
    // computer, `back` leaves the sign-in, `logout` ends the session on a 401.
    [[nodiscard]] static DeviceManagementPageInputs
    forQuotaRecovery(std::shared_ptr<control::ControlApiClient> client, QString accessToken, control::ControlUser user,
                     DeviceTextLookup t, std::function<QCoro::Task<void>()> continueLogin,
                     std::function<void()> back, std::function<QCoro::Task<void>()> logout);
};

} // namespace tarvo::app
