#pragma once
// The client's own network region ("CN", "RU" or none), which chooses the direct-routing rule sets
// of the core configuration. Kept in the secure store and reused while a core runs.

#include "platforms/secure_store/secure_store.hpp"

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace tarvo::connection {

inline constexpr char kClientRegionKey[] = "active_connection_country_v1";

// Shared: a lookup or a read keeps the region and its store alive until it ends, so an owner may
// go while one runs.
class ClientNetworkRegion : public std::enable_shared_from_this<ClientNetworkRegion> {
public:
    // Asks the control server for the client's network region.
    using Lookup = std::function<QCoro::Task<std::optional<QString>>()>;
    // True when a verified core already runs.
    using RunningCheck = std::function<QCoro::Task<bool>()>;

    explicit ClientNetworkRegion(std::shared_ptr<platforms::SecureStore> store) : _store(std::move(store)) {}

    // The region for a new connection; a running core keeps the one it was configured with.
    // Never fails: failures count as none.
    [[nodiscard]] QCoro::Task<std::optional<QString>> beforeConnect(Lookup lookup, RunningCheck running);
    // The last known region. Never fails.
    [[nodiscard]] QCoro::Task<std::optional<QString>> restore();

private:
    std::shared_ptr<platforms::SecureStore> _store;
    std::optional<QString> _countryCode;
    bool _loaded = false;
};

} // namespace tarvo::connection
