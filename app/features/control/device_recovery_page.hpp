#pragma once

#include "ui/app_shell_inputs.hpp"

#include "services/control/control_api_client.hpp"
#include "domain/control/account_models.hpp"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace tarvo::control {

// What the device page gets when the gate sends a signed-in user without a device slot to it: the
// account, its access token (this computer has no device token yet) and the gate's actions.
struct DeviceRecoveryInputs {
    std::shared_ptr<ControlApiClient> client;
    QString accessToken;
    ControlUser user;
    app::TextLookup text;
    // Registers this computer once a slot is free and signs in; fails when that fails.
    std::function<QCoro::Task<void>()> onContinueLogin;
    // Signs out, unless a sign-in is running.
    std::function<void()> onBack;
    // Signs out after the server refused the access token.
    std::function<QCoro::Task<void>()> onUnauthorized;
};

// Makes the device page's controller in recovery mode, a new one for every entry into it; the
// gate owns the result.
using DeviceRecoveryPageFactory = std::function<QObject *(DeviceRecoveryInputs inputs, QObject *parent)>;

} // namespace tarvo::control
