#pragma once
// The Linux stand-in for the network scripts: answers as a Windows machine with no conflicts
// would. No name resolution policy, no other proxy client's tunnel, and the system web proxy as
// the stand-in proxy settings file holds it.

#include "platforms/windows/windows_network_query.hpp"

#include <filesystem>

namespace tarvo::platforms {

class StandInNetworkQuery final : public NetworkQuery {
public:
    // The proxy settings file at the place the Linux host reads it.
    StandInNetworkQuery();
    explicit StandInNetworkQuery(std::filesystem::path proxySettings);

    [[nodiscard]] QCoro::Task<std::optional<QString>> run(QString script, ScriptEnvironment environment = {}) override;

private:
    [[nodiscard]] QString effectiveProxies(const QString &targets) const;

    std::filesystem::path _proxySettings;
};

} // namespace tarvo::platforms
