#pragma once
// The engine side of the C messenger: one shared implementation of the TarvoMessenger*
// functions over a channel::BinaryMessenger endpoint.
//
// An engine links this library, which defines the exported TarvoMessenger* functions and
// TarvoPluginRegistrarGetMessenger. The engine owns one bridge per messenger and hands out
// `handle()` from TarvoEngineGetMessenger and, inside a TarvoPluginRegistrar, from
// TarvoEngineGetPluginRegistrar:
//
//     struct TarvoEngine {
//         tarvo::channel::LocalMessengerPair channels{postToEventLoop};
//         tarvo::engine::CApiMessengerBridge messenger{channels.host()};  // after `channels`
//     };
//
// Each received message gets a response handle that stays valid until it is answered through
// sendResponse; a second answer, or an unknown handle, is refused (false). Handles still open
// when the bridge is destroyed are answered "not implemented", and the bridge removes the
// handlers it set on the endpoint, which must outlive it. Replies to messages sent through the
// bridge reach their C callback even after the bridge is gone (they do not refer to it); a
// reply the endpoint drops (because it was destroyed first) never calls back.

#include "tarvo/channel/messenger.hpp"
#include "tarvo_engine.h"

#include <map>
#include <memory>
#include <set>
#include <string>

struct TarvoMessenger;

// What a plug-in registrar gives a plug-in: the host side's messenger.
struct TarvoPluginRegistrar {
    TarvoMessengerRef messenger;
};

namespace tarvo::engine {

class CApiMessengerBridge {
public:
    explicit CApiMessengerBridge(channel::BinaryMessenger& endpoint);
    ~CApiMessengerBridge();
    CApiMessengerBridge(const CApiMessengerBridge&) = delete;
    CApiMessengerBridge& operator=(const CApiMessengerBridge&) = delete;

    TarvoMessengerRef handle() const;

    static bool send(TarvoMessengerRef messenger, const char* channel, const uint8_t* message, size_t message_size);
    static bool sendWithReply(TarvoMessengerRef messenger, const char* channel, const uint8_t* message,
                              size_t message_size, TarvoBinaryReply reply, void* user_data);
    static bool sendResponse(TarvoMessengerRef messenger, const TarvoResponseHandle* handle, const uint8_t* data,
                             size_t data_size);
    static void setCallback(TarvoMessengerRef messenger, const char* channel, TarvoMessageCallback callback,
                            void* user_data);

private:
    channel::BinaryMessenger& _endpoint;
    std::unique_ptr<TarvoMessenger> _handle;
    std::set<std::string> _channels;  // channels whose handler this bridge set
    std::map<const TarvoResponseHandle*, std::unique_ptr<TarvoResponseHandle>> _openResponses;
};

}  // namespace tarvo::engine
