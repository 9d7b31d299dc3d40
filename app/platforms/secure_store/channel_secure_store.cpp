/*
 * Turns each store operation into a method call on the channel, and the answer back into a value
 * or a SecureStoreException. The public methods hand a lambda to inTurn, which queues it on
 * `_order`; in its turn the lambda starts readText, writeText or removeKey, and these go through
 * invoke. Two guards keep callers from hanging: PendingAnswer settles a call whose reply was
 * dropped, and closedWhenDropped translates the loss of a call that never started.
 */
#include "platforms/secure_store/channel_secure_store.hpp"

#include "base/async/future.hpp"

#include <type_traits>
#include <utility>

namespace tarvo::platforms {
namespace {

using channel::MethodResult;
using channel::Value;

Value keyArguments(const QString &key) {
    Value arguments;
    arguments.set("key", key.toStdString());
    return arguments;
}

// The answer to one call. A reply dropped unanswered (the client went away before it came)
// settles as a missing channel, so the caller and the calls queued behind it never wait forever.
struct PendingAnswer {
    async::Promise<MethodResult> promise;
    // Runs after an ordinary reply too, so it relies on the promise keeping its first result.
    ~PendingAnswer() { promise.complete(MethodResult::channelMissing()); }
};

SecureStoreException closedStore() {
    return SecureStoreException(QStringLiteral("channel_missing"), QStringLiteral("the secure store is not available"));
}

// One call on the channel; the answer's value, or SecureStoreException for any other outcome.
QCoro::Task<Value> invoke(channel::MethodChannel &channel, std::string method, Value arguments) {
    // The lambda's scope ends this function's own hold on `pending`, leaving the callback as its
    // owner. A reference kept in the coroutine would hold off the destructor when the callback is
    // dropped, and the await below would never finish.
    async::Future<MethodResult> answer = [&] {
        auto pending = std::make_shared<PendingAnswer>();
        channel.invokeMethod(method, std::move(arguments),
                             [pending](const MethodResult &result) { pending->promise.complete(result); });
        return pending->promise.future();
    }();
    const MethodResult result = co_await answer;
    switch (result.kind()) {
    case MethodResult::Kind::success:
        co_return result.value();
    case MethodResult::Kind::error:
        throw SecureStoreException(QString::fromStdString(result.error().code),
                                   QString::fromStdString(result.error().message));
    case MethodResult::Kind::notImplemented:
        throw SecureStoreException(QStringLiteral("not_implemented"),
                                   QStringLiteral("the secure store does not know \"%1\"")
                                       .arg(QString::fromStdString(method)));
    // Leaves the switch for the throw at the end, which also gives every path out of the switch an
    // outcome.
    case MethodResult::Kind::channelMissing:
        break;
    }
    throw closedStore();
}

// The texts come by value so that the coroutine owns them across its suspension, whatever becomes
// of the lambda that called it. The channel is only referenced and must outlive the call.
QCoro::Task<std::optional<QString>> readText(channel::MethodChannel &channel, QString key) {
    const Value value = co_await invoke(channel, "read", keyArguments(key));
    // A null answer means that the key has no value; an answer of another type than text is an
    // error, not an absence.
    if (value.isNull()) {
        co_return std::nullopt;
    }
    const auto *text = value.getIf<std::string>();
    if (text == nullptr) {
        throw SecureStoreException(QStringLiteral("malformed_reply"), QStringLiteral("the secure store answered no text"));
    }
    co_return QString::fromStdString(*text);
}

QCoro::Task<void> writeText(channel::MethodChannel &channel, QString key, QString value) {
    Value arguments = keyArguments(key);
    arguments.set("value", value.toStdString());
    co_await invoke(channel, "write", std::move(arguments));
}

QCoro::Task<void> removeKey(channel::MethodChannel &channel, QString key) {
    co_await invoke(channel, "delete", keyArguments(key));
}

} // namespace

SecureStoreException::SecureStoreException(QString code, QString message)
    : AppException(QStringLiteral("secure store: ") + message), _code(std::move(code)) {}

// `_order` is declared after `_channel` and so destroyed before it: queued lambdas, which use
// `_channel` through `this`, are gone while the channel still exists.
ChannelSecureStore::ChannelSecureStore(channel::BinaryMessenger &messenger)
    : _channel(messenger, "tarvo/secure_storage") {}

namespace {

// A call still queued when its client goes away never starts; its caller learns that the store
// is gone rather than that an internal promise was dropped.
template <typename T>
QCoro::Task<T> closedWhenDropped(QCoro::Task<T> queued) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(queued);
        } else {
            co_return co_await std::move(queued);
        }
    } catch (const BrokenPromiseException &) {
        throw closedStore();
    }
}

} // namespace

// The return type is deduced from this body, so the definition has to stand before the three
// methods that call it.
template <typename Operation>
auto ChannelSecureStore::inTurn(Operation operation) {
    return closedWhenDropped(_order.enqueue(std::move(operation)));
}

QCoro::Task<std::optional<QString>> ChannelSecureStore::read(QString key) {
    return inTurn([this, key = std::move(key)] { return readText(_channel, key); });
}

QCoro::Task<void> ChannelSecureStore::write(QString key, QString value) {
    return inTurn([this, key = std::move(key), value = std::move(value)] { return writeText(_channel, key, value); });
}

QCoro::Task<void> ChannelSecureStore::remove(QString key) {
    return inTurn([this, key = std::move(key)] { return removeKey(_channel, key); });
}

} // namespace tarvo::platforms
