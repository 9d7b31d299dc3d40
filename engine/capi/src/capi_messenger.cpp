/*
 * Carries C++ channel handlers and replies over the engine's C functions, which take only a
 * function pointer and a user-data pointer. A reply callback travels as a heap object that
 * deliverReply takes back and frees, while a handler lives in a slot whose address the engine
 * holds. Each received message reaches its handler with a responder that carries the response
 * handle, so the answer may come later. The engine is told of a change before the old slot is
 * freed, or it would call through a dangling pointer.
 */
#include "tarvo/engine/capi_messenger.hpp"

#include "tarvo/channel/uncaught_errors.hpp"

#include <utility>

namespace tarvo::engine {
namespace {

channel::Bytes copyBytes(const uint8_t* data, size_t size) {
    return data == nullptr ? channel::Bytes{} : channel::Bytes(data, data + size);
}

// Answers one message received from the engine, exactly once.
class CApiResponder final : public channel::BinaryResponder {
public:
    CApiResponder(TarvoMessengerRef messenger, const TarvoResponseHandle* handle)
        : _messenger(messenger), _handle(handle) {}

    // A responder dropped unanswered sends the empty reply, "not implemented"; after an earlier
    // answer this does nothing.
    ~CApiResponder() override { respond({}); }

    bool respond(channel::Bytes reply) override {
        if (_answered) {
            return false;
        }
        // Set before the call and kept even when the engine refuses the handle, so there is no
        // second attempt.
        _answered = true;
        return TarvoMessengerSendResponse(_messenger, _handle, reply.data(), reply.size());
    }

    bool answered() const override { return _answered; }

private:
    TarvoMessengerRef _messenger;
    const TarvoResponseHandle* _handle;
    bool _answered = false;
};

void deliverReply(const uint8_t* reply, size_t replySize, bool channelMissing, void* userData) {
    const std::unique_ptr<channel::BinaryReply> callback(static_cast<channel::BinaryReply*>(userData));
    // Exceptions must not unwind into the engine's C frames.
    channel::invokeReportingErrors("a channel reply handler", [&] {
        if (channelMissing) {
            (*callback)(std::nullopt);
        } else {
            (*callback)(copyBytes(reply, replySize));
        }
    });
}

}  // namespace

struct CApiMessenger::HandlerSlot {
    channel::HandlerToken token;
    channel::BinaryHandler handler;

    static void deliver(TarvoMessengerRef messenger, const TarvoMessengerMessage* message, void* userData) {
        // A copy: the handler may replace or remove itself (and so this slot) while it runs.
        const channel::BinaryHandler handler = static_cast<HandlerSlot*>(userData)->handler;
        // If the handler throws or lets go of the responder, the last reference to it still
        // answers the message.
        auto responder = std::make_shared<CApiResponder>(messenger, message->response_handle);
        channel::invokeReportingErrors("a channel handler", [&] {
            handler(copyBytes(message->message, message->message_size), std::move(responder));
        });
    }
};

CApiMessenger::CApiMessenger(TarvoMessengerRef messenger) : _messenger(messenger) {}

CApiMessenger::~CApiMessenger() {
    for (const auto& [channel, slot] : _handlers) {
        release(channel, *slot);
    }
}

void CApiMessenger::release(const std::string& channel, HandlerSlot& slot) {
    // All slots share one deliver function, so the slot's address is what tells this registration
    // from a newer one.
    TarvoMessengerRemoveCallback(_messenger, channel.c_str(), &HandlerSlot::deliver, &slot);
}

void CApiMessenger::send(const std::string& channel, channel::Bytes message, channel::BinaryReply reply) {
    if (!reply) {
        TarvoMessengerSend(_messenger, channel.c_str(), message.data(), message.size());
        return;
    }
    auto callback = std::make_unique<channel::BinaryReply>(std::move(reply));
    // Ownership passes only on success. release() does not touch the object, so deliverReply may
    // already have freed it during the call.
    if (TarvoMessengerSendWithReply(_messenger, channel.c_str(), message.data(), message.size(), &deliverReply,
                                    callback.get())) {
        callback.release();  // deliverReply owns it now
    } else {
        (*callback)(std::nullopt);
    }
}

channel::HandlerToken CApiMessenger::setHandler(const std::string& channel, channel::BinaryHandler handler) {
    // Unlike removeHandler, this checks no token and also removes a handler set by another
    // messenger. The returned 0 matches no slot, as tokens start at 1.
    if (!handler) {
        TarvoMessengerSetCallback(_messenger, channel.c_str(), nullptr, nullptr);
        _handlers.erase(channel);
        return 0;
    }
    auto slot = std::make_unique<HandlerSlot>(HandlerSlot{++_lastToken, std::move(handler)});
    TarvoMessengerSetCallback(_messenger, channel.c_str(), &HandlerSlot::deliver, slot.get());
    const channel::HandlerToken token = slot->token;
    // Frees any earlier slot of the channel, which the engine stopped using at the call above.
    _handlers[channel] = std::move(slot);
    return token;
}

void CApiMessenger::removeHandler(const std::string& channel, channel::HandlerToken token) {
    const auto it = _handlers.find(channel);
    // After two setHandler calls returning 1 and 2 for one channel, removing with 1 leaves the
    // second handler in place.
    if (it == _handlers.end() || it->second->token != token) {
        return;
    }
    release(channel, *it->second);
    _handlers.erase(it);
}

}  // namespace tarvo::engine
