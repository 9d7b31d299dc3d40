#include "tarvo/plugins/url_launcher_plugin.hpp"

#include "plugin_registration.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace tarvo::plugins {
namespace {

using channel::MethodCall;
using channel::MethodResponder;
using channel::Value;

// Control characters, and a raw double quote, which no URL holds unescaped: the system hands the
// URL to a handler's command line inside quotes, and a quote would end them there.
bool hasUnsafeCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F || c == '"';
    });
}

std::string lowerAscii(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return lower;
}

}  // namespace

bool isLaunchableUrl(std::string_view url) {
    if (url.empty() || hasUnsafeCharacter(url)) {
        return false;
    }
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    const std::string scheme = lowerAscii(url.substr(0, colon));
    const std::string_view rest = url.substr(colon + 1);
    if (scheme == "http" || scheme == "https") {
        return rest.size() > 2 && rest.substr(0, 2) == "//" && rest[2] != '/';
    }
    return scheme == "tg" && !rest.empty();
}

// The calls waiting for the system handler, and the opener, shared with the threads that run it.
// The waiting responders are touched on the messenger's thread only; a handler's thread posts
// its answer there while the plug-in lives, and the answer finds its call unless the plug-in
// has gone since.
class UrlLauncherPlugin::Openings : public std::enable_shared_from_this<Openings> {
public:
    Openings(std::unique_ptr<UrlOpener> opener, channel::TaskPoster toMessengerThread)
        : _opener(std::move(opener)), _toMessengerThread(std::move(toMessengerThread)) {}

    // On the messenger's thread: hands the URL to a thread of its own.
    void start(std::string url, std::shared_ptr<MethodResponder> responder) {
        const std::uint64_t id = ++_lastId;
        _waiting.emplace(id, std::move(responder));
        try {
            std::thread([self = shared_from_this(), id, url = std::move(url)] {
                self->post(id, self->_opener->open(url));
            }).detach();
        } catch (const std::system_error&) {
            answer(id, false);
        }
    }

    // On the messenger's thread, as the plug-in goes.
    void close() {
        {
            const std::lock_guard<std::mutex> hold(_lock);
            _open = false;
        }
        _waiting.clear();  // dropped responders answer "not implemented"
    }

private:
    // On the handler's thread.
    void post(std::uint64_t id, bool opened) {
        const std::lock_guard<std::mutex> hold(_lock);
        if (_open) {
            _toMessengerThread([self = shared_from_this(), id, opened] { self->answer(id, opened); });
        }
    }

    void answer(std::uint64_t id, bool opened) {
        const auto it = _waiting.find(id);
        if (it == _waiting.end()) {
            return;
        }
        const std::shared_ptr<MethodResponder> responder = std::move(it->second);
        _waiting.erase(it);
        responder->success(Value(opened));
    }

    const std::unique_ptr<UrlOpener> _opener;
    const channel::TaskPoster _toMessengerThread;
    std::mutex _lock;
    bool _open = true;  // guarded by _lock
    std::map<std::uint64_t, std::shared_ptr<MethodResponder>> _waiting;
    std::uint64_t _lastId = 0;
};

UrlLauncherPlugin::UrlLauncherPlugin(channel::BinaryMessenger& messenger, std::unique_ptr<UrlOpener> opener,
                                     channel::TaskPoster toMessengerThread)
    : _openings(std::make_shared<Openings>(std::move(opener), std::move(toMessengerThread))),
      _channel(messenger, channelName) {
    _channel.setMethodCallHandler([this](const MethodCall& call, std::shared_ptr<MethodResponder> responder) {
        handle(call, std::move(responder));
    });
}

UrlLauncherPlugin::~UrlLauncherPlugin() {
    _openings->close();
}

void UrlLauncherPlugin::handle(const MethodCall& call, std::shared_ptr<MethodResponder> responder) {
    if (call.method != "launch") {
        responder->notImplemented();
        return;
    }
    const Value* url = call.arguments.find("url");
    const std::string* text = url != nullptr ? url->getIf<std::string>() : nullptr;
    if (text == nullptr) {
        responder->error("arguments", "Expected a map with the text \"url\".");
        return;
    }
    if (!isLaunchableUrl(*text)) {
        responder->error("invalid_url", "Only http, https and tg links can be opened.");
        return;
    }
    _openings->start(*text, std::move(responder));
}

namespace {

// A task posted through the engine from another thread.
void runPostedTask(void* task, bool dropped) {
    const std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(task));
    if (!dropped) {
        (*owned)();
    }
}

}  // namespace

void registerUrlLauncherPlugin(TarvoPluginRegistrarRef registrar,
                               const std::function<std::unique_ptr<UrlOpener>()>& makeOpener) {
    const TarvoMessengerRef engine = registrar != nullptr ? TarvoPluginRegistrarGetMessenger(registrar) : nullptr;
    detail::registerPlugin<UrlLauncherPlugin>(
        registrar, UrlLauncherPlugin::pluginName, [engine, &makeOpener](channel::BinaryMessenger& messenger) {
            return std::make_unique<UrlLauncherPlugin>(
                messenger, makeOpener(), [engine](std::function<void()> task) {
                    auto owned = std::make_unique<std::function<void()>>(std::move(task));
                    // Once the engine took it, runPostedTask owns it, whenever it is called.
                    if (TarvoMessengerPostTask(engine, &runPostedTask, owned.get())) {
                        owned.release();
                    }
                });
        });
}

}  // namespace tarvo::plugins

void TarvoUrlLauncherPluginRegisterWithRegistrar(TarvoPluginRegistrarRef registrar) {
    tarvo::plugins::registerUrlLauncherPlugin(registrar, &tarvo::plugins::makeSystemUrlOpener);
}
