#pragma once
// URL launcher plug-in: opens web and messenger links with the system's default handler.
//
// Channel "tarvo/url_launcher", standard method codec.
//
// | method   | arguments          | success reply                                       |
// |----------|--------------------|-----------------------------------------------------|
// | "launch" | map {"url": text}  | bool: true when the system handler took the URL,    |
// |          |                    | false when it refused or could not be started       |
// | other    |                    | not implemented                                     |
//
// Errors: "arguments" when the arguments are not a map with the text "url"; "invalid_url" when
// the URL is not one that may be opened (see isLaunchableUrl). A refused URL never reaches the
// system handler.
//
// The system handler may take seconds to answer, so it runs on a thread of its own and the
// "launch" reply comes later, through the messenger's thread; the event loop never waits.

#include "tarvo/channel/channel_names.hpp"
#include "tarvo/channel/messenger.hpp"
#include "tarvo/channel/method_channel.hpp"
#include "tarvo_engine.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tarvo::plugins {

// Hands a checked URL to the system; the seam that tests replace.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // True when the system's handler accepted the URL. Called on a thread of its own, which it
    // may block; several calls may run at once.
    virtual bool open(const std::string& url) = 0;
};

// The system handler: on Windows the shell's "open" verb with the user's normal rights
// (shell_url_opener.hpp), xdg-open elsewhere.
std::unique_ptr<UrlOpener> makeSystemUrlOpener();

// Only http and https URLs with an authority ("https://host...") and tg URLs with a body
// ("tg:..."), schemes compared without regard to case, and no control character or raw double
// quote anywhere: anything else could make the system run a program or open a local file.
bool isLaunchableUrl(std::string_view url);

class UrlLauncherPlugin {
public:
    static constexpr const char* channelName = channel::kUrlLauncherChannel;
    static constexpr const char* pluginName = "UrlLauncherPlugin";

    // `toMessengerThread` takes tasks from the opener's threads and runs them on the thread
    // that `messenger` answers on.
    UrlLauncherPlugin(channel::BinaryMessenger& messenger, std::unique_ptr<UrlOpener> opener,
                      channel::TaskPoster toMessengerThread);
    // Calls still waiting for the handler are answered "not implemented"; the handler's threads
    // run on to their end and answer no one.
    ~UrlLauncherPlugin();
    UrlLauncherPlugin(const UrlLauncherPlugin&) = delete;
    UrlLauncherPlugin& operator=(const UrlLauncherPlugin&) = delete;

private:
    class Openings;

    void handle(const channel::MethodCall& call, std::shared_ptr<channel::MethodResponder> responder);

    std::shared_ptr<Openings> _openings;
    channel::MethodChannel _channel;  // last: its handler is removed before the openings go
};

// Installs the plug-in with the opener that `makeOpener` makes on the registrar's messenger; its
// answers come back through the engine's loop (TarvoMessengerPostTask). The C registration below
// does this with the system handler.
void registerUrlLauncherPlugin(TarvoPluginRegistrarRef registrar,
                               const std::function<std::unique_ptr<UrlOpener>()>& makeOpener);

}  // namespace tarvo::plugins

extern "C" {
// Installs the plug-in (plug-in name "UrlLauncherPlugin") with the system handler on the
// registrar's messenger. Lifetime as for TarvoSecureStoragePluginRegisterWithRegistrar: the
// registrar's engine owns it.
void TarvoUrlLauncherPluginRegisterWithRegistrar(TarvoPluginRegistrarRef registrar);
}
