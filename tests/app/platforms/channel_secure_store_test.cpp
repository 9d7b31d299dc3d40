/*
 * Runs the secure store client against a real plug-in over in-process messengers, from plain reads
 * and writes to failures and a client destroyed midway. Calls are often started together and
 * awaited later, because the client's queue is what is being checked: one message is out at a
 * time, and the next goes when its answer is back. A counting messenger placed between client and
 * plug-in makes that visible. Failures are told apart by the code of the exception that reaches
 * the caller.
 */
#include "platforms/secure_store/channel_secure_store.hpp"

#include "plugin_secure_store.hpp"
#include "qt_app_fixture.hpp"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>

#include <fstream>

namespace tarvo::platforms {
namespace {

using tarvo::testing::PluginSecureStore;

// Passes messages on and records how many calls wait for their answer at once.
class CountingMessenger final : public channel::BinaryMessenger {
public:
    explicit CountingMessenger(channel::BinaryMessenger &inner) : _inner(inner) {}

    void send(const std::string &name, channel::Bytes message, channel::BinaryReply reply) override {
        // Counted before passing on, so that an answer arriving inside the inner send still finds
        // its own call counted.
        ++_waiting;
        _mostWaiting = std::max(_mostWaiting, _waiting);
        ++_sent;
        _inner.send(name, std::move(message), [this, reply](std::optional<channel::Bytes> answer) {
            // Lowered before the reply runs, because the reply may send the next queued message at
            // once. With one call waiting the count goes 1, 0, 1; lowered afterwards it would
            // reach 2 and spoil the recorded maximum. The callback holds this object by pointer,
            // so the messenger must outlive every answer.
            --_waiting;
            reply(std::move(answer));
        });
    }
    channel::HandlerToken setHandler(const std::string &name, channel::BinaryHandler handler) override {
        return _inner.setHandler(name, std::move(handler));
    }
    void removeHandler(const std::string &name, channel::HandlerToken token) override {
        _inner.removeHandler(name, token);
    }

