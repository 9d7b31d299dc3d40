#pragma once
// A channel messenger over the engine's C messenger, for code that embeds the engine (the
// host program, plug-ins): method channels are built on it like on any BinaryMessenger.

#include "tarvo/channel/messenger.hpp"
#include "tarvo_engine.h"

#include <map>
#include <memory>
#include <string>

namespace tarvo::engine {

// Lifetime: the engine behind `messenger` must outlive this object and every responder it
// handed to a handler. Handlers set through this object are removed when it is destroyed,
// unless another messenger over the same engine took their channel since. A send that the
// engine refuses is answered at once as "channel missing". An exception that escapes a handler
// or a reply goes to the uncaught-error sink.
class CApiMessenger final : public channel::BinaryMessenger {
public:
    explicit CApiMessenger(TarvoMessengerRef messenger);
    ~CApiMessenger() override;
    CApiMessenger(const CApiMessenger&) = delete;
    CApiMessenger& operator=(const CApiMessenger&) = delete;

    void send(const std::string& channel, channel::Bytes message, channel::BinaryReply reply = {}) override;
    channel::HandlerToken setHandler(const std::string& channel, channel::BinaryHandler handler) override;
    void removeHandler(const std::string& channel, channel::HandlerToken token) override;

private:
    struct HandlerSlot;
    void release(const std::string& channel, HandlerSlot& slot);

    TarvoMessengerRef _messenger;
    // Slots have stable addresses: the engine holds a pointer to each as its callback's data,
    // and removes a callback only for the slot it was set with.
    std::map<std::string, std::unique_ptr<HandlerSlot>> _handlers;
    channel::HandlerToken _lastToken = 0;
};

}  // namespace tarvo::engine
