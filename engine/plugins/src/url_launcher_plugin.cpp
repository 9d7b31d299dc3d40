#include "tarvo/plugins/url_launcher_plugin.hpp"

#include "plugin_registration.hpp"

#include <algorithm>
#include <cctype>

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

UrlLauncherPlugin::UrlLauncherPlugin(channel::BinaryMessenger& messenger, std::unique_ptr<UrlOpener> opener)
    : _opener(std::move(opener)), _channel(messenger, channelName) {
    _channel.setMethodCallHandler(
        [this](const MethodCall& call, std::shared_ptr<MethodResponder> responder) { handle(call, *responder); });
}

void UrlLauncherPlugin::handle(const MethodCall& call, MethodResponder& responder) {
    if (call.method != "launch") {
        responder.notImplemented();
        return;
    }
    const Value* url = call.arguments.find("url");
    const std::string* text = url != nullptr ? url->getIf<std::string>() : nullptr;
    if (text == nullptr) {
        responder.error("arguments", "Expected a map with the text \"url\".");
        return;
    }
    if (!isLaunchableUrl(*text)) {
        responder.error("invalid_url", "Only http, https and tg links can be opened.");
        return;
    }
    responder.success(Value(_opener->open(*text)));
}

}  // namespace tarvo::plugins

void TarvoUrlLauncherPluginRegisterWithRegistrar(TarvoPluginRegistrarRef registrar) {
    using tarvo::plugins::UrlLauncherPlugin;
    tarvo::plugins::detail::registerPlugin<UrlLauncherPlugin>(
        registrar, UrlLauncherPlugin::pluginName, [](tarvo::channel::BinaryMessenger& messenger) {
            return std::make_unique<UrlLauncherPlugin>(messenger, tarvo::plugins::makeSystemUrlOpener());
        });
}
