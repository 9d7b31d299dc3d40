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
// handed to a handler. Handlers set through this object are removed when it is destroyed.
// A send that the engine refuses is answered at once as "channel missing".
class CApiMessenger final : public channel::BinaryMessenger {
public:
    explicit CApiMessenger(TarvoMessengerRef messenger);
    ~CApiMessenger() override;
    CApiMessenger(const CApiMessenger&) = delete;
    CApiMessenger& operator=(const CApiMessenger&) = delete;

    void send(const std::string& channel, channel::Bytes message, channel::BinaryReply reply = {}) override;
    void setHandler(const std::string& channel, channel::BinaryHandler handler) override;

private:
    struct HandlerSlot;
    TarvoMessengerRef _messenger;
    // Slots have stable addresses: the engine holds a pointer to each as its callback's data.
    std::map<std::string, std::unique_ptr<HandlerSlot>> _handlers;
};

}  // namespace tarvo::engine
