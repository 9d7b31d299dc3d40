/*
 * Converts Value trees, method calls and replies to and from the bytes of the standard codec.
 * Writer appends to a caller's buffer, while Reader moves a cursor over a byte range and throws
 * DecodeError on input it cannot accept. Both measure alignment from the start of the whole
 * message, so a message must go through one Writer or one Reader from its first byte, envelope
 * included. The codec functions at the end set these up, and those that read a message finish with
 * expectEnd(), so leftover bytes are refused.
 */
#include "tarvo/channel/codec.hpp"

#include <cstring>
#include <limits>
#include <string_view>
#include <type_traits>

namespace tarvo::channel {
namespace {

// Type tags of the standard codec. The hexadecimal big-integer tag (5) is not spoken here; it
// decodes as an unknown tag.
enum Tag : std::uint8_t {
    // These numbers go on the wire, so changing one breaks communication with every peer that uses
    // the old value.
    tagNull = 0,
    tagTrue = 1,
    tagFalse = 2,
    tagInt32 = 3,
    tagInt64 = 4,
    tagFloat64 = 6,
    tagString = 7,
    tagBytes = 8,
    tagInt32List = 9,
    tagInt64List = 10,
    tagFloat64List = 11,
    tagList = 12,
    tagMap = 13,
    tagFloat32List = 14,
};

// The tag of each number-array type; its elements start at a multiple of their own size from
// the start of the whole message, after the size.
template <typename T> constexpr Tag arrayTag();
template <> constexpr Tag arrayTag<std::int32_t>() { return tagInt32List; }
template <> constexpr Tag arrayTag<std::int64_t>() { return tagInt64List; }
template <> constexpr Tag arrayTag<float>() { return tagFloat32List; }
template <> constexpr Tag arrayTag<double>() { return tagFloat64List; }

// The unsigned integer with the same bits as a number-array element.
template <typename T> using BitsOf = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;

// An envelope is the first byte of a non-empty reply. Not implemented has no envelope: it is the
// empty reply.
constexpr std::uint8_t envelopeSuccess = 0;
constexpr std::uint8_t envelopeError = 1;

// Containers nest at most this deep; deeper input is refused instead of exhausting the stack.
constexpr int maxDepth = 64;

// Appends encoded values to a buffer it does not own, which must outlive it. The buffer should
// hold nothing but the current message, because align() counts from its beginning.
class Writer {
public:
    explicit Writer(Bytes& out) : _out(out) {}

    void byte(std::uint8_t b) { _out.push_back(b); }

    template <typename T> void little(T v) {
        static_assert(std::is_integral_v<T>);
        using U = std::make_unsigned_t<T>;
        // Shifting an unsigned copy puts the lowest byte first on any machine: the 32-bit value
        // 0x01020304 is written as 04 03 02 01.
        auto u = static_cast<U>(v);
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            _out.push_back(static_cast<std::uint8_t>(u & 0xFFu));
            u = static_cast<U>(u >> 8);
        }
    }

    // A size takes 1, 3 or 5 bytes. In hexadecimal, 253 is FD, 254 is FE FE 00, and 65536 is FF 00
    // 00 01 00. The first bytes 254 and 255 mark the longer forms, so they cannot stand for
    // themselves.
    void size(std::size_t n) {
        if (n < 254) {
            byte(static_cast<std::uint8_t>(n));
        } else if (n <= 0xFFFF) {
            byte(254);
            little(static_cast<std::uint16_t>(n));
        } else {
            if (n > std::numeric_limits<std::uint32_t>::max()) {
                throw std::length_error("value too large for the standard codec");
            }
            byte(255);
            little(static_cast<std::uint32_t>(n));
        }
    }

    // Doubles start at a multiple of 8 from the start of the whole message.
    void align(std::size_t alignment) {
        // A double that is a whole message has its tag at offset 0, zeros at 1 to 7 and its bits
        // from 8. In a success reply the envelope moves the tag to 1, and six zeros are enough.
        while (_out.size() % alignment != 0) {
            byte(0);
        }
    }

    void raw(const std::uint8_t* data, std::size_t n) { _out.insert(_out.end(), data, data + n); }

