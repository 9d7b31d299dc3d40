#pragma once
// The engine side of the C messenger: one shared implementation of the TarvoMessenger*
// functions over a channel::BinaryMessenger endpoint.
//
// An engine links this library, which defines the exported TarvoMessenger* and
// TarvoPluginRegistrar* functions. The engine owns one bridge per messenger and hands out
// `handle()` from TarvoEngineGetMessenger and, through its plug-in registry
// (plugin_registry.hpp), from TarvoEngineGetPluginRegistrar:
//
//     struct TarvoEngine {
//         tarvo::channel::LocalMessengerPair channels{postToEventLoop};
//         tarvo::engine::CApiMessengerBridge messenger{channels.host(), postToEventLoop};  // after `channels`
//         tarvo::engine::PluginRegistry plugins{messenger.handle()};       // after `messenger`
//     };
//
// Each received message gets a response handle, a number that only ever increases, valid until
// it is answered through sendResponse; a second answer, or an unknown handle, is refused
// (false). Handles still open when the bridge is destroyed are answered "not implemented", and
// the bridge removes the handlers it set on the endpoint (those still its own), which must
// outlive it. Replies to messages sent through the bridge reach their C callback even after
// the bridge is gone (they do not refer to it); a reply the endpoint drops (because it was
// destroyed first) never calls back. Tasks posted through the bridge (TarvoMessengerPostTask)
// go to `poster`, which must take tasks from any thread and run them on the main thread. A
// bridge without a poster (an engine with no loop to run them on) drops every task at once: it is
// called with `dropped` true, never run, since running it on the caller's thread would do main-
// thread work there.

#include "tarvo/channel/messenger.hpp"
#include "tarvo_engine.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

struct TarvoMessenger;

namespace tarvo::engine {

class CApiMessengerBridge {
public:
    CApiMessengerBridge(channel::BinaryMessenger& endpoint, channel::TaskPoster poster);
    ~CApiMessengerBridge();
    CApiMessengerBridge(const CApiMessengerBridge&) = delete;
    CApiMessengerBridge& operator=(const CApiMessengerBridge&) = delete;

    TarvoMessengerRef handle() const;

    static bool send(TarvoMessengerRef messenger, const char* channel, const uint8_t* message, size_t message_size);
    static bool sendWithReply(TarvoMessengerRef messenger, const char* channel, const uint8_t* message,
                              size_t message_size, TarvoBinaryReply reply, void* user_data);
    static bool postTask(TarvoMessengerRef messenger, TarvoTask task, void* user_data);
    static bool sendResponse(TarvoMessengerRef messenger, const TarvoResponseHandle* handle, const uint8_t* data,
                             size_t data_size);
    static void setCallback(TarvoMessengerRef messenger, const char* channel, TarvoMessageCallback callback,
                            void* user_data);
    static void removeCallback(TarvoMessengerRef messenger, const char* channel, TarvoMessageCallback callback,
                               void* user_data);

private:
    // A C callback this bridge set on the endpoint, under the endpoint's token.
    struct Callback {
        TarvoMessageCallback callback;
        void* userData;
        channel::HandlerToken token;
    };

    void deliver(const std::string& channel, TarvoMessageCallback callback, void* userData, channel::Bytes message,
                 std::shared_ptr<channel::BinaryResponder> responder);

    channel::BinaryMessenger& _endpoint;
    const channel::TaskPoster _poster;
    std::unique_ptr<TarvoMessenger> _handle;
    std::map<std::string, Callback> _callbacks;
    std::map<std::uint64_t, std::shared_ptr<channel::BinaryResponder>> _openResponses;
    std::uint64_t _lastResponseId = 0;
};

}  // namespace tarvo::engine