    [[nodiscard]] int mostWaiting() const { return _mostWaiting; }
    [[nodiscard]] int sent() const { return _sent; }

private:
    channel::BinaryMessenger &_inner;
    int _waiting = 0;
    int _mostWaiting = 0;
    int _sent = 0;
};

class ChannelSecureStoreTest : public tarvo::testing::QtAppTest {};

TEST_F(ChannelSecureStoreTest, ReadsWritesAndDeletesTexts) {
    PluginSecureStore fixture;
    SecureStore &store = fixture.store();
    EXPECT_EQ(await(store.read(QStringLiteral("k"))), std::nullopt);
    await(store.write(QStringLiteral("k"), QStringLiteral("значение ✓")));
    EXPECT_EQ(await(store.read(QStringLiteral("k"))), QStringLiteral("значение ✓"));
    await(store.write(QStringLiteral("k"), QString()));
    // The optional must hold an empty text here; a missing key gives nullopt, as the first read
    // shows.
    EXPECT_EQ(await(store.read(QStringLiteral("k"))), QString()) << "an empty text is a value";
    await(store.remove(QStringLiteral("k")));
    // Removing a key that does not exist must finish without an exception, which would fail the
    // test here.
    await(store.remove(QStringLiteral("never written")));
    EXPECT_EQ(await(store.read(QStringLiteral("k"))), std::nullopt);

    await(store.write(QStringLiteral("kept"), QStringLiteral("v")));
    fixture.restartPlugin();
    EXPECT_EQ(await(store.read(QStringLiteral("kept"))), QStringLiteral("v"));
}

TEST_F(ChannelSecureStoreTest, OperationsGoOneAfterAnotherInTheOrderAsked) {
    PluginSecureStore fixture;
    CountingMessenger counting(fixture.appMessenger());
    ChannelSecureStore store(counting);

    // Started together, without waiting in between.
    auto first = store.write(QStringLiteral("k"), QStringLiteral("1"));
    auto second = store.write(QStringLiteral("k"), QStringLiteral("2"));
    auto removal = store.remove(QStringLiteral("other"));
    auto read = store.read(QStringLiteral("k"));
    // Checked before anything is awaited: the first write was sent inside its own call, and the
    // other three are still queued.
    EXPECT_EQ(counting.sent(), 1) << "later calls wait for the first answer";
    await(std::move(first));
    await(std::move(second));
    await(std::move(removal));
    // The read was asked for last, so it must see the second write. Had it overtaken that write,
    // it would give "1" or nothing.
    EXPECT_EQ(await(std::move(read)), QStringLiteral("2"));
    EXPECT_EQ(counting.mostWaiting(), 1);
    EXPECT_EQ(counting.sent(), 4);
}

TEST_F(ChannelSecureStoreTest, FailuresReachTheCallerAndDoNotStopLaterOperations) {
    // No plug-in listens: every call fails with channel_missing.
    channel::LocalMessengerPair unattended;
    ChannelSecureStore missing(unattended.app());
    try {
        (void)await(missing.read(QStringLiteral("k")));
        FAIL() << "read succeeded without a store";
    } catch (const SecureStoreException &e) {
        EXPECT_EQ(e.code(), QStringLiteral("channel_missing"));
    }

    // A store whose folder cannot be created cannot save.
    QTemporaryDir root;
    const std::filesystem::path blocker = std::filesystem::path(root.path().toStdString()) / "a-file";
    // A regular file stands where the store's parent folder would have to be, so "store" cannot be
    // created below it. The temporary stream closes at the end of the statement, before the
    // plug-in is made.
    std::ofstream(blocker) << "x";
    channel::LocalMessengerPair pair;
    plugins::SecureStoragePlugin plugin(pair.host(), blocker / "store");
    ChannelSecureStore store(pair.app());
    auto failing = store.write(QStringLiteral("k"), QStringLiteral("secret-value"));
    // Started before the failing write is awaited, so it is queued behind a call that ends in an
    // error.
    auto next = store.read(QStringLiteral("k"));
    try {
        await(std::move(failing));
        FAIL() << "write succeeded";
    } catch (const SecureStoreException &e) {
        EXPECT_EQ(e.code(), QStringLiteral("write_failed"));
        EXPECT_FALSE(e.text().contains(QStringLiteral("secret-value"))) << "values never appear in errors";
    }
    // The queue went on after the failure, and the value that could not be saved is not given out
    // as if it were stored.
    EXPECT_EQ(await(std::move(next)), std::nullopt);
}

TEST_F(ChannelSecureStoreTest, DestroyingTheClientMidwayReleasesEveryWaitingCaller) {
    PluginSecureStore fixture;
    auto store = std::make_unique<ChannelSecureStore>(fixture.appMessenger());
    // One call already sent, one still queued behind it.
    std::vector<std::optional<QString>> codes(2);
    // Turns the end of a call into a text that can be polled. The task is taken by value so that
    // the coroutine owns it, while the code is written through a reference, so the vector must not
    // be resized while a call is open.
    const auto outcome = [](QCoro::Task<void> call, std::optional<QString> &code) -> QCoro::Task<void> {
        try {
            co_await std::move(call);
            code = QStringLiteral("success");
        } catch (const SecureStoreException &e) {
            code = e.code();
        }
    };
    auto sent = outcome(store->write(QStringLiteral("k"), QStringLiteral("1")), codes[0]);
    auto queued = outcome(store->remove(QStringLiteral("k")), codes[1]);
    // Destroyed with both calls unfinished: the write has gone out and the removal has not.
    store.reset();

    ASSERT_TRUE(spinUntil([&] { return codes[0] && codes[1]; }, std::chrono::seconds(2)))
        << "a caller still waits for a client that is gone";
    EXPECT_EQ(codes[0], QStringLiteral("channel_missing"));
    EXPECT_EQ(codes[1], QStringLiteral("channel_missing")) << "the queued call never reaches the store";

    ChannelSecureStore again(fixture.appMessenger());
    // The write's caller got channel_missing although the value was stored, so that code does not
    // prove that nothing happened. The value also shows that the queued removal never ran, as it
    // would have deleted the same key.
    EXPECT_EQ(await(again.read(QStringLiteral("k"))), QStringLiteral("1")) << "the call already sent was carried out";
}

TEST_F(ChannelSecureStoreTest, ACorruptStoreFileStartsEmptyAndKeepsWorking) {
    PluginSecureStore fixture;
    await(fixture.store().write(QStringLiteral("k"), QStringLiteral("v")));
    // Replaces the saved content with broken JSON while the plug-in is running; the restart makes
    // it start from this file.
    std::ofstream(fixture.file(), std::ios::trunc) << "{not json";
    fixture.restartPlugin();
    EXPECT_EQ(await(fixture.store().read(QStringLiteral("k"))), std::nullopt);
    // Writing must work again after the bad file, not just reading.
    await(fixture.store().write(QStringLiteral("k"), QStringLiteral("again")));
    EXPECT_EQ(await(fixture.store().read(QStringLiteral("k"))), QStringLiteral("again"));
}

} // namespace
} // namespace tarvo::platforms
