/*
 * Lets C callers use a BinaryMessenger through an opaque messenger reference. Each static entry
 * point turns the reference back into its bridge and checks its arguments before touching the
 * endpoint. An incoming message reaches deliver through the handler that setCallback installs;
 * deliver parks the responder in _openResponses under a numeric id and hands that id out as the
 * response handle, which sendResponse redeems once. The two maps are used without a lock, so
 * callbacks and responses must be handled on one thread.
 */
#include "tarvo/engine/capi_messenger_bridge.hpp"

#include <utility>

struct TarvoMessenger {
    // Points back without owning: the bridge owns this struct through _handle, so a reference is
    // usable only while its bridge lives.
    tarvo::engine::CApiMessengerBridge* bridge;
};

namespace tarvo::engine {
namespace {

CApiMessengerBridge* bridgeOf(TarvoMessengerRef messenger) {
    return messenger == nullptr ? nullptr : messenger->bridge;
}

// A null message passes only with size 0: (null, 0) is an empty message, (null, 4) is refused.
bool validMessage(const char* channel, const uint8_t* message, size_t size) {
    return channel != nullptr && (message != nullptr || size == 0);
}

channel::Bytes copyBytes(const uint8_t* data, size_t size) {
    return size == 0 ? channel::Bytes{} : channel::Bytes(data, data + size);
}

// A response handle carries its id in place of an address; it is never dereferenced. Ids start
// at 1, so no handle is null.
const TarvoResponseHandle* handleFor(std::uint64_t id) {
    return reinterpret_cast<const TarvoResponseHandle*>(static_cast<std::uintptr_t>(id));
}

std::uint64_t idOf(const TarvoResponseHandle* handle) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle));
}

// A posted C task, called exactly once: run, or dropped unrun as the last copy of its posted
// function goes.
class PostedTask {
public:
    PostedTask(TarvoTask task, void* userData) : _task(task), _userData(userData) {}
    ~PostedTask() {
        if (!_called) {
            // The second argument tells the task its fate: true when dropped, false when run.
            _task(_userData, true);
        }
    }
    PostedTask(const PostedTask&) = delete;
    PostedTask& operator=(const PostedTask&) = delete;

    void run() {
        // Set before the call, so the destructor does not call the task a second time even if it
        // throws.
        _called = true;
        _task(_userData, false);
    }

private:
    TarvoTask _task;
    void* _userData;
    bool _called = false;
};

}  // namespace

CApiMessengerBridge::CApiMessengerBridge(channel::BinaryMessenger& endpoint, channel::TaskPoster poster)
    : _endpoint(endpoint),
      _poster(std::move(poster)),
      _handle(std::make_unique<TarvoMessenger>(TarvoMessenger{this})) {}

CApiMessengerBridge::~CApiMessengerBridge() {
    // Handlers go before the open responses, so no new delivery can add one meanwhile. Removing by
    // token spares a handler that someone else has since set on the same channel.
    for (const auto& [channel, callback] : _callbacks) {
        _endpoint.removeHandler(channel, callback.token);
    }
    // Dropping the responders answers them "not implemented".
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
    // Without a reply function the endpoint gets no reply handler at all, so the lambda below
    // never has to check for null.
    if (reply == nullptr) {
        bridge->_endpoint.send(channel, copyBytes(message, message_size));
        return true;
    }
    bridge->_endpoint.send(channel, copyBytes(message, message_size),
                           [reply, user_data](std::optional<channel::Bytes> bytes) {
                               // No bytes means no handler was set on the channel, reported as
                               // (nullptr, 0, true). An empty reply still counts as an answer and
                               // arrives with size 0 and false. The reply data belongs to this
                               // lambda, so the C side must copy what it keeps.
                               if (bytes) {
                                   reply(bytes->data(), bytes->size(), false, user_data);
                               } else {
                                   reply(nullptr, 0, true, user_data);
                               }
                           });
    return true;
}

