/*
 * Settles which region a connection uses and remembers it in memory and in the secure store.
 * beforeConnect asks the lookup when no verified core runs and otherwise hands over to restore,
 * which reads the store until _loaded is set. A failed lookup is remembered as no region, while a
 * failed read leaves _loaded unset, so a later call tries the store again.
 */
#include "services/connection/client_network_region.hpp"

namespace tarvo::connection {
namespace {

// Filters the server's answer and the stored text alike. The match is exact: "CN" passes, while
// "cn" or "US" becomes none.
std::optional<QString> knownRegion(const std::optional<QString> &code) {
    if (code == u"CN" || code == u"RU") {
        return code;
    }
    return std::nullopt;
}

} // namespace

QCoro::Task<std::optional<QString>> ClientNetworkRegion::beforeConnect(Lookup lookup, RunningCheck running) {
    const auto keep = shared_from_this();
    std::optional<QString> found;
    try {
        auto checking = running();
        const bool verifiedCoreRuns = co_await checking;
        if (verifiedCoreRuns) {
            auto restoring = restore();
            const std::optional<QString> kept = co_await restoring;
            co_return kept;
        }
        auto asking = lookup();
        std::optional<QString> answered = co_await asking;
        found = std::move(answered);
    } catch (const std::exception &) {
        found.reset(); // an unknown region is the safe default
    }
    // Set before the store write suspends, so a restore still waiting for its read finds _loaded
    // true and keeps this value.
    _countryCode = knownRegion(found);
    _loaded = true;
    try {
        auto writing = _store->write(QString::fromLatin1(kClientRegionKey), _countryCode.value_or(QString()));
        co_await writing;
    } catch (const std::exception &) {
        // The region in memory still holds for this run.
    }
    std::optional<QString> known = _countryCode;
    co_return known;
}

QCoro::Task<std::optional<QString>> ClientNetworkRegion::restore() {
    const auto keep = shared_from_this();
    if (_loaded) {
        std::optional<QString> known = _countryCode; // co_return would move the member out
        co_return known;
    }
    std::optional<QString> stored;
    try {
        auto reading = _store->read(QString::fromLatin1(kClientRegionKey));
        std::optional<QString> read = co_await reading;
        stored = std::move(read);
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
    if (!_loaded) { // a beforeConnect that finished meanwhile wins
        _countryCode = knownRegion(stored);
        _loaded = true;
    }
    std::optional<QString> known = _countryCode;
    co_return known;
}

} // namespace tarvo::connection
