// The engine's exported messenger and plug-in registrar functions, shared by every engine
// implementation.
#include "tarvo/engine/capi_messenger_bridge.hpp"
#include "tarvo/engine/plugin_registry.hpp"

using tarvo::engine::CApiMessengerBridge;

// True says the message was handed to the endpoint, not that anyone listens on the channel.
bool TarvoMessengerSend(TarvoMessengerRef messenger, const char* channel, const uint8_t* message, size_t message_size) {
    return CApiMessengerBridge::send(messenger, channel, message, message_size);
}

// When this returns false, reply is never called, so user_data remains the caller's to release.
bool TarvoMessengerSendWithReply(TarvoMessengerRef messenger, const char* channel, const uint8_t* message,
                                 size_t message_size, TarvoBinaryReply reply, void* user_data) {
    return CApiMessengerBridge::sendWithReply(messenger, channel, message, message_size, reply, user_data);
}

bool TarvoMessengerPostTask(TarvoMessengerRef messenger, TarvoTask task, void* user_data) {
    return CApiMessengerBridge::postTask(messenger, task, user_data);
}

// The first accepted response uses up the handle; a second call with it returns false.
bool TarvoMessengerSendResponse(TarvoMessengerRef messenger, const TarvoResponseHandle* handle, const uint8_t* data,
                                size_t data_size) {
    return CApiMessengerBridge::sendResponse(messenger, handle, data, data_size);
}

// A null callback clears the channel. Nothing is reported back, so a null messenger or channel is
// silently ignored.
void TarvoMessengerSetCallback(TarvoMessengerRef messenger, const char* channel, TarvoMessageCallback callback,
                               void* user_data) {
    CApiMessengerBridge::setCallback(messenger, channel, callback, user_data);
}

// Pass the same callback and user_data as when setting; any other pair leaves the channel as it
// is.
void TarvoMessengerRemoveCallback(TarvoMessengerRef messenger, const char* channel, TarvoMessageCallback callback,
                                  void* user_data) {
    CApiMessengerBridge::removeCallback(messenger, channel, callback, user_data);
}

// The messenger is borrowed from the registrar, so the caller must not free it.
TarvoMessengerRef TarvoPluginRegistrarGetMessenger(TarvoPluginRegistrarRef registrar) {
    return registrar == nullptr ? nullptr : registrar->messenger;
}

// Hands the plug-in to the registry, which later calls destroy on it. With a null registrar or
// registry nothing is stored and destroy is never called.
void TarvoPluginRegistrarSetPlugin(TarvoPluginRegistrarRef registrar, void* plugin, void (*destroy)(void* plugin)) {
    if (registrar != nullptr && registrar->registry != nullptr) {
        registrar->registry->setPlugin(*registrar, plugin, destroy);
    }
}