    void value(const Value& v) {
        // The stored type selects the write() overload. Lists and maps call value() again for
        // their items, so nested data is written depth first.
        std::visit([this](const auto& x) { write(x); }, v.storage());
    }

private:
    void write(std::monostate) { byte(tagNull); }
    void write(bool b) { byte(b ? tagTrue : tagFalse); }
    void write(std::int32_t i) {
        byte(tagInt32);
        little(i);
    }
    void write(std::int64_t i) {
        // A 64-bit integer that fits in 32 bits is written in the shorter form, so an int64 5
        // comes back as an int32 5. Readers of the result must accept either width.
        if (i >= std::numeric_limits<std::int32_t>::min() && i <= std::numeric_limits<std::int32_t>::max()) {
            write(static_cast<std::int32_t>(i));
            return;
        }
        byte(tagInt64);
        little(i);
    }
    void write(double d) {
        byte(tagFloat64);
        align(8);
        number(d);
    }
    void write(const std::string& s) {
        byte(tagString);
        size(s.size());
        raw(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    }
    void write(const Bytes& b) {
        byte(tagBytes);
        size(b.size());
        raw(b.data(), b.size());
    }
    // The order is tag, size, padding, elements. An int32 array of one element at offset 0 has its
    // tag at 0, size at 1, zeros at 2 and 3, and the element at 4. An empty array is padded as
    // well, and Reader::numbers() skips that padding too, so the two must change together.
    template <typename T> void write(const std::vector<T>& numbers) {
        byte(arrayTag<T>());
        size(numbers.size());
        align(sizeof(T));
        for (const T n : numbers) {
            number(n);
        }
    }
    void write(const Value::List& list) {
        byte(tagList);
        size(list.size());
        for (const Value& item : list) {
            value(item);
        }
    }
    void write(const Value::Map& map) {
        byte(tagMap);
        size(map.size());
        for (const auto& [key, item] : map) {
            value(key);
            value(item);
        }
    }

    template <typename T> void number(T n) {
        BitsOf<T> bits = 0;
        if constexpr (std::is_floating_point_v<T>) {
            // Copies the bit pattern instead of converting the number, so 1.5 is not cut to 1 and
            // negative zero keeps its sign.
            std::memcpy(&bits, &n, sizeof bits);
        } else {
            bits = static_cast<BitsOf<T>>(n);
        }
        little(bits);
    }

    Bytes& _out;
};

// Reads values from bytes it does not own, which must stay valid while it is in use. The cursor
// never passes _size: every advance is checked first, and remaining() relies on this because its
// unsigned subtraction would wrap otherwise.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : _data(data), _size(size) {}

    bool atEnd() const { return _pos == _size; }
    std::size_t remaining() const { return _size - _pos; }

    void expectEnd() const {
        if (!atEnd()) {
            throw DecodeError("trailing bytes after the encoded value at offset " + std::to_string(_pos));
        }
    }

    std::uint8_t byte() {
        need(1, "a type tag or size byte");
        return _data[_pos++];
    }

    template <typename T> T little(const char* what) {
        static_assert(std::is_integral_v<T>);
        // Checked before any byte is touched, so a short message throws instead of reading past
        // its end.
        need(sizeof(T), what);
        std::make_unsigned_t<T> u = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            // Byte i lands at bit 8 * i, so FE 00 read as 16 bits gives 254. The casts bring each
            // step back to the unsigned width, as narrow operands are promoted to int.
            u = static_cast<decltype(u)>(u | (static_cast<decltype(u)>(_data[_pos + i]) << (8 * i)));
        }
        _pos += sizeof(T);
        return static_cast<T>(u);
    }

    // Reverses Writer::size(), but also accepts a longer form than needed: FE 05 00 reads as 5.
    // Equal values can therefore arrive as different bytes.
    std::size_t size() {
        const std::uint8_t first = byte();
        if (first < 254) {
            return first;
        }
        if (first == 254) {
            return little<std::uint16_t>("a 2-byte size");
        }
        return little<std::uint32_t>("a 4-byte size");
    }

