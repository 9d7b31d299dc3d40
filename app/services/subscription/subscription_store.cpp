/*
 * Maps each interface preference to a fixed key of the secure store. The methods are not
 * coroutines themselves: they hand the store's own task to the caller, who awaits it and meets its
 * errors there.
 */
#include "services/subscription/subscription_store.hpp"

namespace tarvo::subscription {
namespace {

// Each key is shared by one read and one save. Changing its text would leave values saved earlier
// unread under the old key.
const QString languageKey = QStringLiteral("language_v1");
const QString nodeSortKey = QStringLiteral("node_sort_v1");
const QString trafficModeKey = QStringLiteral("traffic_mode_v1");
const QString routeModeKey = QStringLiteral("route_mode_v1");

} // namespace

QCoro::Task<std::optional<QString>> SubscriptionStore::readLanguage() const { return _store.read(languageKey); }
// The name is written as given, with no check against the enumeration.
QCoro::Task<void> SubscriptionStore::saveLanguage(QString name) const { return _store.write(languageKey, std::move(name)); }
QCoro::Task<std::optional<QString>> SubscriptionStore::readNodeSort() const { return _store.read(nodeSortKey); }
QCoro::Task<void> SubscriptionStore::saveNodeSort(QString name) const { return _store.write(nodeSortKey, std::move(name)); }
QCoro::Task<std::optional<QString>> SubscriptionStore::readTrafficMode() const { return _store.read(trafficModeKey); }
QCoro::Task<void> SubscriptionStore::saveTrafficMode(QString name) const {
    return _store.write(trafficModeKey, std::move(name));
}
QCoro::Task<std::optional<QString>> SubscriptionStore::readRouteMode() const { return _store.read(routeModeKey); }
QCoro::Task<void> SubscriptionStore::saveRouteMode(QString name) const { return _store.write(routeModeKey, std::move(name)); }

} // namespace tarvo::subscription
