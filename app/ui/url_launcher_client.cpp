/*
 * Asks the handler of a method channel to open a URL and turns its answer into a bool or a
 * `UrlLauncherException`. The reply callback and the waiting coroutine meet in a shared
 * `PendingAnswer`, settled by the reply or else by its destructor.
 */
#include "ui/url_launcher_client.hpp"

#include "base/async/future.hpp"

#include <memory>

namespace tarvo::ui {
namespace {

using channel::MethodResult;

// The answer to one call. A reply dropped unanswered (the messenger went away first) settles as
// a missing channel, so the caller never waits forever.
struct PendingAnswer {
    async::Promise<MethodResult> promise;
    // Runs after a normal reply too, so it relies on the first `complete` being the one that
    // counts.
    ~PendingAnswer() { promise.complete(MethodResult::channelMissing()); }
};

} // namespace

UrlLauncherException::UrlLauncherException(QString code, QString message)
    : AppException(QStringLiteral("URL launcher: ") + code + QStringLiteral(": ") + message), _code(std::move(code)) {}

UrlLauncherClient::UrlLauncherClient(channel::BinaryMessenger &messenger)
    : _channel(messenger, "tarvo/url_launcher") {}

QCoro::Task<bool> UrlLauncherClient::launch(QString url) {
    auto pending = std::make_shared<PendingAnswer>();
    auto answer = pending->promise.future();
    channel::Value arguments;
    arguments.set("url", channel::Value(url.toStdString()));
    _channel.invokeMethod("launch", std::move(arguments),
                          [pending](const MethodResult &result) { pending->promise.complete(result); });
    // Leaves the callback as the holder of the promise. A reference kept here across the
    // `co_await` would hold the promise open after the callback is dropped, and the wait would
    // never end.
    pending.reset();
    const MethodResult result = co_await answer;
    switch (result.kind()) {
    case MethodResult::Kind::success:
        // Success without a value counts as not opened, while a value of another type throws.
        if (result.value().isNull()) {
            co_return false;
        }
        if (const bool *opened = result.value().getIf<bool>()) {
            co_return *opened;
        }
        throw UrlLauncherException(QStringLiteral("invalid_reply"), QStringLiteral("the answer is not a flag"));
    case MethodResult::Kind::error:
        throw UrlLauncherException(QString::fromStdString(result.error().code),
                                   QString::fromStdString(result.error().message));
    case MethodResult::Kind::notImplemented:
        throw UrlLauncherException(QStringLiteral("not_implemented"), QStringLiteral("the handler does not know \"launch\""));
    case MethodResult::Kind::channelMissing:
        break;
    }
    throw UrlLauncherException(QStringLiteral("channel_missing"), QStringLiteral("nobody answers on the channel"));
}

} // namespace tarvo::ui
