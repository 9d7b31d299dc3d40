// The reply envelope: any bytes decode or fail with DecodeError, and a decoded reply encodes to
// a form that decodes to a reply of the same kind and encodes again to the same bytes.

#include "fuzz_check.hpp"

#include "tarvo/channel/codec.hpp"

using tarvo::channel::Bytes;
using tarvo::channel::DecodeError;
using tarvo::channel::MethodResult;
using tarvo::channel::StandardMethodCodec;

namespace {

Bytes encoded(const MethodResult &reply) {
    switch (reply.kind()) {
    case MethodResult::Kind::success:
        return StandardMethodCodec::encodeSuccess(reply.value());
    case MethodResult::Kind::error:
        return StandardMethodCodec::encodeError(reply.error());
    case MethodResult::Kind::notImplemented:
        return StandardMethodCodec::encodeNotImplemented();
    case MethodResult::Kind::channelMissing:
        break;
    }
    tarvo::fuzz::check(false, "a decoded reply is never a missing channel");
    return {};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    MethodResult reply = MethodResult::notImplemented();
    try {
        reply = StandardMethodCodec::decodeReply(Bytes(data, data + size));
    } catch (const DecodeError &) {
        return 0;
    }
    const Bytes bytes = encoded(reply);
    const MethodResult again = StandardMethodCodec::decodeReply(bytes);
    tarvo::fuzz::check(again.kind() == reply.kind(), "a re-encoded reply keeps its kind");
    tarvo::fuzz::check(again.error().code == reply.error().code && again.error().message == reply.error().message,
                       "a re-encoded error keeps its code and message");
    tarvo::fuzz::check(encoded(again) == bytes, "a decoded reply encodes, decodes and encodes again to the same bytes");
    return 0;
}
