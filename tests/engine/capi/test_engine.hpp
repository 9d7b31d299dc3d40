#pragma once
// A minimal in-process engine for tests: the C messenger and plug-in registrar functions over
// a local messenger pair, the way a real engine provides them. The "host" side is reached
// through the C interface; the "app" side is the pair's other endpoint.

#include "tarvo/channel/messenger.hpp"
#include "tarvo/engine/capi_messenger_bridge.hpp"
#include "tarvo/engine/plugin_registry.hpp"
#include "tarvo_engine.h"

#include <memory>
#include <string>

namespace tarvo::engine::test {

class TestEngine {
public:
    explicit TestEngine(channel::TaskPoster poster = {}) : _poster(poster), _channels(std::move(poster)) {}

    TarvoMessengerRef messenger() const { return _bridge->handle(); }
    TarvoPluginRegistrarRef registrar(const std::string& pluginName) { return &_plugins->registrar(pluginName); }
    channel::BinaryMessenger& app() { return _channels.app(); }
    // Shuts down as an engine does: the plug-ins first, then the messenger.
    void destroyBridge() {
        _plugins.reset();
        _bridge.reset();
    }

private:
    channel::TaskPoster _poster;
    channel::LocalMessengerPair _channels;
    std::unique_ptr<CApiMessengerBridge> _bridge = std::make_unique<CApiMessengerBridge>(_channels.host(), _poster);
    std::unique_ptr<PluginRegistry> _plugins = std::make_unique<PluginRegistry>(_bridge->handle());
};

}  // namespace tarvo::engine::test