    // A length whose every element takes at least `minBytes` must fit in what is left, so a
    // forged size can neither over-read nor reserve huge memory.
    void ensureFits(std::size_t n, std::size_t minBytes, const char* what) const {
        // Dividing avoids the overflow that n * minBytes could have. With 10 bytes left and 4-byte
        // elements, 2 entries pass and 3 are refused.
        if (n > remaining() / minBytes) {
            throw DecodeError(std::string(what) + " of " + std::to_string(n) +
                              " entries runs past the end of the message");
        }
    }

    std::size_t sizeOf(const char* what, std::size_t minBytes) {
        const std::size_t n = size();
        ensureFits(n, minBytes, what);
        return n;
    }

    Value value(int depth = 0) {
        // Kept for the error message, since byte() moves the cursor past the tag.
        const std::size_t tagOffset = _pos;
        const std::uint8_t tag = byte();
        switch (tag) {
        case tagNull:
            return Value();
        case tagTrue:
            return Value(true);
        case tagFalse:
            return Value(false);
        case tagInt32:
            return Value(little<std::int32_t>("a 32-bit integer"));
        case tagInt64:
            return Value(little<std::int64_t>("a 64-bit integer"));
        case tagFloat64:
            skipAlignment(8, "a 64-bit float");
            return Value(number<double>("a 64-bit float"));
        case tagString: {
            const std::size_t n = sizeOf("a text", 1);
            std::string s(reinterpret_cast<const char*>(_data + _pos), n);
            _pos += n;
            return Value(std::move(s));
        }
        case tagBytes: {
            const std::size_t n = sizeOf("a byte string", 1);
            Bytes b(_data + _pos, _data + _pos + n);
            _pos += n;
            return Value(std::move(b));
        }
        case tagInt32List:
            return Value(numbers<std::int32_t>("an int32 array"));
        case tagInt64List:
            return Value(numbers<std::int64_t>("an int64 array"));
        case tagFloat32List:
            return Value(numbers<float>("a float32 array"));
        case tagFloat64List:
            return Value(numbers<double>("a float64 array"));
        case tagList: {
            enter(depth);
            // The smallest item is a lone tag byte, such as null, hence at least 1 byte per entry.
            const std::size_t n = sizeOf("a list", 1);
            Value::List list;
            list.reserve(n);
            for (std::size_t i = 0; i < n; ++i) {
                list.push_back(value(depth + 1));
            }
            return Value(std::move(list));
        }
        case tagMap: {
            enter(depth);
            // An entry is a key and a value of at least one tag byte each, hence 2.
            const std::size_t n = sizeOf("a map", 2);
            // Entries are kept in wire order as they come; a conforming sender never repeats
            // a key, and checking for repeats would make decoding quadratic.
            Value::Map map;
            map.reserve(n);
            for (std::size_t i = 0; i < n; ++i) {
                // The key is read in its own statement because C++ does not fix the order in which
                // function arguments are evaluated; reading both inside the call could swap key
                // and value.
                Value key = value(depth + 1);
                map.emplace_back(std::move(key), value(depth + 1));
            }
            return Value(std::move(map));
        }
        default:
            throw DecodeError("unknown type tag " + std::to_string(tag) + " at offset " + std::to_string(tagOffset));
        }
    }

    std::string text(const char* what) {
        Value v = value();
        if (!v.is<std::string>()) {
            throw DecodeError(std::string(what) + " is not a text");
        }
        return std::move(v.as<std::string>());
    }

private:
    void need(std::size_t n, const char* what) const {
        if (n > remaining()) {
            throw DecodeError(std::string("message ends at offset ") + std::to_string(_size) + " inside " + what);
        }
    }

    void skipAlignment(std::size_t alignment, const char* what) {
        // At position 1 with alignment 8 the padding is 7. At position 8 the inner part gives 8,
        // which the outer modulo turns into 0. The padding bytes are skipped whatever their
        // content.
        const std::size_t padding = (alignment - _pos % alignment) % alignment;
        if (padding > remaining()) {
            throw DecodeError("message ends at offset " + std::to_string(_size) + " inside the alignment padding of " +
                              what);
        }
        _pos += padding;
    }

