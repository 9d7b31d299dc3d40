// The channel codec's value decoder: any bytes decode or fail with DecodeError, and a decoded
// value encodes to a form that decodes and encodes again to the same bytes.

#include "fuzz_check.hpp"

#include "tarvo/channel/codec.hpp"

using tarvo::channel::Bytes;
using tarvo::channel::DecodeError;
using tarvo::channel::StandardCodec;
using tarvo::channel::Value;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Value value;
    try {
        value = StandardCodec::decode(data, size);
    } catch (const DecodeError &) {
        return 0;
    }
    const Bytes encoded = StandardCodec::encode(value);
    tarvo::fuzz::check(StandardCodec::encode(StandardCodec::decode(encoded)) == encoded,
                       "a decoded value encodes, decodes and encodes again to the same bytes");
    return 0;
}
