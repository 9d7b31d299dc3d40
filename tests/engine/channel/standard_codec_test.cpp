/*
 * Checks how values and method envelopes turn into bytes and back, and how damaged bytes are
 * refused. Three tables feed parameterized suites: one round-trips values, one compares exact
 * bytes in both directions, and one expects a DecodeError for malformed input. Separate tests add
 * what does not fit a table, such as cutting a message at each length or nesting lists up to the
 * limit. The bytes follow one layout: a tag, then a size and padding where needed, then the
 * content, with alignment counted from the start of the whole message. The last tests cover Value
 * itself, its map lookup and its integer conversions.
 */
#include "tarvo/channel/codec.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

namespace tarvo::channel {
namespace {

using Map = Value::Map;
using List = Value::List;

// Takes ints so that a table can mix numbers and characters. Each must lie between 0 and 255,
// since the cast keeps only the low eight bits.
Bytes bytesOf(std::initializer_list<int> values) {
    Bytes out;
    for (const int v : values) {
        out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

struct RoundTripCase {
    // Becomes part of the generated test name, so it must be unique within its table and use only
    // letters, digits and underscores.
    const char* name;
    Value value;
};

// GoogleTest finds this function through the argument's namespace and prints the short name on a
// failure, instead of a dump of the object's bytes.
void PrintTo(const RoundTripCase& c, std::ostream* os) {
    *os << c.name;
}

class RoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, DecodesToTheSameValueAndType) {
    const Value& original = GetParam().value;
    const Value decoded = StandardCodec::decode(StandardCodec::encode(original));
    EXPECT_EQ(decoded, original);
    // Compares which alternative is held, so a value that came back as another type is caught on
    // its own.
    EXPECT_EQ(decoded.storage().index(), original.storage().index());
}

// Builds a map whose keys are out of alphabetical order and of several types: text, int32, null
// and a list. The truncation test uses it too, so a new entry here also adds cut positions there.
Value nestedMap() {
    Value inner;
    inner.set("zeta", 1);
    inner.set("alpha", List{Value(), Value(true), Value("x")});
    Value outer;
    outer.set("second", inner);
    outer.set("first", Bytes{1, 2, 3});
    outer.set(std::int32_t{7}, "int key");
    outer.set(Value(), "null key");
    outer.set(List{Value(1), Value(2)}, "list key");
    return outer;
}

// The int64 scalars lie outside the int32 range, because a smaller one comes back as int32 and
// would fail the type check: 2147483648 is one above the int32 maximum and -2147483649 one below
// the minimum. Arrays have no such limit, as their tag fixes the element width. The text with a
// zero byte passes its length, 3, since the string would otherwise end after the first letter. A
// NaN cannot be listed, as it does not compare equal to itself.
INSTANTIATE_TEST_SUITE_P(
    Values, RoundTrip,
    testing::Values(
        RoundTripCase{"null", Value()},
        RoundTripCase{"true", Value(true)},
        RoundTripCase{"false", Value(false)},
        RoundTripCase{"int32_zero", Value(std::int32_t{0})},
        RoundTripCase{"int32_min", Value(std::numeric_limits<std::int32_t>::min())},
        RoundTripCase{"int32_max", Value(std::numeric_limits<std::int32_t>::max())},
        RoundTripCase{"int64_min", Value(std::numeric_limits<std::int64_t>::min())},
        RoundTripCase{"int64_max", Value(std::numeric_limits<std::int64_t>::max())},
        RoundTripCase{"int64_above_int32", Value(std::int64_t{2147483648})},
        RoundTripCase{"int64_below_int32", Value(std::int64_t{-2147483649})},
        RoundTripCase{"double", Value(3.25)},
        RoundTripCase{"double_negative", Value(-1e300)},
        RoundTripCase{"double_denormal", Value(std::numeric_limits<double>::denorm_min())},
        RoundTripCase{"double_infinity", Value(-std::numeric_limits<double>::infinity())},
        RoundTripCase{"empty_text", Value("")},
        RoundTripCase{"ascii_text", Value("hello")},
        RoundTripCase{"russian_text", Value("Подключено")},
        RoundTripCase{"chinese_text", Value("已连接")},
        RoundTripCase{"emoji_text", Value("🇷🇺 ok 🚀")},
        RoundTripCase{"text_with_nul", Value(std::string("a\0b", 3))},
        RoundTripCase{"text_of_254_bytes", Value(std::string(254, 'x'))},
        RoundTripCase{"text_of_65536_bytes", Value(std::string(65536, 'y'))},
        RoundTripCase{"empty_bytes", Value(Bytes{})},
        RoundTripCase{"bytes", Value(Bytes{0, 255, 7})},
        RoundTripCase{"empty_int32_array", Value(Int32List{})},
        RoundTripCase{"int32_array", Value(Int32List{0, -1, std::numeric_limits<std::int32_t>::min()})},
        RoundTripCase{"int64_array_of_small_values", Value(Int64List{1, -1})},  // stays int64 per element
        RoundTripCase{"int64_array", Value(Int64List{std::numeric_limits<std::int64_t>::max(), 0})},
        RoundTripCase{"float32_array", Value(Float32List{1.5f, -0.0f, std::numeric_limits<float>::infinity()})},
        RoundTripCase{"float64_array", Value(Float64List{3.25, -1e300})},
        RoundTripCase{"arrays_in_a_list", Value(List{Value("x"), Value(Float64List{2.0}), Value(Bytes{1}),
                                                     Value(Int32List{7}), Value(Float32List{0.5f})})},
        RoundTripCase{"empty_list", Value(List{})},
        RoundTripCase{"list_of_mixed", Value(List{Value(), Value(1.5), Value("a"), Value(List{Value(List{})})})},
        RoundTripCase{"empty_map", Value(Map{})},
        RoundTripCase{"nested_ordered_map", nestedMap()}),
    [](const testing::TestParamInfo<RoundTripCase>& p) { return std::string(p.param.name); });

TEST(StandardCodec, Int64ValuesThatFit32BitsTravelAsInt32) {
    // The encoder chooses the width by value, so the int64 type of a small scalar is lost on the
    // way. A receiver that expects an int64 has to accept an int32 as well.
    const Value decoded = StandardCodec::decode(StandardCodec::encode(Value(std::int64_t{-5})));
    ASSERT_TRUE(decoded.is<std::int32_t>());
    EXPECT_EQ(decoded.as<std::int32_t>(), -5);
}

TEST(StandardCodec, NegativeZeroAndNanSurvive) {
    // Zero and negative zero compare equal, so only the sign bit can show that the sign survived.
    const Value zero = StandardCodec::decode(StandardCodec::encode(Value(-0.0)));
    ASSERT_TRUE(zero.is<double>());
    EXPECT_TRUE(std::signbit(zero.as<double>()));

    const Value nan = StandardCodec::decode(StandardCodec::encode(Value(std::nan(""))));
    ASSERT_TRUE(nan.is<double>());
    EXPECT_TRUE(std::isnan(nan.as<double>()));
}

TEST(StandardCodec, MapKeepsKeyOrder) {
    Value map;
    // This order is neither ascending nor descending, so a map that sorted its keys either way
    // would be caught.
    for (const char* key : {"c", "a", "b"}) {
        map.set(key, key);
    }
    const Value decoded = StandardCodec::decode(StandardCodec::encode(map));
    const auto& entries = decoded.as<Map>();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].first, Value("c"));
    EXPECT_EQ(entries[1].first, Value("a"));
    EXPECT_EQ(entries[2].first, Value("b"));
}

struct WireCase {
    const char* name;
    Value value;
    Bytes bytes;
};

void PrintTo(const WireCase& c, std::ostream* os) {
    *os << c.name;
}

class WireFormat : public testing::TestWithParam<WireCase> {};

TEST_P(WireFormat, EncodesExactBytes) {
    // Checking both directions against fixed bytes finds a mistake that encoder and decoder share,
    // which a round trip would let through.
    EXPECT_EQ(StandardCodec::encode(GetParam().value), GetParam().bytes);
    EXPECT_EQ(StandardCodec::decode(GetParam().bytes), GetParam().value);
}

// Appends the content to a handwritten header, so that a case spells out only the tag and the size
// bytes. The size given here must match the one in the header.
Bytes textWithSize(std::size_t size, Bytes header) {
    header.insert(header.end(), size, 'z');
    return header;
}

// Sizes up to 253 take one byte. A first byte of 254 announces two size bytes and 255 announces
// four, lowest byte first: 254 becomes 254, 254, 0 and 65536 becomes 255, 0, 0, 1, 0. Padding
// depends on the position in the message: a lone double has its tag at offset 0 and needs seven
// zeros to reach offset 8, while in a list of one the tag is at offset 2 and five zeros are
// enough. Text sizes count UTF-8 bytes, so the two-letter text has size 3.
INSTANTIATE_TEST_SUITE_P(
    Values, WireFormat,
    testing::Values(
        WireCase{"null", Value(), bytesOf({0})},
        WireCase{"true", Value(true), bytesOf({1})},
        WireCase{"false", Value(false), bytesOf({2})},
        WireCase{"int32", Value(-2), bytesOf({3, 0xFE, 0xFF, 0xFF, 0xFF})},
        WireCase{"int64", Value(std::int64_t{0x100000000}), bytesOf({4, 0, 0, 0, 0, 1, 0, 0, 0})},
        WireCase{"double_aligned_to_8", Value(1.0), bytesOf({6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F})},
        WireCase{"double_in_list", Value(List{Value(1.0)}),
                 bytesOf({12, 1, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F})},
        WireCase{"text_utf8", Value("дa"), bytesOf({7, 3, 0xD0, 0xB4, 'a'})},
        WireCase{"bytes", Value(Bytes{9, 8}), bytesOf({8, 2, 9, 8})},
        WireCase{"map", Value(Map{{Value("k"), Value()}}), bytesOf({13, 1, 7, 1, 'k', 0})},
        // Array elements start at a multiple of their size from the start of the message,
        // after the tag and the size.
        WireCase{"int32_array", Value(Int32List{1, -1}), bytesOf({9, 2, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF})},
        WireCase{"int32_array_needing_no_padding", Value(List{Value(Int32List{1})}), bytesOf({12, 1, 9, 1, 1, 0, 0, 0})},
        WireCase{"int64_array", Value(Int64List{1}), bytesOf({10, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0})},
        WireCase{"float32_array", Value(Float32List{1.0f}), bytesOf({14, 1, 0, 0, 0, 0, 0x80, 0x3F})},
        WireCase{"float64_array", Value(Float64List{1.0}),
                 bytesOf({11, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F})},
        WireCase{"empty_float64_array_still_pads", Value(Float64List{}), bytesOf({11, 0, 0, 0, 0, 0, 0, 0})},
        WireCase{"int64_array_after_a_text", Value(List{Value("ab"), Value(Int64List{2})}),
                 bytesOf({12, 2, 7, 2, 'a', 'b', 10, 1, 2, 0, 0, 0, 0, 0, 0, 0})},
        WireCase{"size_253_in_one_byte", Value(std::string(253, 'z')), textWithSize(253, bytesOf({7, 253}))},
        WireCase{"size_254_in_three_bytes", Value(std::string(254, 'z')), textWithSize(254, bytesOf({7, 254, 254, 0}))},
        WireCase{"size_65535_in_three_bytes", Value(std::string(65535, 'z')),
                 textWithSize(65535, bytesOf({7, 254, 0xFF, 0xFF}))},
        WireCase{"size_65536_in_five_bytes", Value(std::string(65536, 'z')),
                 textWithSize(65536, bytesOf({7, 255, 0, 0, 1, 0}))}),
    [](const testing::TestParamInfo<WireCase>& p) { return std::string(p.param.name); });

TEST(StandardMethodCodec, EnvelopesHaveExactBytes) {
    // A call has no envelope byte: it is the method name as a text value followed directly by the
    // arguments value.
    EXPECT_EQ(StandardMethodCodec::encodeMethodCall({"m", Value(5)}), bytesOf({7, 1, 'm', 3, 5, 0, 0, 0}));
    EXPECT_EQ(StandardMethodCodec::encodeSuccess(Value(true)), bytesOf({0, 1}));
    // The double after the envelope byte is aligned from the start of the whole reply.
    EXPECT_EQ(StandardMethodCodec::encodeSuccess(Value(1.0)),
              bytesOf({0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
    // Byte 1 marks an error; code, message and details follow as three values, here with null
    // details written as 0.
    EXPECT_EQ(StandardMethodCodec::encodeError({"c", "m", {}}), bytesOf({1, 7, 1, 'c', 7, 1, 'm', 0}));
    // Not implemented is the empty reply, so an encoded success or error must have at least its
    // envelope byte.
    EXPECT_TRUE(StandardMethodCodec::encodeNotImplemented().empty());
}

TEST(StandardMethodCodec, CallRoundTrips) {
    Value arguments;
    arguments.set("url", "https://example.org/путь");
    arguments.set("ratio", 0.5);
    const MethodCall call = StandardMethodCodec::decodeMethodCall(StandardMethodCodec::encodeMethodCall({"launch", arguments}));
    EXPECT_EQ(call.method, "launch");
    EXPECT_EQ(call.arguments, arguments);
}

TEST(StandardMethodCodec, RepliesDecodeToTheirKinds) {
    const MethodResult success = StandardMethodCodec::decodeReply(StandardMethodCodec::encodeSuccess(Value(2.5)));
    EXPECT_EQ(success.kind(), MethodResult::Kind::success);
    EXPECT_EQ(success.value(), Value(2.5));

    Value details;
    details.set("why", 3);
    const MethodResult error =
        StandardMethodCodec::decodeReply(StandardMethodCodec::encodeError({"arguments", "Expected a list.", details}));
    ASSERT_EQ(error.kind(), MethodResult::Kind::error);
    EXPECT_EQ(error.error().code, "arguments");
    EXPECT_EQ(error.error().message, "Expected a list.");
    EXPECT_EQ(error.error().details, details);
    // Asking an error result for its value gives null and does not throw.
    EXPECT_TRUE(error.value().isNull());

    // An empty reply is valid and has a meaning of its own, so the decoder must not treat it as a
    // truncated one.
    EXPECT_EQ(StandardMethodCodec::decodeReply({}).kind(), MethodResult::Kind::notImplemented);
}

TEST(StandardMethodCodec, ErrorMayCarryAFourthElement) {
    // code "c", message "m", details null, then a stack trace as text or as null
    for (const Bytes& reply : {bytesOf({1, 7, 1, 'c', 7, 1, 'm', 0, 7, 2, 'a', 't'}),
                               bytesOf({1, 7, 1, 'c', 7, 1, 'm', 0, 0})}) {
        // The extra element is accepted and leaves the other three as they would be without it.
        const MethodResult error = StandardMethodCodec::decodeReply(reply);
        ASSERT_EQ(error.kind(), MethodResult::Kind::error);
        EXPECT_EQ(error.error().code, "c");
        EXPECT_EQ(error.error().message, "m");
        EXPECT_TRUE(error.error().details.isNull());
    }
    EXPECT_THROW(StandardMethodCodec::decodeReply(bytesOf({1, 7, 1, 'c', 7, 1, 'm', 0, 1})), DecodeError);  // not a text
    EXPECT_THROW(StandardMethodCodec::decodeReply(bytesOf({1, 7, 1, 'c', 7, 1, 'm', 0, 0, 0})), DecodeError);  // fifth
}

TEST(StandardMethodCodec, ErrorWithNullMessageDecodesToEmptyMessage) {
    // The first 0 after the code is a null in place of the message, the second the null details.
    // Only the message may be null this way; a null code is refused, as the bad envelope test
    // shows.
    const MethodResult error = StandardMethodCodec::decodeReply(bytesOf({1, 7, 1, 'c', 0, 0}));
    ASSERT_EQ(error.kind(), MethodResult::Kind::error);
    EXPECT_EQ(error.error().code, "c");
    EXPECT_EQ(error.error().message, "");
}

// Copies exactly `size` bytes to the heap so that any over-read trips the address sanitizer.
Bytes prefix(const Bytes& bytes, std::size_t size) {
    // The size must not exceed that of the source, or the end iterator would lie past it.
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
}

TEST(StandardCodecMalformed, EveryTruncationOfARichValueThrows) {
    Value rich = nestedMap();
    rich.set("double", -0.125);
    rich.set("big", std::numeric_limits<std::int64_t>::max());
    // 300 is above 253, so the size takes three bytes, 254, 44, 1, and some of the cuts fall
    // between them.
    rich.set("long text", std::string(300, 'q'));
    const Bytes full = StandardCodec::encode(rich);
    // Starts at 0 because no bytes at all is not a value, and stops one short of the full length,
    // which does decode.
    for (std::size_t size = 0; size < full.size(); ++size) {
        const Bytes cut = prefix(full, size);
        EXPECT_THROW(StandardCodec::decode(cut), DecodeError) << "prefix of " << size << " bytes";
    }
}

TEST(StandardCodecMalformed, EveryTruncationOfEnvelopesThrows) {
    const Bytes call = StandardMethodCodec::encodeMethodCall({"method", Value(List{Value(1.5), Value("x")})});
    for (std::size_t size = 0; size < call.size(); ++size) {
        EXPECT_THROW(StandardMethodCodec::decodeMethodCall(prefix(call, size)), DecodeError) << size;
    }
    const Bytes error = StandardMethodCodec::encodeError({"code", "message", Value(7)});
    // Starts at 1, unlike the loop above, because a reply of length 0 is a valid not-implemented
    // reply.
    for (std::size_t size = 1; size < error.size(); ++size) {
        EXPECT_THROW(StandardMethodCodec::decodeReply(prefix(error, size)), DecodeError) << size;
    }
}

struct MalformedCase {
    const char* name;
    Bytes bytes;
};

void PrintTo(const MalformedCase& c, std::ostream* os) {
    *os << c.name;
}

class MalformedValue : public testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedValue, ThrowsDecodeErrorWithText) {
    // Written out instead of using EXPECT_THROW so that the message can be examined. An exception
    // of another type is not caught here and fails the case.
    try {
        StandardCodec::decode(GetParam().bytes);
        FAIL() << "decoded without error";
    } catch (const DecodeError& e) {
        EXPECT_STRNE(e.what(), "");
    }
}

// Writes two bytes per level, tag 12 for a list and a count of 1, then a 0 as the null inside the
// innermost list: depth 2 gives 12, 1, 12, 1, 0. The bytes are filled in by a loop, so even a huge
// depth needs no nested Value in the test.
Bytes deepLists(int depth) {
    Bytes out(static_cast<std::size_t>(depth) * 2, 0);
    for (int i = 0; i < depth; ++i) {
        out[static_cast<std::size_t>(i) * 2] = 12;
        out[static_cast<std::size_t>(i) * 2 + 1] = 1;
    }
    out.push_back(0);
    return out;
}

// Cases with a huge count claim up to 0xFFFFFFFF elements with hardly a byte behind them; they
// must end in a DecodeError, since a failed allocation would be the wrong exception. The int32
// array without its padding has a count of 0, yet its content would start at offset 4 and the
// message has only three bytes. In the trailing cases a complete value is followed by one more
// byte, which is an error too. Depth 65 is one more than the decoder accepts.
INSTANTIATE_TEST_SUITE_P(
    Bytes, MalformedValue,
    testing::Values(
        MalformedCase{"empty", {}},
        MalformedCase{"unknown_tag", bytesOf({99})},
        MalformedCase{"big_integer_tag", bytesOf({5, 1, '1'})},
        MalformedCase{"int32_array_without_its_padding", bytesOf({9, 0, 0})},
        MalformedCase{"int32_array_count_past_end", bytesOf({9, 2, 0, 0, 1, 0, 0, 0})},
        MalformedCase{"huge_int64_array_count", bytesOf({10, 255, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0})},
        MalformedCase{"float64_array_cut_inside_an_element", bytesOf({11, 1, 0, 0, 0, 0, 0, 0, 0, 0})},
        MalformedCase{"float32_array_count_past_end", bytesOf({14, 1, 0, 0, 0, 0})},
        MalformedCase{"unknown_tag_inside_list", bytesOf({12, 2, 0, 200})},
        MalformedCase{"text_size_past_end", bytesOf({7, 5, 'a'})},
        MalformedCase{"huge_4_byte_text_size", bytesOf({7, 255, 0xFF, 0xFF, 0xFF, 0xFF})},
        MalformedCase{"huge_list_count", bytesOf({12, 255, 0xFF, 0xFF, 0xFF, 0xFF, 0})},
        MalformedCase{"huge_map_count", bytesOf({13, 255, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0})},
        MalformedCase{"bytes_size_past_end", bytesOf({8, 254, 0x10, 0})},
        MalformedCase{"map_missing_value", bytesOf({13, 1, 0})},
        MalformedCase{"trailing_byte", bytesOf({0, 0})},
        MalformedCase{"trailing_after_list", bytesOf({12, 0, 1})},
        MalformedCase{"nesting_too_deep", deepLists(65)}),
    [](const testing::TestParamInfo<MalformedCase>& p) { return std::string(p.param.name); });

TEST(StandardCodecMalformed, NestingUpToTheLimitDecodes) {
    // 64 is the deepest nesting accepted; together with the case of 65 in the table, this fixes
    // the limit from both sides.
    EXPECT_NO_THROW(StandardCodec::decode(deepLists(64)));
}

TEST(StandardCodecMalformed, VeryDeepNestingThrowsInsteadOfOverflowingTheStack) {
    // The message is 2,000,001 bytes long. A decoder that recursed once per level without a limit
    // would crash the whole test program here instead of failing one test.
    EXPECT_THROW(StandardCodec::decode(deepLists(1'000'000)), DecodeError);
}

TEST(StandardMethodCodecMalformed, BadEnvelopesThrow) {
    // Each input in this test is complete except for the one fault named beside it, so the
    // exception cannot come from a message that merely ends early.
    EXPECT_THROW(StandardMethodCodec::decodeMethodCall(bytesOf({3, 1, 0, 0, 0, 0})), DecodeError);  // name not a text
    EXPECT_THROW(StandardMethodCodec::decodeMethodCall(bytesOf({7, 1, 'm', 0, 0})), DecodeError);    // trailing byte
    EXPECT_THROW(StandardMethodCodec::decodeReply(bytesOf({2, 0})), DecodeError);                    // unknown envelope
    EXPECT_THROW(StandardMethodCodec::decodeReply(bytesOf({0, 0, 0})), DecodeError);                 // trailing byte
    EXPECT_THROW(StandardMethodCodec::decodeReply(bytesOf({1, 0, 0, 0})), DecodeError);              // code not a text
    EXPECT_THROW(StandardMethodCodec::decodeReply(bytesOf({1, 7, 1, 'c', 3, 1, 0, 0, 0, 0})), DecodeError);  // message
}

TEST(Value, MapHelpers) {
    Value map;
    // A new Value is null, not a map. Lookup in it finds nothing, and the first set turns it into
    // a map.
    EXPECT_EQ(map.find("a"), nullptr);
    map.set("a", 1);
    map.set("b", 2);
    map.set("a", "replaced");
    ASSERT_NE(map.find("a"), nullptr);
    EXPECT_EQ(*map.find("a"), Value("replaced"));
    EXPECT_EQ(map.as<Map>().front().first, Value("a"));  // replaced in place, order kept
    EXPECT_EQ(map.as<Map>().size(), 2u);
    EXPECT_EQ(map.find(std::int32_t{1}), nullptr);      // keys compare by type and value
    // Lookup in a value that is not a map gives nullptr and does not throw, so callers need not
    // check the type first.
    EXPECT_EQ(Value("text").find("a"), nullptr);
}

TEST(Value, EveryIntegerTypeConvertsByItsWidth) {
    // Each of these was ambiguous on one of LP64 and LLP64 while only int32 and int64 had
    // constructors.
    EXPECT_TRUE(Value(short{-3}).is<std::int32_t>());
    EXPECT_TRUE(Value(7).is<std::int32_t>());
    EXPECT_TRUE(Value(std::uint16_t{65535}).is<std::int32_t>());
    // A long has 8 bytes on LP64 and 4 on LLP64, so the expected type depends on the platform.
    EXPECT_EQ(Value(7L).is<std::int64_t>(), sizeof(long) == 8);
    EXPECT_TRUE(Value(7LL).is<std::int64_t>());
    // 4000000000 fits an unsigned 32-bit integer but exceeds the int32 maximum of 2147483647, so
    // it has to be held as int64.
    EXPECT_EQ(Value(4000000000U), Value(std::int64_t{4000000000}));
    EXPECT_EQ(Value(std::size_t{9}), Value(std::int64_t{9}));
    EXPECT_EQ(Value(std::uint64_t{std::numeric_limits<std::int64_t>::max()}),
              Value(std::numeric_limits<std::int64_t>::max()));
    // No int64 can hold this value; the constructor throws instead of letting it wrap to -1.
    EXPECT_THROW(Value(std::numeric_limits<std::uint64_t>::max()), std::out_of_range);
    EXPECT_TRUE(Value(true).is<bool>());
    EXPECT_TRUE(Value(1.5f).is<double>());
}

TEST(Value, IntegerPicksTheNarrowestType) {
    // This function chooses the type by the number, where the constructors tested above go by the
    // width of the argument's type.
    EXPECT_TRUE(integer(std::numeric_limits<std::int32_t>::max()).is<std::int32_t>());
    EXPECT_TRUE(integer(std::numeric_limits<std::int32_t>::min()).is<std::int32_t>());
    // Widened to int64 before the addition, because adding 1 to the int32 maximum in int32 would
    // overflow. The subtraction below needs the same.
    EXPECT_TRUE(integer(std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1).is<std::int64_t>());
    EXPECT_TRUE(integer(std::int64_t{std::numeric_limits<std::int32_t>::min()} - 1).is<std::int64_t>());
}

}  // namespace
}  // namespace tarvo::channel
