#pragma once
// A minimal in-process engine for tests: the C messenger functions over a local messenger
// pair, the way a real engine provides them. The "host" side is reached through the C
// interface; the "app" side is the pair's other endpoint.

#include "tarvo/channel/messenger.hpp"
#include "tarvo/engine/capi_messenger_bridge.hpp"
#include "tarvo_engine.h"

#include <memory>


namespace tarvo::engine::test {

class TestEngine {
public:
    explicit TestEngine(channel::TaskPoster poster = {}) : _channels(std::move(poster)) {}

    TarvoMessengerRef messenger() const { return _bridge->handle(); }
    TarvoPluginRegistrarRef registrar() { return &_registrar; }
    channel::BinaryMessenger& app() { return _channels.app(); }
    void destroyBridge() { _bridge.reset(); }

private:
    channel::LocalMessengerPair _channels;
    std::unique_ptr<CApiMessengerBridge> _bridge = std::make_unique<CApiMessengerBridge>(_channels.host());
    TarvoPluginRegistrar _registrar{_bridge->handle()};
};

}  // namespace tarvo::engine::test
