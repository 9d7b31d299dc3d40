#pragma once

#include "base/errors/app_exception.hpp"
#include "tarvo/channel/method_channel.hpp"

#include <QString>

#include <QCoro/QCoroTask>

namespace tarvo::ui {

// The URL launcher could not be asked, or answered with an error: the handler's error code, or
// "not_implemented", "channel_missing" or "invalid_reply".
class UrlLauncherException : public AppException {
public:
    UrlLauncherException(QString code, QString message);
    [[nodiscard]] const char *typeName() const noexcept override { return "UrlLauncherException"; }
    [[nodiscard]] const QString &code() const noexcept { return _code; }

private:
    QString _code;
};

// Opens links with the system's default handler through the host's URL-launcher channel
// ("tarvo/url_launcher", method "launch" {"url"} -> bool).
class UrlLauncherClient {
public:
    explicit UrlLauncherClient(channel::BinaryMessenger &messenger);

    // True when the system's handler took the link, false when it reported that it did not (a
    // reply without a value counts as such). Fails with UrlLauncherException when the handler
    // answers an error, does not know the method or answers something else, and when nobody
    // answers on the channel.
    QCoro::Task<bool> launch(QString url);

private:
    channel::MethodChannel _channel;
};

} // namespace tarvo::ui
