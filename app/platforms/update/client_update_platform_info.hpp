#pragma once

#include <QString>

namespace tarvo::platforms {

// The platform description that the update check sends.
struct ClientUpdatePlatformInfo {
    QString platform;
    QString architecture;

    // The client is a Windows x64 program: "windows" and "x64". The Linux development build stands
    // in for it and asks for the same releases.
    [[nodiscard]] static ClientUpdatePlatformInfo current();

    // Whether this platform installs updates from within the client.
    [[nodiscard]] bool supportsUpdates() const;
};

} // namespace tarvo::platforms
