/*
 * Runs each stored preference through its reader and writer member functions, over a store backed
 * by the secure-storage plug-in. A case reads nothing, saves twice, looks at the raw key, then
 * plants a text of its own and reads that back. So key names, overwriting and the unfiltered read
 * are checked together.
 */
#include "services/subscription/subscription_store.hpp"

#include "plugin_secure_store.hpp"
#include "qt_app_fixture.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tarvo::subscription {
namespace {

class SubscriptionStoreTest : public tarvo::testing::QtAppTest {};

TEST_F(SubscriptionStoreTest, EachPreferenceUnderItsKey) {
    using Read = QCoro::Task<std::optional<QString>> (SubscriptionStore::*)() const;
    using Save = QCoro::Task<void> (SubscriptionStore::*)(QString) const;
    struct Case {
        const char *key;
        Read read;
        Save save;
        const char *value;
    };
    const Case cases[] = {
        {"language_v1", &SubscriptionStore::readLanguage, &SubscriptionStore::saveLanguage, "russian"},
        {"node_sort_v1", &SubscriptionStore::readNodeSort, &SubscriptionStore::saveNodeSort, "latencyAscending"},
        {"traffic_mode_v1", &SubscriptionStore::readTrafficMode, &SubscriptionStore::saveTrafficMode, "tun"},
        {"route_mode_v1", &SubscriptionStore::readRouteMode, &SubscriptionStore::saveRouteMode, "global"},
    };
    tarvo::testing::PluginSecureStore fixture;
    const SubscriptionStore preferences(fixture.store());
    // The cases share one store, so the empty first read also shows that no earlier case wrote
    // under this key.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        const QString key = QString::fromLatin1(c.key);
        EXPECT_EQ(await(std::invoke(c.read, preferences)), std::nullopt);
        await(std::invoke(c.save, preferences, QStringLiteral("first")));
        // This save must replace "first"; reading the raw key next checks the overwrite and the
        // key name at once.
        await(std::invoke(c.save, preferences, QString::fromLatin1(c.value)));
        EXPECT_EQ(await(fixture.store().read(key)), QString::fromLatin1(c.value));
        await(fixture.store().write(key, QStringLiteral("unknownName")));
        EXPECT_EQ(await(std::invoke(c.read, preferences)), QStringLiteral("unknownName"))
            << "the stored text is given as it is; callers fall back to their default";
    }
}

} // namespace
} // namespace tarvo::subscription
