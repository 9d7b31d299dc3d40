/*
 * Finds and changes entries of map values by scanning them in stored order, and builds integers in
 * the narrowest type that fits.
 */
#include "tarvo/channel/value.hpp"

#include <algorithm>
#include <limits>

namespace tarvo::channel {

const Value* Value::find(const Value& key) const {
    const Map* entries = getIf<Map>();
    if (entries == nullptr) {
        return nullptr;
    }
    const auto it = std::find_if(entries->begin(), entries->end(),
                                 [&key](const auto& entry) { return entry.first == key; });
    // The first match wins if a decoded map repeats a key. The pointer leads into the map itself,
    // so adding entries may invalidate it.
    return it == entries->end() ? nullptr : &it->second;
}

void Value::set(Value key, Value value) {
    // A null value turns into an empty map, so a map can be built up from Value().
    if (isNull()) {
        _storage = Map{};
    }
    Map& entries = as<Map>();
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [&key](const auto& entry) { return entry.first == key; });
    if (it != entries.end()) {
        it->second = std::move(value);
    } else {
        entries.emplace_back(std::move(key), std::move(value));
    }
}

Value integer(std::int64_t v) {
    // 2147483647 becomes an int32, 2147483648 stays an int64.
    if (v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max()) {
        return Value(static_cast<std::int32_t>(v));
    }
    return Value(v);
}

}  // namespace tarvo::channel