    template <typename T> T number(const char* what) {
        const auto bits = little<BitsOf<T>>(what);
        if constexpr (std::is_floating_point_v<T>) {
            T n{};
            std::memcpy(&n, &bits, sizeof n);
            return n;
        } else {
            return static_cast<T>(bits);
        }
    }

    // The size comes before the padding, so it is checked against what is left after it.
    template <typename T> std::vector<T> numbers(const char* what) {
        const std::size_t n = size();
        skipAlignment(sizeof(T), what);
        ensureFits(n, sizeof(T), what);
        std::vector<T> out;
        out.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            out.push_back(number<T>(what));
        }
        return out;
    }

    static void enter(int depth) {
        // The outermost container enters with depth 0, so 64 nested containers are accepted and
        // the 65th, at depth 64, throws. Plain values are not checked and may sit inside the 64th.
        if (depth >= maxDepth) {
            throw DecodeError("lists and maps nest deeper than " + std::to_string(maxDepth) + " levels");
        }
    }

    const std::uint8_t* _data;
    std::size_t _size;
    std::size_t _pos = 0;
};

}  // namespace

Bytes StandardCodec::encode(const Value& value) {
    Bytes out;
    Writer(out).value(value);
    return out;
}

Value StandardCodec::decode(const Bytes& bytes) {
    return decode(bytes.data(), bytes.size());
}

Value StandardCodec::decode(const std::uint8_t* data, std::size_t size) {
    Reader reader(data, size);
    Value v = reader.value();
    reader.expectEnd();
    return v;
}

// A call is two values back to back, the name and then the arguments, with no envelope or count.
// Null arguments still take their tag byte, and decodeMethodCall() expects them.
Bytes StandardMethodCodec::encodeMethodCall(const MethodCall& call) {
    Bytes out;
    Writer writer(out);
    writer.value(Value(call.method));
    writer.value(call.arguments);
    return out;
}

MethodCall StandardMethodCodec::decodeMethodCall(const Bytes& bytes) {
    Reader reader(bytes.data(), bytes.size());
    MethodCall call;
    call.method = reader.text("the method name");
    call.arguments = reader.value();
    reader.expectEnd();
    return call;
}

Bytes StandardMethodCodec::encodeSuccess(const Value& result) {
    Bytes out;
    Writer writer(out);
    writer.byte(envelopeSuccess);
    writer.value(result);
    return out;
}

Bytes StandardMethodCodec::encodeError(const MethodError& error) {
    Bytes out;
    Writer writer(out);
    writer.byte(envelopeError);
    writer.value(Value(error.code));
    writer.value(Value(error.message));
    writer.value(error.details);
    return out;
}

MethodResult StandardMethodCodec::decodeReply(const Bytes& bytes) {
    // Must come before the envelope is read, since byte() would throw on an empty message.
    if (bytes.empty()) {
        return MethodResult::notImplemented();
    }
    Reader reader(bytes.data(), bytes.size());
    const std::uint8_t envelope = reader.byte();
    if (envelope == envelopeSuccess) {
        Value value = reader.value();
        reader.expectEnd();
        return MethodResult::success(std::move(value));
    }
    if (envelope != envelopeError) {
        throw DecodeError("unknown reply envelope " + std::to_string(envelope));
    }
    MethodError error;
    error.code = reader.text("the error code");
    Value message = reader.value();
    // A null message is accepted and leaves error.message as it was constructed; the code, in
    // contrast, must be a text.
    if (message.is<std::string>()) {
        error.message = std::move(message.as<std::string>());
    } else if (!message.isNull()) {
        throw DecodeError("the error message is neither a text nor null");
    }
    error.details = reader.value();
    // Some senders add a fourth element, a stack trace (text or null); it is read and dropped.
    if (!reader.atEnd()) {
        const Value stackTrace = reader.value();
        if (!stackTrace.isNull() && !stackTrace.is<std::string>()) {
            throw DecodeError("the error's stack trace is neither a text nor null");
        }
    }
    reader.expectEnd();
    return MethodResult::failure(std::move(error));
}

}  // namespace tarvo::channel
