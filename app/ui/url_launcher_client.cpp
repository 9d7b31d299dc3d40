#include "ui/url_launcher_client.hpp"

#include "base/async/future.hpp"

namespace tarvo::ui {

UrlLauncherClient::UrlLauncherClient(channel::BinaryMessenger &messenger)
    : _channel(messenger, "tarvo/url_launcher") {}

QCoro::Task<bool> UrlLauncherClient::launch(QString url) {
    async::Promise<bool> opened;
    channel::Value arguments;
    arguments.set("url", channel::Value(url.toStdString()));
    _channel.invokeMethod("launch", std::move(arguments), [opened](const channel::MethodResult &result) {
        const bool *value = result.isSuccess() ? result.value().getIf<bool>() : nullptr;
        opened.complete(value != nullptr && *value);
    });
    auto reply = opened.future();
    // A promise dropped without a reply (the messenger went away) is a failure too.
    try {
        co_return co_await reply;
    } catch (...) {
        co_return false;
    }
}

} // namespace tarvo::ui
