/*
 * Carries method calls over a named binary channel in both directions, with StandardMethodCodec
 * turning calls and replies into bytes. An outgoing call is encoded and sent, and its reply bytes
 * become the MethodResult given to the caller's reply handler. An incoming message is decoded and
 * handed to the installed handler with a shared responder, which the handler may keep to answer
 * later. Bytes that do not decode become an error result on the calling side and an error reply on
 * the answering side.
 */
#include "tarvo/channel/method_channel.hpp"

#include "tarvo/channel/codec.hpp"
#include "tarvo/channel/uncaught_errors.hpp"

#include <exception>
#include <utility>

namespace tarvo::channel {

MethodResponder::MethodResponder(std::shared_ptr<BinaryResponder> binary) : _binary(std::move(binary)) {}

// The answered() test short-circuits: a second answer is neither encoded nor sent, and the method
// returns false. The other two answers work the same way.
bool MethodResponder::success(Value result) {
    return !answered() && _binary->respond(StandardMethodCodec::encodeSuccess(result));
}

bool MethodResponder::error(std::string code, std::string message, Value details) {
    return !answered() &&
           _binary->respond(StandardMethodCodec::encodeError({std::move(code), std::move(message), std::move(details)}));
}

bool MethodResponder::notImplemented() {
    return !answered() && _binary->respond(StandardMethodCodec::encodeNotImplemented());
}

bool MethodResponder::answered() const {
    return _binary->answered();
}

MethodChannel::MethodChannel(BinaryMessenger& messenger, std::string name)
    : _messenger(messenger), _name(std::move(name)), _alive(std::make_shared<char>()) {}

MethodChannel::~MethodChannel() {
    // Zero stands for "no handler installed", so a channel that only sends removes nothing.
    if (_handler != 0) {
        _messenger.removeHandler(_name, _handler);
    }
}

void MethodChannel::invokeMethod(const std::string& method, Value arguments, MethodReplyHandler onReply) {
    Bytes message = StandardMethodCodec::encodeMethodCall({method, std::move(arguments)});
    if (!onReply) {
        _messenger.send(_name, std::move(message));
        return;
    }
    // The reply holds only a weak token of this channel: once the channel is gone its reply
    // is dropped, so a reply handler may safely use the object that owns the channel.
    _messenger.send(_name, std::move(message),
                    [alive = std::weak_ptr<char>(_alive), onReply = std::move(onReply)](std::optional<Bytes> reply) {
                        if (alive.expired()) {
                            return;
                        }
                        // Kept when the reply is absent. A reply that is present but empty goes to
                        // decodeReply instead, which reads it as not implemented.
                        MethodResult result = MethodResult::channelMissing();
                        if (reply) {
                            try {
                                result = StandardMethodCodec::decodeReply(*reply);
                            } catch (const DecodeError& e) {
                                result = MethodResult::failure({"malformed_reply", e.what(), {}});
                            }
                        }
                        invokeReportingErrors("a channel reply handler", [&] { onReply(result); });
                    });
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) {
    if (!handler) {
        if (_handler != 0) {
            // The exchange clears the id in the same step, so the destructor will not remove this
            // handler again.
            _messenger.removeHandler(_name, std::exchange(_handler, 0));
        }
        return;
    }
    _handler = _messenger.setHandler(_name, [handler = std::move(handler)](Bytes message,
                                                                           std::shared_ptr<BinaryResponder> binary) {
        // Made before decoding, so that a malformed call can be answered too.
        auto responder = std::make_shared<MethodResponder>(std::move(binary));
        MethodCall call;
        try {
            call = StandardMethodCodec::decodeMethodCall(message);
        } catch (const DecodeError& e) {
            responder->error("malformed_call", e.what());
            return;
        }
        try {
            handler(call, responder);
        } catch (const std::exception& e) {
            // If the handler had already answered before it threw, this returns false and the
            // first answer stands.
            responder->error("handler_exception", e.what());
        } catch (...) {
            responder->error("handler_exception", "unknown exception");
        }
    });
}

}  // namespace tarvo::channel
