/*
 * Runs the region object through its two entry points, beforeConnect and restore, against a secure
 * store, with small coroutines in place of the server lookup and the check for a running core. The
 * tests read and write the store directly as well, which lets them tell what the object remembers
 * from what it saved. A new region object on the same store begins without memory, so what it
 * restores must come from there. The later tests cover order and lifetime: a connect that
 * overtakes a restore, and an owner that goes away while a task is still waiting.
 */
#include "services/connection/client_network_region.hpp"
#include "plugin_secure_store.hpp"
#include "qt_app_fixture.hpp"

#include <gtest/gtest.h>

namespace tarvo::connection {
namespace {

using Lookup = ClientNetworkRegion::Lookup;
using RunningCheck = ClientNetworkRegion::RunningCheck;

// Each call adds one to the counter when one is given, so a test can prove that the server was not
// asked. The counter is borrowed and must outlive the lookup.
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
        // Never reached, but it makes the lambda a coroutine. The exception then travels in the
        // task and appears where the task is awaited; without this line it would be thrown by the
        // call itself.
        co_return std::nullopt;
    };
}

RunningCheck coreRuns(bool runs) {
    return [runs]() -> QCoro::Task<bool> { co_return runs; };
}

class ClientNetworkRegionTest : public testing::QtAppTest {
protected:
    std::optional<QString> stored() { return await(secure->store().read(QString::fromLatin1(kClientRegionKey))); }
    void store(const QString &code) { await(secure->store().write(QString::fromLatin1(kClientRegionKey), code)); }
    [[nodiscard]] std::shared_ptr<ClientNetworkRegion> newRegion() const {
        // Points at the store but shares ownership of the whole plugin object, so the store stays
        // alive as long as a region holds it.
        return std::make_shared<ClientNetworkRegion>(std::shared_ptr<platforms::SecureStore>(secure, &secure->store()));
    }

    std::shared_ptr<testing::PluginSecureStore> secure = std::make_shared<testing::PluginSecureStore>();
};

// The cases share one store, and "US" comes right after "RU", so an answer that is not kept must
// also clear the region saved before it. "cn" is refused because the codes are compared with their
// case.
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
        const auto region = newRegion();
        EXPECT_EQ(await(region->beforeConnect(c.lookup, coreRuns(false))), c.region);
        // With no region the entry must exist and hold an empty string; a missing entry would read
        // as nullopt and fail the comparison.
        EXPECT_EQ(stored(), c.region.value_or(QString()));
        EXPECT_EQ(await(region->restore()), c.region);
    }
}

TEST_F(ClientNetworkRegionTest, ARunningCoreKeepsItsRegionWithoutAskingTheServer) {
    store(QStringLiteral("RU"));
    const auto region = newRegion();
    int asked = 0;
    // The region object is new and remembers nothing, so "RU" can only come from the store.
    EXPECT_EQ(await(region->beforeConnect(answering(QStringLiteral("CN"), &asked), coreRuns(true))), QStringLiteral("RU"));
    EXPECT_EQ(asked, 0);

    const RunningCheck broken = []() -> QCoro::Task<bool> {
        throw StateException(QStringLiteral("engine unavailable"));
        co_return false;
    };
    // A check that fails does not count as a running core: the saved "RU" is not kept, and the
    // entry is emptied.
    EXPECT_EQ(await(region->beforeConnect(answering(QStringLiteral("CN"), &asked), broken)), std::nullopt);
    EXPECT_EQ(stored(), QString());
}

TEST_F(ClientNetworkRegionTest, RestoreReadsTheStoreOnceAndThenMemoryWins) {
    store(QStringLiteral("CN"));
    const auto region = newRegion();
    EXPECT_EQ(await(region->restore()), QStringLiteral("CN"));
    // Changed behind the object's back, so the second restore shows whether it reads the store
    // again.
    store(QStringLiteral("RU"));
    EXPECT_EQ(await(region->restore()), QStringLiteral("CN"));

    const auto unknown = newRegion();
    // An unknown code found in the store is dropped on restore, just like one from the server.
    store(QStringLiteral("XX"));
    EXPECT_EQ(await(unknown->restore()), std::nullopt);
}

TEST_F(ClientNetworkRegionTest, AConnectThatFinishesDuringARestoreWins) {
    store(QStringLiteral("CN"));
    const auto region = newRegion();
    std::optional<QString> restored;
    bool done = false;
    // Starts the restore before the connect. The lambda writes to locals by reference, so the test
    // waits for done before it leaves the scope.
    async::spawn([&]() -> QCoro::Task<void> {
        restored = co_await region->restore();
        done = true;
    });
    EXPECT_EQ(await(region->beforeConnect(answering(QStringLiteral("RU")), coreRuns(false))), QStringLiteral("RU"));
    ASSERT_TRUE(spinUntil([&] { return done; }));
    // The restore began while "CN" was stored, yet it must return the newer "RU" and not overwrite
    // it with what it read.
    EXPECT_EQ(restored, QStringLiteral("RU"));
}

// The shell that owns the region can end while a connect asks the server or a restore reads the
// store: the task runs to its end on the region it started with.
TEST_F(ClientNetworkRegionTest, ATaskOutlivesTheRegionsOwner) {
    const async::Promise<std::optional<QString>> answer;
    // The lambda keeps a copy of the promise, and completing the original below has to resolve the
    // future taken from that copy.
    const Lookup waiting = [answer]() -> QCoro::Task<std::optional<QString>> { co_return co_await answer.future(); };
    auto owner = newRegion();
    auto asking = owner->beforeConnect(waiting, coreRuns(false));
    // Drops the test's reference while the lookup is still unanswered, so the task itself must
    // keep the region alive.
    owner.reset();
    answer.complete(QStringLiteral("CN"));
    EXPECT_EQ(await(std::move(asking)), QStringLiteral("CN"));
    EXPECT_EQ(stored(), QStringLiteral("CN"));

    // A new object restores the "CN" that the first half of the test saved.
    owner = newRegion();
    auto reading = owner->restore();
    owner.reset();
    EXPECT_EQ(await(std::move(reading)), QStringLiteral("CN"));
}

} // namespace
} // namespace tarvo::connection