// Returning false means the task is not called at all, so the caller still has its user data to
// clean up. Returning true means the task has taken over that duty, even if it was dropped.
bool CApiMessengerBridge::postTask(TarvoMessengerRef messenger, TarvoTask task, void* user_data) {
    CApiMessengerBridge* bridge = bridgeOf(messenger);
    if (bridge == nullptr || task == nullptr) {
        return false;
    }
    // Shared because std::function needs copyable captures; the task object dies with the last
    // copy, which is what detects a drop.
    auto posted = std::make_shared<PostedTask>(task, user_data);
    // Without a poster there is no way to the main thread: the task is dropped here and now,
    // never run on the caller's thread.
    if (bridge->_poster) {
        bridge->_poster([posted] { posted->run(); });
    }
    return true;
}

bool CApiMessengerBridge::sendResponse(TarvoMessengerRef messenger, const TarvoResponseHandle* handle,
                                       const uint8_t* data, size_t data_size) {
    CApiMessengerBridge* bridge = bridgeOf(messenger);
    if (bridge == nullptr || (data == nullptr && data_size != 0)) {
        return false;
    }
    // A null handle becomes id 0, which no delivery uses, so it is refused like an unknown or
    // already answered one.
    const auto it = bridge->_openResponses.find(idOf(handle));
    if (it == bridge->_openResponses.end()) {
        return false;
    }
    // Taken out first: answering may run the caller's reply, which may send again.
    const std::shared_ptr<channel::BinaryResponder> responder = std::move(it->second);
    bridge->_openResponses.erase(it);
    // Size 0 sends an empty reply, which the method codec reads as "not implemented".
    return responder->respond(copyBytes(data, data_size));
}

void CApiMessengerBridge::setCallback(TarvoMessengerRef messenger, const char* channel,
                                      TarvoMessageCallback callback, void* user_data) {
    CApiMessengerBridge* bridge = bridgeOf(messenger);
    if (bridge == nullptr || channel == nullptr) {
        return;
    }
    if (callback == nullptr) {
        // An empty handler clears the channel whoever set it, unlike removeCallback, which checks
        // ownership.
        bridge->_endpoint.setHandler(channel, {});
        bridge->_callbacks.erase(channel);
        return;
    }
    // The channel name is copied because the C string need not outlive this call. The raw bridge
    // pointer relies on the destructor removing the handler.
    const channel::HandlerToken token = bridge->_endpoint.setHandler(
        channel, [bridge, name = std::string(channel), callback, user_data](
                     channel::Bytes message, std::shared_ptr<channel::BinaryResponder> responder) {
            bridge->deliver(name, callback, user_data, std::move(message), std::move(responder));
        });
    // Overwrites the entry of an earlier callback on this channel, so its outdated token is
    // forgotten too.
    bridge->_callbacks[channel] = {callback, user_data, token};
}

void CApiMessengerBridge::removeCallback(TarvoMessengerRef messenger, const char* channel,
                                         TarvoMessageCallback callback, void* user_data) {
    CApiMessengerBridge* bridge = bridgeOf(messenger);
    if (bridge == nullptr || channel == nullptr) {
        return;
    }
    const auto it = bridge->_callbacks.find(channel);
    // Both the function and its user data must match, so an owner that was replaced cannot remove
    // its successor's callback.
    if (it == bridge->_callbacks.end() || it->second.callback != callback || it->second.userData != user_data) {
        return;
    }
    bridge->_endpoint.removeHandler(channel, it->second.token);
    bridge->_callbacks.erase(it);
}

void CApiMessengerBridge::deliver(const std::string& channel, TarvoMessageCallback callback, void* userData,
                                  channel::Bytes message, std::shared_ptr<channel::BinaryResponder> responder) {
    // Stored before the callback runs, so the callback may answer at once or keep the handle and
    // answer later.
    const std::uint64_t id = ++_lastResponseId;
    _openResponses.emplace(id, std::move(responder));
    // The channel and message pointers last only for the callback; the response handle stays good
    // until it is answered or the bridge goes.
    const TarvoMessengerMessage delivered{sizeof(TarvoMessengerMessage), channel.c_str(), message.data(),
                                          message.size(), handleFor(id)};
    callback(_handle.get(), &delivered, userData);
}

}  // namespace tarvo::engine
