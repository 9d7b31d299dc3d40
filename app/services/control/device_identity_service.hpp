#pragma once

#include "services/control/control_credential_store.hpp"
#include "domain/control/device_models.hpp"
#include "platforms/system/system_info.hpp"

#include <QCoro/QCoroTask>

namespace tarvo::control {

// This computer's device registration, with a random client identifier that is made once and
// kept for good (across sign-outs and accounts).
class DeviceIdentityService {
public:
    DeviceIdentityService(const ControlCredentialStore &credentials, const platforms::SystemInfo &system)
        : _credentials(credentials), _system(system) {}

    // Fails only when the store fails.
    [[nodiscard]] QCoro::Task<ControlDeviceRegistration> current() const;

private:
    const ControlCredentialStore &_credentials;
    const platforms::SystemInfo &_system;
};

} // namespace tarvo::control
