#pragma once

#include "services/control/control_api_client.hpp"
#include "services/control/control_credential_store.hpp"
#include "services/diagnostics/app_diagnostic_log.hpp"
#include "domain/control/account_models.hpp"

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace tarvo::control {

// A connection the user asked for while signed out: the control-server id of the node, if any.
struct ControlConnectionRequest {
    std::optional<QString> nodeId;

    bool operator==(const ControlConnectionRequest &) const = default;
};

// The signed-in session as the sign-in gate hands it out: built anew at every change of the gate,
// present only while user, access token and device token all are. The actions run on the gate; the
// value keeps no state of its own.
struct ControlSession {
    // The connection request remembered by the gate's sign-in prompt, or none; forgets it.
    std::function<std::optional<ControlConnectionRequest>()> takeRequestedConnection;
    std::shared_ptr<ControlApiClient> client;
    std::shared_ptr<ControlCredentialStore> credentialStore;
    ControlUser user;
    QString accessToken;
    QString deviceToken;
    // Ends the session.
    std::function<QCoro::Task<void>()> logout;
    // Reloads the account from the server.
    std::function<QCoro::Task<ControlUser>()> refreshAccount;
    diagnostics::AppDiagnosticLog *diagnosticLog = nullptr; // the application log, or none

    // Sessions are told apart by account and tokens, never by the identity of the value.
    [[nodiscard]] bool sameSessionAs(const ControlSession &other) const {
        return user.id == other.user.id && accessToken == other.accessToken && deviceToken == other.deviceToken;
    }
};

} // namespace tarvo::control
