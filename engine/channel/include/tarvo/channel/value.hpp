#pragma once
// The value type that crosses method channels: null, bool, 32- and 64-bit integers, double,
// UTF-8 text, bytes, arrays of int32, int64, float32 and float64, lists and ordered maps (any
// value may be a map key; order is kept).

#include <concepts>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tarvo::channel {

using Bytes = std::vector<std::uint8_t>;
using Int32List = std::vector<std::int32_t>;
using Int64List = std::vector<std::int64_t>;
using Float32List = std::vector<float>;
using Float64List = std::vector<double>;

class Value {
public:
    using List = std::vector<Value>;
    // Insertion-ordered entries; keys are unique (assignment replaces in place).
    using Map = std::vector<std::pair<Value, Value>>;
    using Storage = std::variant<std::monostate, bool, std::int32_t, std::int64_t, double, std::string, Bytes,
                                 Int32List, Int64List, Float32List, Float64List, List, Map>;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool v) : _storage(v) {}
    // Every integer type converts without ambiguity, whatever width `long` has: types of up to
    // 32 bits that always fit become int32, wider ones int64. An unsigned 64-bit value above
    // the int64 range throws std::out_of_range rather than change its sign.
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    Value(T v) : _storage(fromInteger(v)) {}
    Value(double v) : _storage(v) {}
    Value(std::string v) : _storage(std::move(v)) {}
    Value(const char* v) : _storage(std::string(v)) {}
    Value(Bytes v) : _storage(std::move(v)) {}
    Value(Int32List v) : _storage(std::move(v)) {}
    Value(Int64List v) : _storage(std::move(v)) {}
    Value(Float32List v) : _storage(std::move(v)) {}
    Value(Float64List v) : _storage(std::move(v)) {}
    Value(List v) : _storage(std::move(v)) {}
    Value(Map v) : _storage(std::move(v)) {}

    bool isNull() const { return std::holds_alternative<std::monostate>(_storage); }
    template <typename T> bool is() const { return std::holds_alternative<T>(_storage); }
    // Throws std::bad_variant_access when the value holds another type.
    template <typename T> const T& as() const { return std::get<T>(_storage); }
    template <typename T> T& as() { return std::get<T>(_storage); }
    template <typename T> const T* getIf() const { return std::get_if<T>(&_storage); }

    const Storage& storage() const { return _storage; }

    // Map helpers; find returns null when this is not a map or the key is absent.
    const Value* find(const Value& key) const;
    // Turns a null value into an empty map first; throws std::bad_variant_access for other types.
    void set(Value key, Value value);

    friend bool operator==(const Value& a, const Value& b) { return a._storage == b._storage; }

private:
    template <std::integral T> static Storage fromInteger(T v) {
        if constexpr (std::is_signed_v<T> ? sizeof(T) <= sizeof(std::int32_t) : sizeof(T) < sizeof(std::int32_t)) {
            return static_cast<std::int32_t>(v);
        } else {
            if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
                if (v > static_cast<T>(std::numeric_limits<std::int64_t>::max())) {
                    throw std::out_of_range("an unsigned integer above the int64 range cannot be a channel value");
                }
            }
            return static_cast<std::int64_t>(v);
        }
    }

    Storage _storage;
};

// Integers that fit 32 bits are int32, others int64: the form the codec writes on the wire.
Value integer(std::int64_t v);

}  // namespace tarvo::channel
