#pragma once
// The value type that crosses method channels: null, bool, 32- and 64-bit integers, double,
// UTF-8 text, bytes, lists and ordered maps (any value may be a map key; order is kept).

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tarvo::channel {

using Bytes = std::vector<std::uint8_t>;

class Value {
public:
    using List = std::vector<Value>;
    // Insertion-ordered entries; keys are unique (assignment replaces in place).
    using Map = std::vector<std::pair<Value, Value>>;
    using Storage = std::variant<std::monostate, bool, std::int32_t, std::int64_t, double,
                                 std::string, Bytes, List, Map>;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool v) : _storage(v) {}
    Value(std::int32_t v) : _storage(v) {}
    Value(std::int64_t v) : _storage(v) {}
    Value(double v) : _storage(v) {}
    Value(std::string v) : _storage(std::move(v)) {}
    Value(const char* v) : _storage(std::string(v)) {}
    Value(Bytes v) : _storage(std::move(v)) {}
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
    Storage _storage;
};

// Integers that fit 32 bits are int32, others int64: the form the codec writes on the wire.
Value integer(std::int64_t v);

}  // namespace tarvo::channel
