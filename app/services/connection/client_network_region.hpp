#pragma once
// The client's own network region ("CN", "RU" or none), which chooses the direct-routing rule sets
// of the core configuration. Kept in the secure store and reused while a core runs.

#include "platforms/secure_store/secure_store.hpp"

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace tarvo::connection {

inline constexpr char kClientRegionKey[] = "active_connection_country_v1";

class ClientNetworkRegion {
public:
    // Asks the control server for the client's network region.
    using Lookup = std::function<QCoro::Task<std::optional<QString>>()>;
    // True when a verified core already runs.
    using RunningCheck = std::function<QCoro::Task<bool>()>;

    explicit ClientNetworkRegion(platforms::SecureStore &store) : _store(store) {}

    // The region for a new connection; a running core keeps the one it was configured with.
    // Never fails: failures count as none.
    [[nodiscard]] QCoro::Task<std::optional<QString>> beforeConnect(Lookup lookup, RunningCheck running);
    // The last known region. Never fails.
    [[nodiscard]] QCoro::Task<std::optional<QString>> restore();

private:
    platforms::SecureStore &_store;
    std::optional<QString> _countryCode;
    bool _loaded = false;
};

} // namespace tarvo::connection
