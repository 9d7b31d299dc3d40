#pragma once
// Binary standard codec for values and for method calls and replies.

#include "tarvo/channel/method.hpp"
#include "tarvo/channel/value.hpp"

#include <stdexcept>
#include <string>

namespace tarvo::channel {

// Raised for bytes that are not a valid encoding (truncated, unknown type tag, over-long
// size, trailing bytes). Decoding never reads past the given buffer.
class DecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class StandardCodec {
public:
    static Bytes encode(const Value& value);
    static Value decode(const Bytes& bytes);
    static Value decode(const std::uint8_t* data, std::size_t size);
};

// Envelopes: a call is method name then arguments; a reply is success (0, value) or
// error (1, code, message, details); an empty reply means "not implemented".
class StandardMethodCodec {
public:
    static Bytes encodeMethodCall(const MethodCall& call);
    static MethodCall decodeMethodCall(const Bytes& bytes);

    static Bytes encodeSuccess(const Value& result);
    static Bytes encodeError(const MethodError& error);
    static Bytes encodeNotImplemented() { return {}; }
    // Decodes a reply that arrived; `channelMissing` is decided by the messenger, not here.
    static MethodResult decodeReply(const Bytes& bytes);
};

}  // namespace tarvo::channel
