#pragma once
// Binary messages on named channels, in both directions, with replies that may come later.

#include "tarvo/channel/value.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarvo::channel {

// The reply to a sent message: the reply bytes, or nullopt when no handler is set on the
// channel. An empty byte string is a handler's "not implemented". A messenger calls every reply
// exactly once: a message dropped unanswered (the other side or the link went away first) is
// answered with an error reply of the code kReplyDroppedCode.
using BinaryReply = std::function<void(std::optional<Bytes> reply)>;

inline constexpr char kReplyDroppedCode[] = "reply_dropped";

// Answers one received message at most once. A responder dropped without answering
// answers "not implemented", so a caller never waits forever.
class BinaryResponder {
public:
    virtual ~BinaryResponder() = default;
    // Returns false (and sends nothing) when this message was already answered.
    virtual bool respond(Bytes reply) = 0;
    virtual bool answered() const = 0;
};

using BinaryHandler = std::function<void(Bytes message, std::shared_ptr<BinaryResponder> responder)>;

// Names one setting of a channel's handler; tokens are never reused by a messenger, and 0 names
// no handler.
using HandlerToken = std::uint64_t;

class BinaryMessenger {
public:
    virtual ~BinaryMessenger() = default;
    // `reply` may be empty when the sender does not want an answer.
    virtual void send(const std::string& channel, Bytes message, BinaryReply reply = {}) = 0;
    // Replaces the channel's handler and answers the token of this setting; an empty handler
    // removes whatever handler the channel has and answers 0.
    virtual HandlerToken setHandler(const std::string& channel, BinaryHandler handler) = 0;
    // Removes the channel's handler only while it is still the one set under `token`, so an
    // owner that was replaced leaves its successor alone.
    virtual void removeHandler(const std::string& channel, HandlerToken token) = 0;
};

// Runs a task later on the owner's event loop; deliveries and replies go through it so no
// handler runs inside the caller's stack. The default runs tasks at once.
using TaskPoster = std::function<void(std::function<void()> task)>;

// Two linked in-process endpoints: what one side sends reaches the other side's handlers.
// The engine links the host with the application this way; tests use it directly.
class LocalMessengerPair {
public:
    explicit LocalMessengerPair(TaskPoster poster = {});
    ~LocalMessengerPair();
    LocalMessengerPair(const LocalMessengerPair&) = delete;
    LocalMessengerPair& operator=(const LocalMessengerPair&) = delete;

    BinaryMessenger& host();
    BinaryMessenger& app();

private:
    struct Shared;
    std::shared_ptr<Shared> _shared;
};

}  // namespace tarvo::channel
