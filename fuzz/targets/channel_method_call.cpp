// The method-call envelope: any bytes decode or fail with DecodeError, and a decoded call
// encodes to a form that decodes to the same method and encodes again to the same bytes.

#include "fuzz_check.hpp"

#include "tarvo/channel/codec.hpp"

using tarvo::channel::Bytes;
using tarvo::channel::DecodeError;
using tarvo::channel::MethodCall;
using tarvo::channel::StandardMethodCodec;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    MethodCall call;
    try {
        call = StandardMethodCodec::decodeMethodCall(Bytes(data, data + size));
    } catch (const DecodeError &) {
        return 0;
    }
    const Bytes encoded = StandardMethodCodec::encodeMethodCall(call);
    const MethodCall again = StandardMethodCodec::decodeMethodCall(encoded);
    tarvo::fuzz::check(again.method == call.method, "a re-encoded call keeps its method name");
    tarvo::fuzz::check(StandardMethodCodec::encodeMethodCall(again) == encoded,
                       "a decoded call encodes, decodes and encodes again to the same bytes");
    return 0;
}
