#include "services/connection/client_network_region.hpp"
#include "plugin_secure_store.hpp"
#include "qt_app_fixture.hpp"

#include <gtest/gtest.h>

namespace tarvo::connection {
namespace {

using Lookup = ClientNetworkRegion::Lookup;
using RunningCheck = ClientNetworkRegion::RunningCheck;

Lookup answering(std::optional<QString> code, int *asked = nullptr) {
    return [code, asked]() -> QCoro::Task<std::optional<QString>> {
        if (asked != nullptr) {
            ++*asked;
        }
        co_return code;
    };
}

Lookup failing() {
    return []() -> QCoro::Task<std::optional<QString>> {
        throw StateException(QStringLiteral("control server unreachable"));
        co_return std::nullopt;
    };
}

RunningCheck coreRuns(bool runs) {
    return [runs]() -> QCoro::Task<bool> { co_return runs; };
}

class ClientNetworkRegionTest : public testing::QtAppTest {
protected:
    std::optional<QString> stored() { return await(secure.store().read(QString::fromLatin1(kClientRegionKey))); }

    testing::PluginSecureStore secure;
};

TEST_F(ClientNetworkRegionTest, KeepsOnlyTheTwoKnownRegionsAndStoresWhatItKept) {
    struct Case {
        Lookup lookup;
        std::optional<QString> region;
    };
    const Case cases[] = {
        {answering(QStringLiteral("CN")), QStringLiteral("CN")},
        {answering(QStringLiteral("RU")), QStringLiteral("RU")},
        {answering(QStringLiteral("US")), std::nullopt},
        {answering(QStringLiteral("cn")), std::nullopt},
        {answering(std::nullopt), std::nullopt},
        {failing(), std::nullopt},
    };
    for (const Case &c : cases) {
        ClientNetworkRegion region(secure.store());
        EXPECT_EQ(await(region.beforeConnect(c.lookup, coreRuns(false))), c.region);
        EXPECT_EQ(stored(), c.region.value_or(QString()));
        EXPECT_EQ(await(region.restore()), c.region);
    }
}

TEST_F(ClientNetworkRegionTest, ARunningCoreKeepsItsRegionWithoutAskingTheServer) {
    await(secure.store().write(QString::fromLatin1(kClientRegionKey), QStringLiteral("RU")));
    ClientNetworkRegion region(secure.store());
    int asked = 0;
    EXPECT_EQ(await(region.beforeConnect(answering(QStringLiteral("CN"), &asked), coreRuns(true))), QStringLiteral("RU"));
    EXPECT_EQ(asked, 0);

    const RunningCheck broken = []() -> QCoro::Task<bool> {
        throw StateException(QStringLiteral("engine unavailable"));
        co_return false;
    };
    EXPECT_EQ(await(region.beforeConnect(answering(QStringLiteral("CN"), &asked), broken)), std::nullopt);
    EXPECT_EQ(stored(), QString());
}

TEST_F(ClientNetworkRegionTest, RestoreReadsTheStoreOnceAndThenMemoryWins) {
    await(secure.store().write(QString::fromLatin1(kClientRegionKey), QStringLiteral("CN")));
    ClientNetworkRegion region(secure.store());
    EXPECT_EQ(await(region.restore()), QStringLiteral("CN"));
    await(secure.store().write(QString::fromLatin1(kClientRegionKey), QStringLiteral("RU")));
    EXPECT_EQ(await(region.restore()), QStringLiteral("CN"));

    ClientNetworkRegion unknown(secure.store());
    await(secure.store().write(QString::fromLatin1(kClientRegionKey), QStringLiteral("XX")));
    EXPECT_EQ(await(unknown.restore()), std::nullopt);
}

TEST_F(ClientNetworkRegionTest, AConnectThatFinishesDuringARestoreWins) {
    await(secure.store().write(QString::fromLatin1(kClientRegionKey), QStringLiteral("CN")));
    ClientNetworkRegion region(secure.store());
    std::optional<QString> restored;
    bool done = false;
    async::spawn([&]() -> QCoro::Task<void> {
        restored = co_await region.restore();
        done = true;
    });
    EXPECT_EQ(await(region.beforeConnect(answering(QStringLiteral("RU")), coreRuns(false))), QStringLiteral("RU"));
    ASSERT_TRUE(spinUntil([&] { return done; }));
    EXPECT_EQ(restored, QStringLiteral("RU"));
}

} // namespace
} // namespace tarvo::connection
