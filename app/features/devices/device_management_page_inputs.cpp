/*
 * Builds the device page's inputs for its two openers. The page tells the modes apart by
 * onContinueLogin alone: empty means the ordinary page, set means recovery.
 */
#include "features/devices/device_management_page_inputs.hpp"

#include <utility>

namespace tarvo::app {

DeviceManagementPageInputs
DeviceManagementPageInputs::forAccountScreen(const control::ControlSession &session,
                                             std::optional<control::ControlUser> latestUser, DeviceTextLookup t,
                                             std::function<QCoro::Task<void>()> signOut) {
    // The session is only borrowed, so its members are copied. An empty signOut tests false, which
    // makes the session's own logout the fallback.
    return {.client = session.client,
            .accessToken = session.accessToken,
            .user = latestUser.value_or(session.user),
            .t = std::move(t),
            .currentDeviceToken = session.deviceToken,
            .onContinueLogin = {},
            .onBack = {},
            .onUnauthorized = signOut ? std::move(signOut) : session.logout};
}

DeviceManagementPageInputs DeviceManagementPageInputs::forQuotaRecovery(
    std::shared_ptr<control::ControlApiClient> client, QString accessToken, control::ControlUser user,
    DeviceTextLookup t, std::function<QCoro::Task<void>()> continueLogin, std::function<void()> back,
    std::function<QCoro::Task<void>()> logout) {
    // Without a device token the page's load skips binding, so no row counts as current and none
    // is barred from removal on that ground.
    return {.client = std::move(client),
            .accessToken = std::move(accessToken),
            .user = std::move(user),
            .t = std::move(t),
            .currentDeviceToken = std::nullopt,
            .onContinueLogin = std::move(continueLogin),
            .onBack = std::move(back),
            .onUnauthorized = std::move(logout)};
}

} // namespace tarvo::app
