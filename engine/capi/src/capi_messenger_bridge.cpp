#include "tarvo/engine/capi_messenger_bridge.hpp"

#include <utility>

struct TarvoMessenger {
    tarvo::engine::CApiMessengerBridge* bridge;
};

struct TarvoResponseHandle {
    std::shared_ptr<tarvo::channel::BinaryResponder> responder;
};

namespace tarvo::engine {
namespace {

CApiMessengerBridge* bridgeOf(TarvoMessengerRef messenger) {
    return messenger == nullptr ? nullptr : messenger->bridge;
}

bool validMessage(const char* channel, const uint8_t* message, size_t size) {
    return channel != nullptr && (message != nullptr || size == 0);
}

channel::Bytes copyBytes(const uint8_t* data, size_t size) {
    return size == 0 ? channel::Bytes{} : channel::Bytes(data, data + size);
}

}  // namespace

CApiMessengerBridge::CApiMessengerBridge(channel::BinaryMessenger& endpoint)
    : _endpoint(endpoint), _handle(std::make_unique<TarvoMessenger>(TarvoMessenger{this})) {}

CApiMessengerBridge::~CApiMessengerBridge() {
    for (const std::string& channel : _channels) {
        _endpoint.setHandler(channel, {});
    }
    // Destroying the handles drops their responders, which answer "not implemented".
    _openResponses.clear();
}

TarvoMessengerRef CApiMessengerBridge::handle() const {
    return _handle.get();
}

bool CApiMessengerBridge::send(TarvoMessengerRef messenger, const char* channel, const uint8_t* message,
                               size_t message_size) {
    CApiMessengerBridge* bridge = bridgeOf(messenger);
    if (bridge == nullptr || !validMessage(channel, message, message_size)) {
        return false;
    }
    bridge->_endpoint.send(channel, copyBytes(message, message_size));
    return true;
}

bool CApiMessengerBridge::sendWithReply(TarvoMessengerRef messenger, const char* channel, const uint8_t* message,
                                        size_t message_size, TarvoBinaryReply reply, void* user_data) {
    CApiMessengerBridge* bridge = bridgeOf(messenger);
    if (bridge == nullptr || !validMessage(channel, message, message_size)) {
        return false;
    }
    if (reply == nullptr) {
        bridge->_endpoint.send(channel, copyBytes(message, message_size));
        return true;
    }
    bridge->_endpoint.send(channel, copyBytes(message, message_size),
                           [reply, user_data](std::optional<channel::Bytes> bytes) {
                               if (bytes) {
                                   reply(bytes->data(), bytes->size(), false, user_data);
                               } else {
                                   reply(nullptr, 0, true, user_data);
                               }
                           });
    return true;
}

bool CApiMessengerBridge::sendResponse(TarvoMessengerRef messenger, const TarvoResponseHandle* handle,
                                       const uint8_t* data, size_t data_size) {
    CApiMessengerBridge* bridge = bridgeOf(messenger);
    if (bridge == nullptr || (data == nullptr && data_size != 0)) {
        return false;
    }
    const auto it = bridge->_openResponses.find(handle);
    if (it == bridge->_openResponses.end()) {
        return false;
    }
    // Taken out first: answering may run the caller's reply, which may send again.
    const std::unique_ptr<TarvoResponseHandle> open = std::move(it->second);
    bridge->_openResponses.erase(it);
    return open->responder->respond(copyBytes(data, data_size));
}

void CApiMessengerBridge::setCallback(TarvoMessengerRef messenger, const char* channel,
                                      TarvoMessageCallback callback, void* user_data) {
    CApiMessengerBridge* bridge = bridgeOf(messenger);
    if (bridge == nullptr || channel == nullptr) {
        return;
    }
    if (callback == nullptr) {
        bridge->_endpoint.setHandler(channel, {});
        bridge->_channels.erase(channel);
        return;
    }
    bridge->_channels.insert(channel);
    bridge->_endpoint.setHandler(
        channel, [bridge, name = std::string(channel), callback, user_data](
                     channel::Bytes message, std::shared_ptr<channel::BinaryResponder> responder) {
            auto open = std::make_unique<TarvoResponseHandle>(TarvoResponseHandle{std::move(responder)});
            const TarvoResponseHandle* handle = open.get();
            bridge->_openResponses.emplace(handle, std::move(open));
            const TarvoMessengerMessage delivered{sizeof(TarvoMessengerMessage), name.c_str(), message.data(),
                                                  message.size(), handle};
            callback(bridge->handle(), &delivered, user_data);
        });
}

}  // namespace tarvo::engine
