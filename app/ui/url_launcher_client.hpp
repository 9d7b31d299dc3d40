#pragma once

#include "tarvo/channel/method_channel.hpp"

#include <QString>

#include <QCoro/QCoroTask>

namespace tarvo::ui {

// Opens links with the system's default handler through the host's URL-launcher channel
// ("tarvo/url_launcher", method "launch" {"url"} -> bool).
class UrlLauncherClient {
public:
    explicit UrlLauncherClient(channel::BinaryMessenger &messenger);

    // True when the system's handler took the link. A refusal, a channel error, a missing
    // channel or a reply of another kind all count as a failure (false); it never throws.
    QCoro::Task<bool> launch(QString url);

private:
    channel::MethodChannel _channel;
};

} // namespace tarvo::ui
