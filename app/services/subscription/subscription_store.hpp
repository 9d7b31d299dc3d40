#pragma once

#include "platforms/secure_store/secure_store.hpp"

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace tarvo::subscription {

// The user's interface preferences in the secure store, each the member name of its enumeration.
// A read gives the stored name or none; callers map an unknown name to the enumeration's default.
class SubscriptionStore {
public:
    explicit SubscriptionStore(platforms::SecureStore &store) : _store(store) {}

    [[nodiscard]] QCoro::Task<std::optional<QString>> readLanguage() const;
    [[nodiscard]] QCoro::Task<void> saveLanguage(QString name) const;
    [[nodiscard]] QCoro::Task<std::optional<QString>> readNodeSort() const;
    [[nodiscard]] QCoro::Task<void> saveNodeSort(QString name) const;
    [[nodiscard]] QCoro::Task<std::optional<QString>> readTrafficMode() const;
    [[nodiscard]] QCoro::Task<void> saveTrafficMode(QString name) const;
    [[nodiscard]] QCoro::Task<std::optional<QString>> readRouteMode() const;
    [[nodiscard]] QCoro::Task<void> saveRouteMode(QString name) const;

private:
    platforms::SecureStore &_store;
};

} // namespace tarvo::subscription
